#include "tests/filter/stub_peers.h"

#include <cstring>
#include <new>

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

// Fills the header with recognisable values, so that a test can tell whether they survive a copy.
// The frame time is in units of 100 ns: 400000 is 40 ms, or 25 frames per second.
CMediaType MjpgType(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_MJPG);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    header->AvgTimePerFrame = 400000;
    header->dwBitRate = 12345678;
    header->dwBitErrorRate = 7;
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = height;
    header->bmiHeader.biPlanes = 1;
    header->bmiHeader.biBitCount = 24;
    header->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    header->bmiHeader.biXPelsPerMeter = xPelsPerMeter;
    header->bmiHeader.biYPelsPerMeter = yPelsPerMeter;
    // Compressed frames differ in length, so the type must not claim a fixed sample size.
    type.SetVariableSize();
    return type;
}

// Builds the plain type first and carries its rate and error fields over, so both variants
// describe the same stream and differ in the format block.
CMediaType MjpgVideoInfo2Type(LONG width, LONG height, DWORD aspectX, DWORD aspectY, DWORD interlaceFlags) {
    CMediaType type = MjpgType(width, height);
    // Copied by value because AllocFormatBuffer below replaces the block that pbFormat points to;
    // a pointer into the old block would not survive that.
    const VIDEOINFOHEADER common = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    type.SetFormatType(&FORMAT_VideoInfo2);
    auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    // Clears the fields not assigned below, such as the copy protection and control flags, which
    // would otherwise hold whatever the buffer contained.
    std::memset(block, 0, sizeof(*block));
    block->AvgTimePerFrame = common.AvgTimePerFrame;
    block->dwBitRate = common.dwBitRate;
    block->dwBitErrorRate = common.dwBitErrorRate;
    block->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    block->bmiHeader.biWidth = width;
    block->bmiHeader.biHeight = height;
    block->bmiHeader.biCompression = 0x47504A4D; // "MJPG"
    block->dwPictAspectRatioX = aspectX;
    block->dwPictAspectRatioY = aspectY;
    block->dwInterlaceFlags = interlaceFlags;
    return type;
}

// The caller must keep subtype, bitCount and compression consistent, since nothing here checks
// them against each other. sizeImage is stored as given and is not computed from the frame; zero
// is a legal value for BI_RGB.
CMediaType VideoInfoType(const GUID& subtype, WORD bitCount, DWORD compression, LONG width, LONG height,
                         DWORD sizeImage) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = height;
    header->bmiHeader.biPlanes = 1;
    header->bmiHeader.biBitCount = bitCount;
    header->bmiHeader.biCompression = compression;
    header->bmiHeader.biSizeImage = sizeImage;
    return type;
}

CMediaType Rgb24VideoInfoType(LONG width, LONG height, DWORD sizeImage) {
    return VideoInfoType(MEDIASUBTYPE_RGB24, 24, BI_RGB, width, height, sizeImage);
}

// Reads the count from what Release returns after a matching AddRef. With one reference held, the
// count goes to 2 and back, and 1 is returned. The caller must hold a reference, or the Release
// would destroy the object.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

StubSourcePin::StubSourcePin(StubSourceFilter* filter, CCritSec* lock)
    : CBaseOutputPin(L"stub source pin", filter, lock, nullptr, L"Stream") {}

HRESULT STDMETHODCALLTYPE StubSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The seeking object is a member of the pin and forwards its reference calls to it, so a held
    // IMediaSeeking pointer counts as a reference on the pin. While m_seeks is false the request
    // goes to the base class like any other.
    if (riid == IID_IMediaSeeking && m_seeks) return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE StubSeeking::GetCapabilities(DWORD* capabilities) {
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    return S_OK;
}
// Reduces the mask to the supported bits and grades the result. Asking for absolute seeking plus
// AM_SEEKING_CanGetCurrentPos leaves the absolute bit and gives S_FALSE; asking for the latter
// alone leaves 0 and gives E_FAIL. An empty mask matches itself and gives S_OK.
HRESULT STDMETHODCALLTYPE StubSeeking::CheckCapabilities(DWORD* capabilities) {
    DWORD own = 0;
    GetCapabilities(&own);
    // Saved first, because the argument is both input and output and is overwritten by the next
    // statement.
    const DWORD asked = *capabilities;
    *capabilities &= own;
    return *capabilities == asked ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}
HRESULT STDMETHODCALLTYPE StubSeeking::IsFormatSupported(const GUID* format) {
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT STDMETHODCALLTYPE StubSeeking::QueryPreferredFormat(GUID* format) {
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT STDMETHODCALLTYPE StubSeeking::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }
// Holds no state: media time is the one format in use, so setting it changes nothing and any other
// is refused.
HRESULT STDMETHODCALLTYPE StubSeeking::SetTimeFormat(const GUID* format) {
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetDuration(LONGLONG* duration) {
    *duration = m_duration;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetStopPosition(LONGLONG* stop) {
    *stop = m_stop;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetCurrentPosition(LONGLONG* current) {
    *current = m_current;
    return S_OK;
}
// A null format stands for the current one, which is media time. Both sides must therefore be
// media time, and the value passes through unchanged.
HRESULT STDMETHODCALLTYPE StubSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                         LONGLONG source, const GUID* sourceFormat) {
    const bool media = (!targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME) &&
                       (!sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME);
    if (!media) return E_INVALIDARG;
    *target = source;
    return S_OK;
}
// Logs every call, including those that move nothing, and then applies the parts asked for. A
// position changes if its pointer is set and its flags hold a positioning mode; the value is
// stored as given, without arithmetic or a check against m_duration.
HRESULT STDMETHODCALLTYPE StubSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                    DWORD stopFlags) {
    const bool setCurrent = current && (currentFlags & AM_SEEKING_PositioningBitsMask);
    const bool setStop = stop && (stopFlags & AM_SEEKING_PositioningBitsMask);
    // A null pointer is logged as value 0, so the two booleans are needed to tell it from a real
    // seek to 0.
    m_calls.push_back({setCurrent, setStop, current ? *current : 0, stop ? *stop : 0, currentFlags, stopFlags});
    if (setCurrent) m_current = *current;
    if (setStop) m_stop = *stop;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) *current = m_current;
    if (stop) *stop = m_stop;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = m_duration;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::SetRate(double rate) {
    if (rate <= 0) return E_INVALIDARG;
    m_rate = rate;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetRate(double* rate) {
    *rate = m_rate;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE StubSeeking::GetPreroll(LONGLONG* preroll) {
    *preroll = 0;
    return S_OK;
}

// Compares major type and subtype and ignores the format block, so a type with another frame size
// or format structure is still accepted.
HRESULT StubSourcePin::CheckMediaType(const CMediaType* type) {
    return type->majortype == m_offered.majortype && type->subtype == m_offered.subtype ? S_OK : S_FALSE;
}

// Enumerates a single type at position 0. The end is reported with a success code, so a caller has
// to compare with S_OK instead of testing for failure.
HRESULT StubSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_offered);
}

// Overwrites whatever the downstream pin asked for with two buffers of 65536 bytes. The granted
// values are not compared with the request, so the allocator's return code alone decides.
HRESULT StubSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = 2;
    request->cbBuffer = 64 * 1024;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
}

// Counts quality messages and reports them handled; the source does not change its output in
// response.
HRESULT STDMETHODCALLTYPE StubSourcePin::Notify(IBaseFilter*, Quality) {
    ++m_notifyCount;
    return S_OK;
}

// The pin receives the address of m_lock, which is declared before it and so is constructed
// earlier and destroyed later.
StubSourceFilter::StubSourceFilter(const CMediaType& offered, REFCLSID clsid)
    : CBaseFilter(L"stub source", nullptr, &m_lock, clsid), m_pin(this, &m_lock) {
    m_pin.m_offered = offered;
}

StubSourceFilter* StubSourceFilter::Create(const CMediaType& offered, REFCLSID clsid) {
    auto* filter = new (std::nothrow) StubSourceFilter(offered, clsid);
    // Supplies the caller's reference. If allocation fails, the caller gets null.
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

FakeAllocator* FakeAllocator::Create() {
    auto* allocator = new (std::nothrow) FakeAllocator();
    if (allocator) allocator->NonDelegatingAddRef();
    return allocator;
}

HRESULT STDMETHODCALLTYPE FakeAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Counts and stores the request before the failure check, so refused requests can be inspected
// too. m_failWith takes effect for failure codes; a success code such as S_FALSE is ignored.
HRESULT STDMETHODCALLTYPE FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                       ALLOCATOR_PROPERTIES* actual) {
    ++m_setCount;
    m_lastRequest = *request;
    if (FAILED(m_failWith)) return m_failWith;
    *actual = *request;
    // Nonzero grant fields override the request one by one. A request for 2 buffers of 65536 bytes
    // with m_grant.cbBuffer at 1000 yields 2 buffers of 1000. A grant of zero cannot be expressed,
    // since zero means "as requested".
    if (m_grant.cBuffers) actual->cBuffers = m_grant.cBuffers;
    if (m_grant.cbBuffer) actual->cbBuffer = m_grant.cbBuffer;
    if (m_grant.cbAlign) actual->cbAlign = m_grant.cbAlign;
    if (m_grant.cbPrefix) actual->cbPrefix = m_grant.cbPrefix;
    return S_OK;
}

// Answers with the last request, not with the values granted from m_grant.
HRESULT STDMETHODCALLTYPE FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    *properties = m_lastRequest;
    return S_OK;
}

StubSinkPin::StubSinkPin(StubSinkFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(L"stub sink pin", filter, lock, result, L"Input") {}

// A set m_accept replaces the built-in test completely, so it must check the major type and format
// itself if they matter.
HRESULT StubSinkPin::CheckMediaType(const CMediaType* type) {
    if (m_accept) return m_accept(*type) ? S_OK : S_FALSE;
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 &&
                   type->formattype == FORMAT_VideoInfo
               ? S_OK
               : S_FALSE;
}

HRESULT StubSinkPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    // The cast is sound because negative positions were turned away above. With m_proposed empty,
    // position 0 already ends the enumeration.
    if (static_cast<size_t>(position) >= m_proposed.size()) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_proposed[position]);
}

HRESULT STDMETHODCALLTYPE StubSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!m_pOwnAllocator) return CBaseInputPin::GetAllocator(allocator);
    // This reference belongs to the caller. The one behind m_pOwnAllocator stays with the sink
    // filter.
    m_pOwnAllocator->AddRef();
    *allocator = m_pOwnAllocator;
    return S_OK;
}

// Lets the base class judge the sample first and records it on S_OK. Samples refused there, for
// instance with S_FALSE during a flush, leave no trace in m_samples or m_received.
HRESULT STDMETHODCALLTYPE StubSinkPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    // Positional initialisation: the values follow the order of the fields in Received, so
    // reordering or inserting a field there means changing this line as well.
    Received record = {sample, {}, sample->GetSize(), false, false, 0, S_OK, 0, 0, S_OK, 0, 0, false, false, false, 0};
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        AM_SAMPLE2_PROPERTIES properties = {};
        if (SUCCEEDED(sample2->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties))))
            record.typeFlags = properties.dwTypeSpecificFlags;
        sample2->Release();
    }
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE means the sample carries no type, so testing for success would not be enough. The
    // returned type is a copy owned by this method, hence the DeleteMediaType.
    if (sample->GetMediaType(&type) == S_OK && type) {
        // The format size is checked before the cast, so a short block leaves typeWidth at 0
        // instead of being read past its end.
        if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER))
            record.typeWidth = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biWidth;
        if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2))
            record.typeWidth = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader.biWidth;
        DeleteMediaType(type);
    }
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    // The bytes are copied now because the buffer may be refilled once the sample goes back to its
    // allocator. A failed GetPointer or a zero length leaves the vector empty.
    if (SUCCEEDED(sample->GetPointer(&data)) && data && length > 0) record.bytes.assign(data, data + length);
    record.timeResult = sample->GetTime(&record.start, &record.stop);
    record.mediaTimeResult = sample->GetMediaTime(&record.mediaStart, &record.mediaStop);
    // Either clock is enough. A start time without a stop gives VFW_S_NO_STOP_TIME, which differs
    // from "not set" and so counts as timed.
    record.timed = record.timeResult != VFW_E_SAMPLE_TIME_NOT_SET || record.mediaTimeResult != VFW_E_MEDIA_TIME_NOT_SET;
    record.syncPoint = sample->IsSyncPoint() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.flagged = record.syncPoint || record.preroll || record.discontinuity;
    m_samples.push_back(std::move(record));
    // Raised after the record is stored, so a count of n means that n records have been added.
    ++m_received;
    return S_OK;
}

// A call from any pin other than the connected one is an ordinary connection and goes to the base
// class. From the connected pin it is a format change: the type is logged whatever the answer, and
// becomes current if m_reconnectResult is a success. CheckMediaType and m_accept are not consulted
// here.
HRESULT STDMETHODCALLTYPE StubSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type || connector != m_Connected)
        return CBaseInputPin::ReceiveConnection(connector, type);
    m_reconnectTypes.emplace_back(*type);
    if (SUCCEEDED(m_reconnectResult)) m_mt = *type;
    return m_reconnectResult;
}

// Ends here without a base class call, so the count is the only effect.
HRESULT STDMETHODCALLTYPE StubSinkPin::EndOfStream() {
    ++m_endOfStream;
    return S_OK;
}

// The base class call has to stay: it puts the pin in the flushing state, in which Receive turns
// samples away until EndFlush.
HRESULT STDMETHODCALLTYPE StubSinkPin::BeginFlush() {
    ++m_beginFlush;
    return CBaseInputPin::BeginFlush();
}

HRESULT STDMETHODCALLTYPE StubSinkPin::EndFlush() {
    ++m_endFlush;
    return CBaseInputPin::EndFlush();
}

HRESULT STDMETHODCALLTYPE StubSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    ++m_newSegment;
    return CBaseInputPin::NewSegment(start, stop, rate);
}

StubSinkFilter::StubSinkFilter()
    : CBaseFilter(L"stub sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr) {}

StubSinkFilter::~StubSinkFilter() {
    // The filter owns the reference stored in m_pOwnAllocator. A test that sets it hands one over,
    // and must add its own if it goes on using the allocator.
    if (m_pin.m_pOwnAllocator) m_pin.m_pOwnAllocator->Release();
}

StubSinkFilter* StubSinkFilter::Create() {
    auto* filter = new (std::nothrow) StubSinkFilter();
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

// The length is read from m_data, not from the parameter, which has been moved from. This relies
// on m_data being declared before m_actual.
StubSample::StubSample(std::vector<uint8_t> data)
    : m_data(std::move(data)), m_actual(static_cast<long>(m_data.size())) {}

StubSample::~StubSample() { DeleteMediaType(m_pType); }

// No AddRef is needed, since m_cRef starts at 1. Plain new throws when memory runs out, so there
// is no null result to check.
StubSample* StubSample::Create(std::vector<uint8_t> data) { return new StubSample(std::move(data)); }

HRESULT STDMETHODCALLTYPE StubSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE StubSample::Release() {
    // The new count is kept in a local because the member is gone after the delete. The atomic
    // decrement lets just one caller see zero.
    const LONG count = --m_cRef;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE StubSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    if (m_pointerFails) {
        *buffer = nullptr;
        return E_UNEXPECTED;
    }
    *buffer = m_data.data();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StubSample::SetActualDataLength(long length) {
    // Accepts 0 up to and including the buffer size; a refused length leaves the old one in place.
    // A test can also assign m_actual directly and bypass this limit.
    if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

// m_timeResult selects the case. A failure leaves the outputs untouched; S_OK gives both times;
// VFW_S_NO_STOP_TIME gives a stop one unit after the start, so a start of 400000 comes with
// 400001.
HRESULT STDMETHODCALLTYPE StubSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (FAILED(m_timeResult)) return m_timeResult;
    *start = m_start;
    *stop = m_timeResult == S_OK ? m_stop : m_start + 1;
    return m_timeResult;
}

HRESULT STDMETHODCALLTYPE StubSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_mediaTimeSet) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
}

// Hands out a fresh copy that the caller must free. Without an attached type the result is S_FALSE
// and a null pointer.
HRESULT STDMETHODCALLTYPE StubSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!m_pType) return S_FALSE;
    *type = CreateMediaType(m_pType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// Replaces the owned copy; null removes the type, after which GetMediaType returns S_FALSE.
HRESULT STDMETHODCALLTYPE StubSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(m_pType);
    m_pType = type ? CreateMediaType(type) : nullptr;
    return S_OK;
}

// Builds the whole structure from the members that the single getters use, then copies as much as
// the caller has room for. The type and buffer pointers refer to the sample's own data, so they
// hold while the sample lives and its type is not replaced.
HRESULT STDMETHODCALLTYPE StubSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props = {};
    // Tells the caller how many bytes are filled. A size of 8 gives cbData 8 and copies just the
    // first two DWORDs, cbData and dwTypeSpecificFlags.
    props.cbData = size < sizeof(props) ? size : static_cast<DWORD>(sizeof(props));
    props.dwTypeSpecificFlags = 0;
    props.dwSampleFlags = (m_syncPoint ? AM_SAMPLE_SPLICEPOINT : 0) | (m_preroll ? AM_SAMPLE_PREROLL : 0) |
                          (m_discontinuity ? AM_SAMPLE_DATADISCONTINUITY : 0) |
                          (m_pType ? AM_SAMPLE_TYPECHANGED : 0);
    if (SUCCEEDED(m_timeResult)) {
        // A start time alone sets TIMEVALID without STOPVALID. tStop is filled in regardless, so a
        // reader has to check the flag before using it.
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | (m_timeResult == S_OK ? AM_SAMPLE_STOPVALID : 0);
        props.tStart = m_start;
        props.tStop = m_stop;
    }
    props.lActual = m_actual;
    props.dwStreamId = m_streamId;
    props.pMediaType = m_pType;
    props.pbBuffer = m_data.data();
    props.cbBuffer = GetSize();
    std::memcpy(properties, &props, props.cbData);
    return S_OK;
}

StubAllocator::StubAllocator() : CUnknown(L"stub allocator", nullptr) { CMemAllocator::Create(&m_inner); }

StubAllocator::~StubAllocator() {
    if (m_inner) m_inner->Release();
}

StubAllocator* StubAllocator::Create() {
    auto* allocator = new (std::nothrow) StubAllocator();
    if (allocator) allocator->NonDelegatingAddRef();
    return allocator;
}

HRESULT STDMETHODCALLTYPE StubAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE StubAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                       ALLOCATOR_PROPERTIES* actual) {
    if (!request) return E_POINTER;
    ++m_setCount;
    // Works on a copy, so the caller's request stays as it was and the changed size shows up in
    // actual. With m_minBuffer at 100000, a request for 65536 becomes 100000. The upper bound is
    // applied last and wins if the two conflict.
    ALLOCATOR_PROPERTIES bent = *request;
    if (m_minBuffer && bent.cbBuffer < m_minBuffer) bent.cbBuffer = m_minBuffer;
    if (m_maxBuffer && bent.cbBuffer > m_maxBuffer) bent.cbBuffer = m_maxBuffer;
    return m_inner->SetProperties(&bent, actual);
}

// Counts every attempt, failed ones included. A pending m_attachType goes on the first sample
// obtained and is then reset, so later samples do not get it; a failed call leaves it pending.
HRESULT STDMETHODCALLTYPE StubAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                                   REFERENCE_TIME* stop, DWORD flags) {
    ++m_getCount;
    HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
    if (SUCCEEDED(hr) && m_attachType.IsValid()) {
        (*sample)->SetMediaType(&m_attachType);
        m_attachType.InitMediaType();
    }
    return hr;
}

StubGraph* StubGraph::Create() {
    auto* graph = new (std::nothrow) StubGraph();
    if (graph) graph->NonDelegatingAddRef();
    return graph;
}

// A filter finds its event sink by querying the graph, so both interfaces have to come from this
// one object. The casts pick the right base, as IUnknown is inherited along several paths.
HRESULT STDMETHODCALLTYPE StubGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE StubGraph::Notify(long code, LONG_PTR param1, LONG_PTR param2) {
    // The parameters are kept as raw values; anything they might point to is neither copied nor
    // referenced.
    m_events.push_back({code, param1, param2});
    return S_OK;
}
