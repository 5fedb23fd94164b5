#include "filter/kit/mem_allocator.h"

#include <cstddef>
#include <cstring>

#include <cstdint>
#include <limits>
#include <new>

#include <vfwmsgs.h>

#include "filter/kit/media_type.h"

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_lActual(size) {}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

void CMediaSample::Reset() {
    m_lActual = m_cbBuffer;
    m_bTimeValid = m_bStopValid = m_bMediaTimeValid = false;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
    LONG count = --m_cRef;
    if (count == 0) {
        // Nothing of this sample may be touched after this: returning it can
        // end the allocator, and the sample with it.
        m_pAllocator->ReleaseBuffer(this);
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_bTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_tStart;
    if (!m_bStopValid) {
        *stop = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_tStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    m_bTimeValid = start != nullptr;
    m_bStopValid = start && stop;
    if (start) m_tStart = *start;
    if (start && stop) m_tStop = *stop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() { return m_bSyncPoint ? S_OK : S_FALSE; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL syncPoint) {
    m_bSyncPoint = syncPoint != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() { return m_bPreroll ? S_OK : S_FALSE; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL preroll) {
    m_bPreroll = preroll != FALSE;
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(long length) {
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!m_pMediaType) return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (type) {
        copy = CreateMediaType(type);
        if (!copy) return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() { return m_bDiscontinuity ? S_OK : S_FALSE; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_bDiscontinuity = discontinuity != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_llMediaStart;
    *stop = m_llMediaStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES all = {};
    all.cbData = size < sizeof(all) ? size : static_cast<DWORD>(sizeof(all));
    all.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    all.dwSampleFlags = (m_bSyncPoint ? AM_SAMPLE_SPLICEPOINT : 0) | (m_bPreroll ? AM_SAMPLE_PREROLL : 0) |
                        (m_bDiscontinuity ? AM_SAMPLE_DATADISCONTINUITY : 0) |
                        (m_pMediaType ? AM_SAMPLE_TYPECHANGED : 0) | (m_bTimeValid ? AM_SAMPLE_TIMEVALID : 0) |
                        (m_bStopValid ? AM_SAMPLE_STOPVALID : 0);
    all.lActual = m_lActual;
    all.tStart = m_tStart;
    all.tStop = m_tStop;
    all.dwStreamId = m_dwStreamId;
    // The sample's own type: the caller must not free it.
    all.pMediaType = m_pMediaType;
    all.pbBuffer = m_pBuffer;
    all.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &all, all.cbData);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES all = {};
    if (size < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) || size > sizeof(all)) return E_INVALIDARG;
    std::memcpy(&all, properties, size);
    if (all.cbData != size) return E_INVALIDARG;
    if (all.lActual < 0 || all.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    if ((all.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && all.pMediaType != m_pMediaType) {
        const HRESULT hr = SetMediaType(all.pMediaType);
        if (FAILED(hr)) return hr;
    } else if (!(all.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        SetMediaType(nullptr);
    }
    m_dwTypeSpecificFlags = all.dwTypeSpecificFlags;
    m_bSyncPoint = (all.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
    m_bPreroll = (all.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
    m_bDiscontinuity = (all.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    m_bTimeValid = (all.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    m_bStopValid = m_bTimeValid && (all.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    m_tStart = all.tStart;
    m_tStop = all.tStop;
    m_lActual = all.lActual;
    m_dwStreamId = all.dwStreamId;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    if (!stop) return E_POINTER;
    m_llMediaStart = *start;
    m_llMediaStop = *stop;
    m_bMediaTimeValid = true;
    return S_OK;
}

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    auto* created = new (std::nothrow) CMemAllocator(L"memory allocator", nullptr);
    if (!created) return E_OUTOFMEMORY;
    return created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

CMemAllocator::CMemAllocator(const wchar_t* name, IUnknown* outer) : CUnknown(name, outer) {
    InitializeConditionVariable(&m_cvFree);
}

// Every sample out holds a reference, so all are home by now.
CMemAllocator::~CMemAllocator() { FreeBuffers(); }

HRESULT STDMETHODCALLTYPE CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                       ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (!AllFree()) return VFW_E_BUFFERS_OUTSTANDING;
    const long align = request->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
    // Each buffer with its prefix, rounded up to the alignment, must fit the
    // sizes that IMediaSample can report.
    const int64_t stride = (int64_t{request->cbPrefix} + request->cbBuffer + align - 1) / align * align;
    if (stride * request->cBuffers > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
    if (m_pMemory) FreeBuffers();
    m_props = *request;
    *actual = m_props;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    CAutoLock lock(&m_csAllocator);
    *properties = m_props;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Commit() {
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted) return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    if (!m_pMemory) {
        HRESULT hr = AllocateBuffers();
        if (FAILED(hr)) return hr;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Decommit() {
    CAutoLock lock(&m_csAllocator);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    WakeAllConditionVariable(&m_cvFree);
    // Buffers still out are freed when the last of them comes back.
    if (AllFree()) FreeBuffers();
    return S_OK;
}

HRESULT CMemAllocator::AllocateBuffers() {
    const long align = m_props.cbAlign;
    const size_t stride =
        (static_cast<size_t>(m_props.cbPrefix) + m_props.cbBuffer + align - 1) / align * align;
    const size_t total = stride * static_cast<size_t>(m_props.cBuffers) + static_cast<size_t>(align);
    auto* memory = new (std::nothrow) BYTE[total];
    auto** samples = new (std::nothrow) CMediaSample*[m_props.cBuffers]();
    if (!memory || !samples) {
        delete[] memory;
        delete[] samples;
        return E_OUTOFMEMORY;
    }
    const uintptr_t base = (reinterpret_cast<uintptr_t>(memory) + align - 1) / align * align;
    BYTE* first = memory + (base - reinterpret_cast<uintptr_t>(memory));
    for (long i = 0; i < m_props.cBuffers; ++i) {
        samples[i] =
            new (std::nothrow) CMediaSample(this, first + i * stride + m_props.cbPrefix, m_props.cbBuffer);
        if (!samples[i]) {
            for (long j = 0; j < i; ++j) delete samples[j];
            delete[] samples;
            delete[] memory;
            return E_OUTOFMEMORY;
        }
    }
    m_pMemory = memory;
    m_ppSamples = samples;
    m_lAllocated = m_props.cBuffers;
    m_lFree = m_lAllocated;
    m_pFree = nullptr;
    for (long i = m_lAllocated - 1; i >= 0; --i) {
        samples[i]->m_pNextFree = m_pFree;
        m_pFree = samples[i];
    }
    return S_OK;
}

void CMemAllocator::FreeBuffers() {
    for (long i = 0; i < m_lAllocated; ++i) delete m_ppSamples[i];
    delete[] m_ppSamples;
    delete[] m_pMemory;
    m_ppSamples = nullptr;
    m_pMemory = nullptr;
    m_pFree = nullptr;
    m_lAllocated = 0;
    m_lFree = 0;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                                   DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (m_pFree) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            SleepConditionVariableCS(&m_cvFree, m_csAllocator.NativeHandle(), INFINITE);
        }
        taken = m_pFree;
        m_pFree = taken->m_pNextFree;
        taken->m_pNextFree = nullptr;
        --m_lFree;
        taken->Reset();
        taken->m_cRef = 1;
    }
    // Released in ReleaseBuffer: an allocator must outlive its samples.
    AddRef();
    *sample = taken;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        CAutoLock lock(&m_csAllocator);
        CMediaSample* ours = nullptr;
        for (long i = 0; i < m_lAllocated; ++i) {
            if (static_cast<IMediaSample*>(m_ppSamples[i]) == sample) ours = m_ppSamples[i];
        }
        if (!ours) return E_INVALIDARG;
        DeleteMediaType(ours->m_pMediaType);
        ours->m_pMediaType = nullptr;
        ours->m_pNextFree = m_pFree;
        m_pFree = ours;
        ++m_lFree;
        WakeConditionVariable(&m_cvFree);
        if (!m_bCommitted && AllFree()) FreeBuffers();
    }
    Release();
    return S_OK;
}
