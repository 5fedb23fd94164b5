#include "tests/filter/stub_peers.h"

#include <new>

#include <amvideo.h>
#include <uuids.h>
#include <vfwmsgs.h>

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
    type.SetVariableSize();
    return type;
}

CMediaType Rgb24VideoInfoType(LONG width, LONG height, DWORD sizeImage) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB24);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = height;
    header->bmiHeader.biPlanes = 1;
    header->bmiHeader.biBitCount = 24;
    header->bmiHeader.biCompression = BI_RGB;
    header->bmiHeader.biSizeImage = sizeImage;
    return type;
}

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

StubSourcePin::StubSourcePin(StubSourceFilter* filter, CCritSec* lock)
    : CBaseOutputPin(L"stub source pin", filter, lock, nullptr, L"Stream") {}

HRESULT StubSourcePin::CheckMediaType(const CMediaType* type) {
    return type->majortype == m_offered.majortype && type->subtype == m_offered.subtype ? S_OK : S_FALSE;
}

HRESULT StubSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_offered);
}

HRESULT StubSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = 2;
    request->cbBuffer = 64 * 1024;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
}

HRESULT STDMETHODCALLTYPE StubSourcePin::Notify(IBaseFilter*, Quality) {
    ++m_notifyCount;
    return S_OK;
}

StubSourceFilter::StubSourceFilter(const CMediaType& offered, REFCLSID clsid)
    : CBaseFilter(L"stub source", nullptr, &m_lock, clsid), m_pin(this, &m_lock) {
    m_pin.m_offered = offered;
}

StubSourceFilter* StubSourceFilter::Create(const CMediaType& offered, REFCLSID clsid) {
    auto* filter = new (std::nothrow) StubSourceFilter(offered, clsid);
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

HRESULT STDMETHODCALLTYPE FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                       ALLOCATOR_PROPERTIES* actual) {
    ++m_setCount;
    m_lastRequest = *request;
    if (FAILED(m_failWith)) return m_failWith;
    *actual = *request;
    if (m_grant.cBuffers) actual->cBuffers = m_grant.cBuffers;
    if (m_grant.cbBuffer) actual->cbBuffer = m_grant.cbBuffer;
    if (m_grant.cbAlign) actual->cbAlign = m_grant.cbAlign;
    if (m_grant.cbPrefix) actual->cbPrefix = m_grant.cbPrefix;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    *properties = m_lastRequest;
    return S_OK;
}

StubSinkPin::StubSinkPin(StubSinkFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(L"stub sink pin", filter, lock, result, L"Input") {}

HRESULT StubSinkPin::CheckMediaType(const CMediaType* type) {
    if (m_accept) return m_accept(*type) ? S_OK : S_FALSE;
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 &&
                   type->formattype == FORMAT_VideoInfo
               ? S_OK
               : S_FALSE;
}

HRESULT StubSinkPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (static_cast<size_t>(position) >= m_proposed.size()) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_proposed[position]);
}

HRESULT STDMETHODCALLTYPE StubSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!m_pOwnAllocator) return CBaseInputPin::GetAllocator(allocator);
    m_pOwnAllocator->AddRef();
    *allocator = m_pOwnAllocator;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StubSinkPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    ++m_received;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StubSinkPin::EndOfStream() {
    ++m_endOfStream;
    return S_OK;
}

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
    if (m_pin.m_pOwnAllocator) m_pin.m_pOwnAllocator->Release();
}

StubSinkFilter* StubSinkFilter::Create() {
    auto* filter = new (std::nothrow) StubSinkFilter();
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}
