// Peers for the decoder filter, built on the kit: an upstream filter with one
// output pin that offers a Motion-JPEG type, a downstream filter with one
// input pin that takes RGB24 video, and an allocator whose grant a test
// chooses. All are COM objects with one reference once made.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <vfwmsgs.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "filter/kit/dshow_kit.h"

// A Video/MJPG type with a VIDEOINFOHEADER of the given frame.
CMediaType MjpgType(LONG width, LONG height, LONG xPelsPerMeter = 0, LONG yPelsPerMeter = 0);
// The same as a VIDEOINFOHEADER2, as capture pins offer it: picture aspect (0:0 for none) and
// interlace flags.
CMediaType MjpgVideoInfo2Type(LONG width, LONG height, DWORD aspectX = 0, DWORD aspectY = 0,
                              DWORD interlaceFlags = 0);
// A Video/RGB24 type with a VIDEOINFOHEADER of the given frame.
CMediaType Rgb24VideoInfoType(LONG width, LONG height, DWORD sizeImage = 0);
// An uncompressed video type with a VIDEOINFOHEADER of the given frame and layout.
CMediaType VideoInfoType(const GUID& subtype, WORD bitCount, DWORD compression, LONG width, LONG height,
                         DWORD sizeImage = 0);

ULONG RefCount(IUnknown* object);

class StubSourceFilter;

// The seeking of a source pin in media time: a fixed duration, positions as last set, every
// SetPositions call recorded.
class StubSeeking : public IMediaSeeking {
  public:
    explicit StubSeeking(IUnknown* owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return m_owner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_owner->Release(); }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

    LONGLONG m_duration = 30000000;
    LONGLONG m_current = 0;
    LONGLONG m_stop = 30000000;
    double m_rate = 1.0;
    struct Call {
        bool current, stop;
        LONGLONG currentValue, stopValue;
        DWORD currentFlags, stopFlags;
    };
    std::vector<Call> m_calls;

  private:
    IUnknown* const m_owner;
};

class StubSourcePin : public CBaseOutputPin {
  public:
    StubSourcePin(StubSourceFilter* filter, CCritSec* lock);
    // IMediaSeeking once m_seeks is set.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    bool m_seeks = false;
    StubSeeking m_seeking{static_cast<IPin*>(this)};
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

    // What each delivered sample carried: its first actual-length bytes and
    // whether any time stamp or flag was set.
    struct Received {
        IMediaSample* sample; // identity only, not a reference
        std::vector<uint8_t> bytes;
        long size;
        bool timed;
        bool flagged;
        LONG typeWidth; // biWidth of a type the sample carried, 0 for none
        // Its times and flags as GetTime, GetMediaTime and the Is* calls give them.
        HRESULT timeResult;
        REFERENCE_TIME start, stop;
        HRESULT mediaTimeResult;
        LONGLONG mediaStart, mediaStop;
        bool syncPoint, preroll, discontinuity;
        // IMediaSample2's type-specific flags (a video frame's fields), 0 without it.
        DWORD typeFlags;
    };
    std::vector<Received> m_samples;
    // ReceiveConnection from the connected pin while connected: a format
    // change. Answered with m_reconnectResult; a success takes the type.
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT m_reconnectResult = S_OK;
    std::vector<CMediaType> m_reconnectTypes;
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

// A sample of a test's own with IMediaSample2, so that a test can set any
// property the input pin reads (stream id, type, length) on a buffer it owns.
class StubSample : public IMediaSample2 {
  public:
    static StubSample* Create(std::vector<uint8_t> data);
    virtual ~StubSample();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    long STDMETHODCALLTYPE GetSize() override { return static_cast<long>(m_data.size()); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return m_syncPoint ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return m_actual; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }

    std::vector<uint8_t> m_data;
    long m_actual = 0;
    DWORD m_streamId = AM_STREAM_MEDIA;
    bool m_pointerFails = false;
    // Times and flags as a source sets them: none, or a start time alone (VFW_S_NO_STOP_TIME),
    // or both (S_OK); every sample of a Motion-JPEG stream is a sync point.
    HRESULT m_timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    bool m_mediaTimeSet = false;
    LONGLONG m_mediaStart = 0;
    LONGLONG m_mediaStop = 0;
    bool m_syncPoint = true;
    bool m_preroll = false;
    bool m_discontinuity = false;

  private:
    explicit StubSample(std::vector<uint8_t> data);
    std::atomic<LONG> m_cRef{1};
    AM_MEDIA_TYPE* m_pType = nullptr;
};

// An allocator around the kit's that a test can bend: buffers no smaller than
// m_minBuffer and no larger than m_maxBuffer (0: no bound), a type attached to
// the next sample handed out, counts of what was asked of it.
class StubAllocator : public CUnknown, public IMemAllocator {
  public:
    static StubAllocator* Create();
    ~StubAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        return m_inner->GetProperties(properties);
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return m_inner->Commit(); }
    HRESULT STDMETHODCALLTYPE Decommit() override {
        ++m_decommits;
        return m_inner->Decommit();
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override {
        return m_inner->ReleaseBuffer(sample);
    }

    long m_minBuffer = 0;
    long m_maxBuffer = 0;
    CMediaType m_attachType;
    int m_setCount = 0;
    int m_decommits = 0;
    int m_getCount = 0;

  private:
    StubAllocator();
    IMemAllocator* m_inner = nullptr;
};

// A filter graph as far as filters see it: membership and the event sink.
// Records every event.
class StubGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
  public:
    static StubGraph* Create();
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

    struct Event {
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    std::vector<Event> m_events;

  private:
    StubGraph() : CUnknown(L"stub graph", nullptr) {}
};
