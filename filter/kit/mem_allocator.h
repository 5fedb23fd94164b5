// IMemAllocator over one block of task-independent memory, and the samples it
// hands out. A sample returns to its allocator when its last reference goes;
// the allocator stays alive while any of its samples is out.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <atomic>

#include "filter/kit/critical_section.h"
#include "filter/kit/unknown.h"

class CMemAllocator;

// IMediaSample2 too: the type-specific flags (a video frame's fields) travel with the sample.
class CMediaSample final : public IMediaSample2 {
  public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
    ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMediaSample
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    long STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    long STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    // IMediaSample2: AM_SAMPLE2_PROPERTIES up to the size given. SetProperties takes the type
    // flags, sample flags, times, length, stream and type; the buffer is the sample's own.
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;

  private:
    friend class CMemAllocator;
    // Back to a fresh buffer's state: no times, flags or type; full length.
    void Reset();

    std::atomic<LONG> m_cRef{0};
    CMemAllocator* const m_pAllocator;
    BYTE* const m_pBuffer;
    const LONG m_cbBuffer;
    LONG m_lActual;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    LONGLONG m_llMediaStart = 0;
    LONGLONG m_llMediaStop = 0;
    bool m_bTimeValid = false;
    bool m_bStopValid = false;
    bool m_bMediaTimeValid = false;
    bool m_bSyncPoint = false;
    bool m_bPreroll = false;
    bool m_bDiscontinuity = false;
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    CMediaSample* m_pNextFree = nullptr;
};

class CMemAllocator final : public CUnknown, public IMemAllocator {
  public:
    // A new allocator with one reference, for a pin that needs one of its own.
    static HRESULT Create(IMemAllocator** allocator);

    CMemAllocator(const wchar_t* name, IUnknown* outer);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // Waits for a free buffer unless flags hold AM_GBF_NOWAIT; a decommit
    // wakes every waiter with VFW_E_NOT_COMMITTED.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

  private:
    HRESULT AllocateBuffers();
    void FreeBuffers();
    bool AllFree() const { return m_lFree == m_lAllocated; }

    CCritSec m_csAllocator;
    CONDITION_VARIABLE m_cvFree;
    ALLOCATOR_PROPERTIES m_props = {};
    bool m_bCommitted = false;
    BYTE* m_pMemory = nullptr;
    CMediaSample** m_ppSamples = nullptr;
    long m_lAllocated = 0;
    long m_lFree = 0;
    CMediaSample* m_pFree = nullptr;
};
