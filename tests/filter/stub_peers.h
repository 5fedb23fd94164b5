// Peers for the decoder filter, built on the kit: an upstream filter with one
// output pin that offers a Motion-JPEG type, a downstream filter with one
// input pin that takes RGB24 video, and an allocator whose grant a test
// chooses. All are COM objects with one reference once made.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <vfwmsgs.h>

#include <atomic>
#include <functional>
#include <vector>

#include "filter/kit/dshow_kit.h"

// A Video/MJPG type with a VIDEOINFOHEADER of the given frame.
CMediaType MjpgType(LONG width, LONG height, LONG xPelsPerMeter = 0, LONG yPelsPerMeter = 0);
// A Video/RGB24 type with a VIDEOINFOHEADER of the given frame.
CMediaType Rgb24VideoInfoType(LONG width, LONG height, DWORD sizeImage = 0);

ULONG RefCount(IUnknown* object);

class StubSourceFilter;

class StubSourcePin : public CBaseOutputPin {
  public:
    StubSourcePin(StubSourceFilter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

    CMediaType m_offered;
    std::atomic<int> m_notifyCount{0};
};

// Pushes nothing by itself; a test delivers samples through Pin().
class StubSourceFilter : public CBaseFilter {
  public:
    static StubSourceFilter* Create(const CMediaType& offered, REFCLSID clsid = GUID_NULL);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    StubSourcePin* Pin() { return &m_pin; }

  private:
    StubSourceFilter(const CMediaType& offered, REFCLSID clsid);
    CCritSec m_lock;
    StubSourcePin m_pin;
};

// Grants what a test sets in m_grant (or fails with m_failWith) and records
// the request.
class FakeAllocator : public CUnknown, public IMemAllocator {
  public:
    static FakeAllocator* Create();
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return VFW_E_NOT_COMMITTED;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_FAIL; }

    // Zero fields of the grant take the requested value.
    ALLOCATOR_PROPERTIES m_grant = {};
    HRESULT m_failWith = S_OK;
    ALLOCATOR_PROPERTIES m_lastRequest = {};
    int m_setCount = 0;

  private:
    FakeAllocator() : CUnknown(L"fake allocator", nullptr) {}
};

class StubSinkFilter;

class StubSinkPin : public CBaseInputPin {
  public:
    StubSinkPin(StubSinkFilter* filter, CCritSec* lock, HRESULT* result);
    // Video/RGB24 with a VIDEOINFOHEADER unless m_accept says otherwise.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    std::function<bool(const CMediaType&)> m_accept;
    std::vector<CMediaType> m_proposed;
    // Handed out instead of the kit's allocator when set.
    IMemAllocator* m_pOwnAllocator = nullptr;
    std::atomic<int> m_received{0};
    std::atomic<int> m_endOfStream{0};
    std::atomic<int> m_beginFlush{0};
    std::atomic<int> m_endFlush{0};
    std::atomic<int> m_newSegment{0};
};

class StubSinkFilter : public CBaseFilter {
  public:
    static StubSinkFilter* Create();
    ~StubSinkFilter() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    StubSinkPin* Pin() { return &m_pin; }

  private:
    StubSinkFilter();
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    StubSinkPin m_pin;
};
