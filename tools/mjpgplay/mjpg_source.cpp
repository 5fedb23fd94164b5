/*
 * Feeds JPEG images downstream from a worker thread, through sample buffers that sit on memory
 * pages of their own. The thread reads an image into a scratch object, waits for a free buffer,
 * then copies, stamps, seals and delivers it. A sample's last Release puts it back on the
 * allocator's free list, still sealed, and GetBuffer makes it writable again. One lock guards the
 * allocator's pool, another the results that callers read back. Stopping has to set the stop flag,
 * decommit the allocator and join the thread, in that order.
 */
#include "tools/mjpgplay/mjpg_source.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <amvideo.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/kit/unknown.h"

namespace {

class ProtectedAllocator;

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// A sample whose buffer fills whole pages of its own, followed by a page that is
// reserved but never committed: writes are caught once the sample is sealed, and
// reads running past the buffer fault as well.
class ProtectedSample final : public IMediaSample2 {
  public:
    ProtectedSample(ProtectedAllocator* allocator, BYTE* buffer, LONG size)
        : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size) {}
    ~ProtectedSample() {
        DeleteMediaType(m_pMediaType);
        // A size of zero with MEM_RELEASE gives back the whole reservation, the uncommitted page
        // at the end included.
        VirtualFree(m_pBuffer, 0, MEM_RELEASE);
    }
    ProtectedSample(const ProtectedSample&) = delete;
    ProtectedSample& operator=(const ProtectedSample&) = delete;

    // The size has to be a multiple of the page size, which the allocator's SetProperties sees to;
    // otherwise the fault would come later than the buffer's end. With 4096-byte pages and a size
    // of 8192, 12288 bytes are reserved and the first 8192 committed, so touching offset 8192
    // faults. A 5000-byte image in that buffer can still be overread up to offset 8191 unnoticed.
    static ProtectedSample* Create(ProtectedAllocator* allocator, LONG size) {
        const size_t bytes = static_cast<size_t>(size);
        void* base = VirtualAlloc(nullptr, bytes + PageSize(), MEM_RESERVE, PAGE_NOACCESS);
        if (!base) return nullptr;
        if (!VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE)) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        auto* sample = new (std::nothrow) ProtectedSample(allocator, static_cast<BYTE*>(base), size);
        if (!sample) VirtualFree(base, 0, MEM_RELEASE);
        return sample;
    }

    // Read-only from here until the allocator hands the sample out again.
    bool Seal() {
        // The protection stays on while the sample lies in the free list, so a filter that writes
        // through a pointer it kept after its Release faults too.
        m_bSealed = Protect(PAGE_READONLY);
        return m_bSealed;
    }
    bool Unseal() {
        // A sample that was never sealed, because it is new or sealing is turned off, costs no
        // protection change here.
        if (!m_bSealed) return true;
        // If the change fails the sample still counts as sealed, so the next attempt tries again.
        m_bSealed = !Protect(PAGE_READWRITE);
        return !m_bSealed;
    }

    // A fresh sample's state: no times, flags, type or stream; full length.
    void Reset() {
        m_lActual = m_cbBuffer;
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        m_tStart = m_tStop = 0;
        m_bMediaTimeValid = false;
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
            *ppv = static_cast<IMediaSample2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG STDMETHODCALLTYPE Release() override;

    // IMediaSample
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_pBuffer;
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return m_cbBuffer; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (!start || !stop) return E_POINTER;
        if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_tStart;
        // A start without a stop is reported as one unit long, with a success code that tells the
        // caller the stop is made up.
        if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
            *stop = m_tStart + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *stop = m_tStop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        // Both flags go first, so a null start clears the times altogether and a stop given
        // without a start is ignored.
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        if (start) {
            m_tStart = *start;
            m_dwFlags |= AM_SAMPLE_TIMEVALID;
            if (stop) {
                m_tStop = *stop;
                m_dwFlags |= AM_SAMPLE_STOPVALID;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL on) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, on); }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return Flag(AM_SAMPLE_PREROLL); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL on) override { return SetFlag(AM_SAMPLE_PREROLL, on); }
    long STDMETHODCALLTYPE GetActualDataLength() override { return m_lActual; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override {
        // The limit is the page-rounded buffer size, which can be larger than the size first asked
        // for.
        if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
        m_lActual = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        *type = nullptr;
        if (!m_pMediaType) return S_FALSE;
        *type = CreateMediaType(m_pMediaType);
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override {
        AM_MEDIA_TYPE* copy = nullptr;
        if (type) {
            // The copy is made before the old type is freed. That keeps the sample unchanged when
            // memory runs out, and lets a caller pass in the sample's own type pointer, as happens
            // when GetProperties output is fed back into SetProperties.
            copy = CreateMediaType(type);
            if (!copy) return E_OUTOFMEMORY;
        }
        DeleteMediaType(m_pMediaType);
        m_pMediaType = copy;
        // The flag follows the pointer: it is set exactly when a type is attached, and a null type
        // clears both.
        SetFlag(AM_SAMPLE_TYPECHANGED, copy != nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL on) override {
        return SetFlag(AM_SAMPLE_DATADISCONTINUITY, on);
    }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        if (!start || !stop) return E_POINTER;
        if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = m_llMediaStart;
        *stop = m_llMediaStop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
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

    // IMediaSample2: the leading cbProperties bytes of AM_SAMPLE2_PROPERTIES.
    // The type pointer handed out is the sample's own, valid while it is held.
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override {
        if (!properties) return E_POINTER;
        // A larger request is cut to the structure's size and a smaller one gets just the leading
        // fields; cbData reports the number of bytes really written.
        if (size > sizeof(AM_SAMPLE2_PROPERTIES)) size = sizeof(AM_SAMPLE2_PROPERTIES);
        AM_SAMPLE2_PROPERTIES all = {};
        all.cbData = size;
        all.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
        all.dwSampleFlags = m_dwFlags;
        all.lActual = m_lActual;
        all.tStart = m_tStart;
        all.tStop = m_tStop;
        all.dwStreamId = m_dwStreamId;
        all.pMediaType = m_pMediaType;
        all.pbBuffer = m_pBuffer;
        all.cbBuffer = m_cbBuffer;
        std::memcpy(properties, &all, size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override {
        if (!properties) return E_POINTER;
        AM_SAMPLE2_PROPERTIES in = {};
        // At least up to the stream id; the buffer fields cannot be changed.
        if (size < offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) || size > sizeof(in)) return E_INVALIDARG;
        std::memcpy(&in, properties, size);
        // The structure's own length field has to agree with the size argument. This and the
        // length check come before anything is stored, so a refused call leaves the sample as it
        // was.
        if (in.cbData != size) return E_INVALIDARG;
        if (in.lActual < 0 || in.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
        // The type is looked at only when the caller's structure is long enough to hold the whole
        // pointer. A shorter one leaves the attached type alone.
        if (size >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer)) {
            // Without the type-changed flag the pointer is ignored and an attached type is
            // removed. This is the last step that can fail, so it runs before the plain fields are
            // overwritten.
            HRESULT hr = SetMediaType((in.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? in.pMediaType : nullptr);
            if (FAILED(hr)) return hr;
        }
        const DWORD typeChanged = m_dwFlags & AM_SAMPLE_TYPECHANGED;
        m_dwTypeSpecificFlags = in.dwTypeSpecificFlags;
        // The type-changed bit comes from the sample's real state, not from the caller. A flag
        // passed with a null type, or in a structure too short to carry one, therefore cannot
        // claim a type that is not there.
        m_dwFlags = (in.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | typeChanged;
        m_lActual = in.lActual;
        m_tStart = in.tStart;
        m_tStop = in.tStop;
        m_dwStreamId = in.dwStreamId;
        return S_OK;
    }

  private:
    // The allocator sets the reference count, links the free list and drops the media type
    // directly.
    friend class ProtectedAllocator;

    bool Protect(DWORD protection) {
        DWORD previous = 0;
        return VirtualProtect(m_pBuffer, static_cast<size_t>(m_cbBuffer), protection, &previous) != FALSE;
    }
    HRESULT Flag(DWORD flag) const { return (m_dwFlags & flag) ? S_OK : S_FALSE; }
    HRESULT SetFlag(DWORD flag, BOOL on) {
        m_dwFlags = on ? (m_dwFlags | flag) : (m_dwFlags & ~flag);
        return S_OK;
    }

    // Zero while the sample is in the free list; GetBuffer sets it to one. Atomic because
    // downstream may release on a thread other than the streaming one.
    std::atomic<LONG> m_cRef{0};
    // A plain pointer is enough: GetBuffer takes a reference on the allocator for each sample it
    // hands out, and ReleaseBuffer gives it back.
    ProtectedAllocator* const m_pAllocator;
    BYTE* const m_pBuffer;
    const LONG m_cbBuffer;
    LONG m_lActual = 0;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    LONGLONG m_llMediaStart = 0;
    LONGLONG m_llMediaStop = 0;
    bool m_bMediaTimeValid = false;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    // Link in the allocator's free list, touched under the allocator's lock and null while the
    // sample is out.
    ProtectedSample* m_pNextFree = nullptr;
    bool m_bSealed = false;
};

// Hands out ProtectedSamples writable, for the source to fill and seal. Buffer
// sizes are rounded up to whole pages; alignment is a page.
class ProtectedAllocator final : public CUnknown, public IMemAllocator {
  public:
    ProtectedAllocator() : CUnknown(L"read-only sample allocator", nullptr) {
        InitializeConditionVariable(&m_cvFree);
    }
    // Every sample out holds a reference, so all are home by now.
    ~ProtectedAllocator() override { FreeSamples(); }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual) return E_POINTER;
        CAutoLock lock(&m_csAllocator);
        if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
        // After a decommit downstream may still hold samples. Replacing the pool now would free
        // memory they are using.
        if (m_lFree != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
        const LONG page = static_cast<LONG>(PageSize());
        if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0 ||
            request->cbAlign > page)
            return VFW_E_BADALIGN;
        if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
        // Keeps the rounding below from overflowing a LONG, since it adds up to a page less one
        // byte.
        if (request->cbBuffer > 0x7FFFFFFF - page) return E_OUTOFMEMORY;
        // Commit builds a pool only when there is none, so the old one has to go or its buffers
        // would keep their former size.
        FreeSamples();
        m_props.cBuffers = request->cBuffers;
        // With 4096-byte pages a request for 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192,
        // while 4096 stays 4096.
        m_props.cbBuffer = (request->cbBuffer + page - 1) / page * page;
        // The buffers start on a page and have no room in front.
        m_props.cbAlign = page;
        m_props.cbPrefix = 0;
        *actual = m_props;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        if (!properties) return E_POINTER;
        CAutoLock lock(&m_csAllocator);
        *properties = m_props;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        CAutoLock lock(&m_csAllocator);
        if (m_bCommitted) return S_OK;
        if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
        // A pool left over from an earlier commit is used again as it is, so stopping and
        // restarting does not allocate anew.
        if (!m_ppSamples) {
            auto** samples = new (std::nothrow) ProtectedSample*[m_props.cBuffers]();
            if (!samples) return E_OUTOFMEMORY;
            for (long i = 0; i < m_props.cBuffers; ++i) {
                samples[i] = ProtectedSample::Create(this, m_props.cbBuffer);
                if (!samples[i]) {
                    for (long j = 0; j < i; ++j) delete samples[j];
                    delete[] samples;
                    return E_OUTOFMEMORY;
                }
                // Each new sample goes to the head of the list, so the last one made is the first
                // handed out.
                samples[i]->m_pNextFree = m_pFree;
                m_pFree = samples[i];
            }
            m_ppSamples = samples;
            m_lAllocated = m_lFree = m_props.cBuffers;
        }
        m_bCommitted = true;
        return S_OK;
    }
    // Only closes the door: the buffers stay allocated until the properties change or the
    // allocator dies, and samples still out come back through ReleaseBuffer as usual.
    HRESULT STDMETHODCALLTYPE Decommit() override {
        CAutoLock lock(&m_csAllocator);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = false;
        // All waiters have to wake, because each must see for itself that the allocator is no
        // longer committed and give up.
        WakeAllConditionVariable(&m_cvFree);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                        DWORD flags) override {
        if (!sample) return E_POINTER;
        *sample = nullptr;
        ProtectedSample* taken = nullptr;
        {
            CAutoLock lock(&m_csAllocator);
            // The conditions are tested again after every wake, since a wake can be spurious,
            // another thread may have taken the sample, or a decommit may have caused it.
            for (;;) {
                if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
                if (m_pFree) break;
                if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
                // The lock is given up during the sleep and held again on return, so ReleaseBuffer
                // and Decommit can get in meanwhile.
                SleepConditionVariableCS(&m_cvFree, m_csAllocator.NativeHandle(), INFINITE);
            }
            taken = m_pFree;
            // Done before the sample is unlinked: if it fails, the list and the free count are
            // still right. Reset alone would not need it, as it touches only the object's fields
            // and not the protected pages.
            if (!taken->Unseal()) return E_UNEXPECTED;
            m_pFree = taken->m_pNextFree;
            taken->m_pNextFree = nullptr;
            --m_lFree;
            taken->Reset();
            taken->m_cRef = 1;
        }
        // Released in ReleaseBuffer: the allocator outlives its samples.
        AddRef();
        *sample = taken;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        {
            CAutoLock lock(&m_csAllocator);
            ProtectedSample* ours = nullptr;
            // The pointer is only compared until it is found in the pool, so a sample of another
            // allocator is refused without being used.
            for (long i = 0; i < m_lAllocated; ++i) {
                if (static_cast<IMediaSample*>(m_ppSamples[i]) == sample) ours = m_ppSamples[i];
            }
            if (!ours) return E_INVALIDARG;
            // An attached type is dropped at once, not kept until the sample is used again.
            DeleteMediaType(ours->m_pMediaType);
            ours->m_pMediaType = nullptr;
            ours->m_pNextFree = m_pFree;
            m_pFree = ours;
            ++m_lFree;
            // One sample came back, so one waiter is enough.
            WakeConditionVariable(&m_cvFree);
        }
        // Outside the block above because this may be the last reference: the destructor would
        // otherwise destroy the lock while it is still held.
        Release();
        return S_OK;
    }

  private:
    void FreeSamples() {
        for (long i = 0; i < m_lAllocated; ++i) delete m_ppSamples[i];
        delete[] m_ppSamples;
        m_ppSamples = nullptr;
        m_pFree = nullptr;
        m_lAllocated = m_lFree = 0;
    }

    CCritSec m_csAllocator;
    CONDITION_VARIABLE m_cvFree;
    ALLOCATOR_PROPERTIES m_props = {};
    bool m_bCommitted = false;
    // Every sample of the pool, in flight or not; m_pFree chains just those that are home. The two
    // counts are equal when none is out.
    ProtectedSample** m_ppSamples = nullptr;
    long m_lAllocated = 0;
    long m_lFree = 0;
    ProtectedSample* m_pFree = nullptr;
};

ULONG STDMETHODCALLTYPE ProtectedSample::Release() {
    // The new count is kept in a local, since another holder may release the sample as soon as the
    // decrement is done.
    const LONG count = --m_cRef;
    if (count == 0) {
        // Nothing of this sample may be touched after this: returning it can
        // end the allocator, and the sample with it.
        m_pAllocator->ReleaseBuffer(this);
        return 0;
    }
    return static_cast<ULONG>(count);
}

// The samples a source keeps in flight: enough for a decoder to work on one
// while the next is filled.
constexpr long kSampleCount = 3;

} // namespace

MjpgSourcePin::MjpgSourcePin(MjpgSourceFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseOutputPin(L"MJPG source pin", filter, lock, result, L"Output"), m_pSource(filter) {}

// Accepts nothing but the offered type, down to the last byte of the format block: a different
// frame duration alone is enough to be refused. Comparing the block lengths first keeps memcmp
// inside both blocks.
HRESULT MjpgSourcePin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const CMediaType& offered = m_pSource->m_type;
    if (type->majortype != offered.majortype || type->subtype != offered.subtype ||
        type->formattype != offered.formattype || type->cbFormat != offered.cbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (offered.cbFormat && std::memcmp(type->pbFormat, offered.pbFormat, offered.cbFormat) != 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT MjpgSourcePin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pSource->m_type);
}

HRESULT MjpgSourcePin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    *allocator = nullptr;
    auto* ours = new (std::nothrow) ProtectedAllocator;
    if (!ours) return E_OUTOFMEMORY;
    IMemAllocator* created = nullptr;
    // The reference taken here is the one the caller receives at the end; if a later step fails,
    // it is released again.
    HRESULT hr = ours->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&created));
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES request = {};
    // The peer's wishes are advice; a pin that has none leaves them at zero.
    pin->GetAllocatorRequirements(&request);
    // The sizes are settled before the peer hears of the allocator, so it can read the final
    // properties in NotifyAllocator.
    hr = DecideBufferSize(created, &request);
    // Read-only: the samples are ours and stay as we filled them.
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(created, TRUE);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    *allocator = created;
    return S_OK;
}

HRESULT MjpgSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = {};
    wanted.cBuffers = request->cBuffers > kSampleCount ? request->cBuffers : kSampleCount;
    // Fits a LONG because Create refuses more than 0x40000000 bytes.
    const LONG largest = static_cast<LONG>(m_pSource->m_cbMax);
    wanted.cbBuffer = request->cbBuffer > largest ? request->cbBuffer : largest;
    // A source with no samples, or just empty ones, has a largest size of zero, which the
    // allocator would refuse.
    if (wanted.cbBuffer <= 0) wanted.cbBuffer = 1;
    wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    // DeliverSample copies up to m_cbMax bytes and relies on this check for the room.
    if (actual.cbBuffer < largest || actual.cBuffers < 1) return E_FAIL;
    return S_OK;
}

HRESULT MjpgSourcePin::Active() {
    // The base class goes first, and no thread is started if it fails: a thread asking for a
    // buffer before the allocator is committed would be refused and abort the stream.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    return m_pSource->StartStreaming();
}

HRESULT MjpgSourcePin::Inactive() {
    // Asked to stop before the decommit wakes a thread waiting for a free
    // sample, so that it takes the failed wait for the stop it is.
    m_pSource->m_bStopRequested = true;
    // This has to come before the join. A thread waiting in GetBuffer sleeps without a time limit,
    // and only the decommit or a returned sample wakes it. The join then happens whatever the base
    // class answered.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_pSource->StopStreaming();
    return hr;
}

HRESULT STDMETHODCALLTYPE MjpgSourcePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

CMediaType MjpgSourceFilter::MakeType(LONG width, LONG height, REFERENCE_TIME avgTimePerFrame) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_MJPG);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetVariableSize();
    type.SetTemporalCompression(FALSE);
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // Without memory the type comes back with no format block; DeliverSample then uses a frame
    // duration of zero.
    if (!header) return type;
    header->AvgTimePerFrame = avgTimePerFrame;
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = height;
    header->bmiHeader.biPlanes = 1;
    header->bmiHeader.biBitCount = 24;
    header->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    // What the decoded frame takes, as cameras state it for compressed video.
    header->bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3;
    return type;
}

MjpgSourceFilter* MjpgSourceFilter::Create(const CMediaType& type, std::vector<MjpgSample> samples) {
    size_t largest = 0;
    for (const MjpgSample& sample : samples) {
        if (sample.jpeg.size() > largest) largest = sample.jpeg.size();
    }
    // Read before the move below empties the vector.
    const size_t count = samples.size();
    // Shared because std::function needs a callable that can be copied; copies of the reader then
    // share one list and do not duplicate the images.
    auto list = std::make_shared<std::vector<MjpgSample>>(std::move(samples));
    return Create(type, count, largest, [list](size_t index, MjpgSample* sample) -> HRESULT {
        *sample = (*list)[index];
        return S_OK;
    });
}

MjpgSourceFilter* MjpgSourceFilter::Create(const CMediaType& type, size_t count, size_t maxBytes,
                                           MjpgSampleReader reader) {
    // One GiB at most, so that sizes fit the LONG fields of samples and allocator properties even
    // after rounding up to a page. Too large a limit or an empty reader gives a null result.
    if (maxBytes > 0x40000000 || !reader) return nullptr;
    auto* filter = new (std::nothrow) MjpgSourceFilter(type, count, maxBytes, std::move(reader));
    if (!filter) return nullptr;
    if (!filter->m_hDone) {
        // Deleted directly, as no reference has been handed out yet.
        delete filter;
        return nullptr;
    }
    filter->AddRef();
    return filter;
}

MjpgSourceFilter::MjpgSourceFilter(const CMediaType& type, size_t count, size_t maxBytes,
                                   MjpgSampleReader reader)
    : CBaseFilter(L"MJPG source", nullptr, &m_lock, GUID_NULL), m_type(type), m_nCount(count),
      m_cbMax(maxBytes), m_reader(std::move(reader)), m_pin(this, &m_lock, nullptr) {
    // Manual reset, so that once the stream has ended every wait succeeds until the next start.
    // Not signalled at first: waiting before any run lasts until the timeout.
    m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

MjpgSourceFilter::~MjpgSourceFilter() {
    // The thread uses the filter's members and signals the event as its last act, so it has to be
    // gone before the handle is closed and the members are destroyed.
    StopStreaming();
    if (m_hDone) CloseHandle(m_hDone);
}

bool MjpgSourceFilter::WaitUntilDone(DWORD milliseconds) const {
    return WaitForSingleObject(m_hDone, milliseconds) == WAIT_OBJECT_0;
}

std::vector<HRESULT> MjpgSourceFilter::ReceiveResults() const {
    // A copy taken under the lock, so it can be called while the thread is still adding results.
    CAutoLock lock(&m_resultsLock);
    return m_results;
}

HRESULT MjpgSourceFilter::EndOfStreamResult() const {
    CAutoLock lock(&m_resultsLock);
    return m_hrEndOfStream;
}

bool MjpgSourceFilter::Completed() const {
    CAutoLock lock(&m_resultsLock);
    return m_bCompleted;
}

HRESULT MjpgSourceFilter::StartStreaming() {
    // The handle stays set after the thread has run to its end, so a second start does nothing
    // until StopStreaming has cleared it.
    if (m_hThread) return S_OK;
    {
        CAutoLock lock(&m_resultsLock);
        m_results.clear();
        m_hrEndOfStream = S_FALSE;
        m_bCompleted = false;
    }
    m_bStopRequested = false;
    // Before the thread exists: a short stream could otherwise finish first and have its signal
    // wiped out.
    ResetEvent(m_hDone);
    m_hThread = CreateThread(nullptr, 0, &MjpgSourceFilter::ThreadMain, this, 0, nullptr);
    if (!m_hThread) {
        // No thread will signal this run, so anyone waiting has to be let go here.
        SetEvent(m_hDone);
        return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
}

// Does nothing when no thread was started, so it may be called twice. It waits without limit for a
// Receive in progress to return, and must not be called on the streaming thread, which would wait
// for itself.
void MjpgSourceFilter::StopStreaming() {
    if (!m_hThread) return;
    m_bStopRequested = true;
    // The thread never takes the filter lock, which the caller may hold.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

DWORD WINAPI MjpgSourceFilter::ThreadMain(void* self) {
    static_cast<MjpgSourceFilter*>(self)->Stream();
    return 0;
}

void MjpgSourceFilter::Stream() {
    MjpgSample scratch;
    size_t index = 0;
    HRESULT hr = S_OK;
    // There are three ways out: a failure aborts the graph, a stop request or S_FALSE ends
    // quietly, and reaching the count sends end of stream. With a count of zero, end of stream
    // follows at once.
    for (; index < m_nCount && !m_bStopRequested; ++index) {
        hr = DeliverSample(index, &scratch);
        if (hr != S_OK) break;
    }
    if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
    } else if (index == m_nCount && !m_bStopRequested) {
        // Called before the lock is taken, so a slow downstream does not block callers reading the
        // results.
        const HRESULT eos = m_pin.DeliverEndOfStream();
        CAutoLock lock(&m_resultsLock);
        m_hrEndOfStream = eos;
        m_bCompleted = true;
    }
    // Comes last, so whoever wakes on the event finds the results final.
    SetEvent(m_hDone);
}

HRESULT MjpgSourceFilter::DeliverSample(size_t index, MjpgSample* scratch) {
    // The JPEG buffer keeps its capacity from sample to sample: a new one for every frame would
    // be committed and faulted in again each time.
    scratch->jpeg.clear();
    // The scratch object is used for every sample; without these resets a reader that fills in
    // just the image would pass on the previous sample's type or stream.
    scratch->type.reset();
    scratch->streamId = AM_STREAM_MEDIA;
    HRESULT hr = m_reader(index, scratch);
    if (FAILED(hr)) return hr;
    // Checked before a buffer is taken, so there is nothing to give back. It also keeps the copy
    // below within the buffer.
    if (scratch->jpeg.size() > m_cbMax) return VFW_E_BUFFER_OVERFLOW;

    IMediaSample* sample = nullptr;
    // Waits while all samples are held downstream, which is what paces the thread.
    hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    // A decommitted allocator means the filter is stopping.
    if (FAILED(hr)) return m_bStopRequested ? S_FALSE : hr;
    // Our allocator made it, so it is one of ours.
    auto* ours = static_cast<ProtectedSample*>(static_cast<IMediaSample2*>(sample));
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!scratch->jpeg.empty()) std::memcpy(buffer, scratch->jpeg.data(), scratch->jpeg.size());
    sample->SetActualDataLength(static_cast<long>(scratch->jpeg.size()));

    // Times as a camera stamps them: one frame duration apart from the start.
    const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(m_type.pbFormat);
    const REFERENCE_TIME duration = header ? header->AvgTimePerFrame : 0;
    // Multiplied from the index and not summed up, so each stop equals the next start: with a
    // duration of 333333, sample 3 runs from 999999 to 1333332.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(index) * duration;
    REFERENCE_TIME stop = start + duration;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Only the first sample of a run marks a break in the stream.
    sample->SetDiscontinuity(index == 0);
    if (scratch->type) hr = sample->SetMediaType(&*scratch->type);
    if (SUCCEEDED(hr) && scratch->streamId != AM_STREAM_MEDIA) {
        AM_SAMPLE2_PROPERTIES props = {};
        // The stream id can be set only through the whole structure, so the present values are
        // read, one field is changed and all are written back. A type attached just above
        // survives, as its flag and pointer come along.
        hr = ours->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        props.dwStreamId = scratch->streamId;
        if (SUCCEEDED(hr)) hr = ours->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
    }
    // After the last write to the buffer, which would fault from here on. Times, flags and type
    // live in the sample object, not in its pages, and can still be changed.
    if (SUCCEEDED(hr) && m_bSeal && !ours->Seal()) hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) {
        sample->Release();
        return hr;
    }

    hr = m_pin.Deliver(sample);
    // Gives up this thread's reference only; if downstream kept one, the sample goes back to the
    // free list when that is released.
    sample->Release();
    {
        CAutoLock lock(&m_resultsLock);
        m_results.push_back(hr);
    }
    // Every sample goes down whatever the previous one did: a skipped frame
    // (S_FALSE) or a refusal is exactly what a caller wants to see per sample.
    return S_OK;
}
