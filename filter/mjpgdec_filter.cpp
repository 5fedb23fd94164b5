#include "filter/mjpgdec_filter.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/mjpgdec_pins.h"
#include "filter/rgb24_layout.h"
#include "filter/video_format_table.h"

const CLSID CLSID_MjpgDecFilter = {
    0x5D01367D, 0xA46F, 0x404B, {0xA1, 0xE5, 0x02, 0x27, 0xA6, 0xF3, 0x72, 0x08}};

namespace {

// The VIDEOINFOHEADER at the start of a FORMAT_VideoInfo or FORMAT_MPEGVideo
// block, when the block holds its whole fixed layout; null otherwise.
const VIDEOINFOHEADER* VideoInfoHeaderOf(const AM_MEDIA_TYPE* type) {
    if (!type || !type->pbFormat) return nullptr;
    size_t layout;
    if (type->formattype == FORMAT_VideoInfo) {
        layout = sizeof(VIDEOINFOHEADER);
    } else if (type->formattype == FORMAT_MPEGVideo) {
        layout = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    } else {
        return nullptr;
    }
    if (type->cbFormat < layout) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
}

uint32_t AbsoluteValue(LONG value) {
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

} // namespace

CUnknown* WINAPI CMjpgDecFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CMjpgDecFilter(outer, &hr);
    if (!filter) {
        hr = E_OUTOFMEMORY;
    } else if (FAILED(hr)) {
        delete filter;
        filter = nullptr;
    } else {
        filter->NonDelegatingAddRef();
    }
    if (result) *result = hr;
    return filter;
}

CMjpgDecFilter::CMjpgDecFilter(IUnknown* outer, HRESULT* result)
    : CTransformFilter(nullptr, outer, CLSID_MjpgDecFilter) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CMjpgDecInputPin(this, &hr, L"Video");
    if (!m_pInput) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        m_pOutput = new (std::nothrow) CMjpgDecOutputPin(this, &hr);
        if (!m_pOutput) hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete m_pInput;
        m_pInput = nullptr;
    }
    if (result) *result = hr;
}

// The pins go with the kit's destructor; the frame buffer and the decoder
// belong to streaming and are gone once the filter has stopped.
CMjpgDecFilter::~CMjpgDecFilter() = default;

HRESULT STDMETHODCALLTYPE CMjpgDecFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CMjpgDecFilter::GetPinCount() { return 2; }

CBasePin* CMjpgDecFilter::GetPin(int n) {
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CMjpgDecFilter::CheckInputType(const CMediaType* input) {
    if (!input) return E_POINTER;
    if (input->majortype != MEDIATYPE_Video || input->subtype != MEDIASUBTYPE_MJPG)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only these layouts let an output type be described; a VIDEOINFOHEADER2
    // source offers its VIDEOINFOHEADER type next.
    const VIDEOINFOHEADER* header = VideoInfoHeaderOf(input);
    if (!header) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG width = header->bmiHeader.biWidth;
    const LONG height = header->bmiHeader.biHeight;
    // Compressed video is always bottom-up with a positive height; the frame
    // size, the turn-over and the output comparisons rely on it.
    if (width <= 0 || height <= 0 || width > kMjpgDecMaxDimension || height > kMjpgDecMaxDimension)
        return VFW_E_TYPE_NOT_ACCEPTED;
    static_assert(Rgb24ImageSize(kMjpgDecMaxDimension, kMjpgDecMaxDimension) <= INT32_MAX,
                  "the largest frame must fit the 32-bit frame size");
    m_nWidth = width;
    m_nHeight = height;
    m_nFrameSize = static_cast<int32_t>(Rgb24ImageSize(width, height));
    return S_OK;
}

HRESULT CMjpgDecFilter::CheckTransform(const CMediaType* input, const CMediaType* output) {
    if (!input || !output) return E_POINTER;
    if (CheckInputType(input) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    if (output->majortype != MEDIATYPE_Video || output->subtype != MEDIASUBTYPE_RGB24)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMjpgDecFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    if (direction == PINDIR_INPUT) {
        GetVideoGeometry(type, &m_nOutputWidth, &m_nOutputHeight, &m_nAspectX, &m_nAspectY);
    }
    return CTransformFilter::SetMediaType(direction, type);
}

bool CMjpgDecFilter::GetVideoGeometry(const AM_MEDIA_TYPE* type, uint32_t* width, uint32_t* height,
                                      uint32_t* aspectX, uint32_t* aspectY) {
    *width = *height = *aspectX = *aspectY = 0;
    const VIDEOINFOHEADER* header = VideoInfoHeaderOf(type);
    if (!header) return false;
    const uint32_t w = static_cast<uint32_t>(header->bmiHeader.biWidth);
    const uint32_t h = AbsoluteValue(header->bmiHeader.biHeight);
    // Picture aspect = (width / x pels per metre) : (height / y pels per metre).
    uint32_t x = w * static_cast<uint32_t>(header->bmiHeader.biYPelsPerMeter);
    uint32_t y = h * static_cast<uint32_t>(header->bmiHeader.biXPelsPerMeter);
    uint32_t a = x;
    uint32_t b = y;
    while (a != 0) {
        const uint32_t remainder = b % a;
        b = a;
        a = remainder;
    }
    if (b != 0) {
        x /= b;
        y /= b;
    }
    *width = w;
    *height = h;
    *aspectX = x;
    *aspectY = y;
    return true;
}

HRESULT CMjpgDecFilter::GetBitmapHeader(const AM_MEDIA_TYPE* type, BITMAPINFOHEADER* header) {
    if (!type || !header) return E_POINTER;
    if (!type->pbFormat) return VFW_E_INVALIDMEDIATYPE;
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        *header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        return S_OK;
    }
    if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        *header = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
        return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
}

bool CMjpgDecFilter::UpstreamIsDvdNavigator() {
    IPin* upstream = m_pInput->GetConnected();
    if (!upstream) return false;
    PIN_INFO info = {};
    if (FAILED(upstream->QueryPinInfo(&info)) || !info.pFilter) return false;
    CLSID clsid = GUID_NULL;
    const bool navigator = SUCCEEDED(info.pFilter->GetClassID(&clsid)) && clsid == CLSID_DVDNavigator;
    info.pFilter->Release();
    return navigator;
}

HRESULT CMjpgDecFilter::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    int64_t slot = position;
    if (UpstreamIsDvdNavigator()) slot *= 2;
    if (slot < 0) return E_INVALIDARG;
    if (slot >= 2) return VFW_S_NO_MORE_ITEMS;
    const bool videoInfo = slot % 2 == 1;

    // The input passed CheckInputType, so its block holds a whole header.
    const VIDEOINFOHEADER* input = VideoInfoHeaderOf(&m_pInput->CurrentMediaType());
    if (!input) return E_UNEXPECTED;

    BITMAPINFOHEADER bitmap = {};
    bitmap.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.biWidth = static_cast<LONG>(m_nOutputWidth);
    bitmap.biHeight = static_cast<LONG>(m_nOutputHeight);
    bitmap.biPlanes = 1;
    bitmap.biBitCount = 24;
    bitmap.biCompression = BI_RGB;
    bitmap.biSizeImage = static_cast<DWORD>(Rgb24ImageSize(m_nOutputWidth, m_nOutputHeight));

    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_RGB24);
    if (videoInfo) {
        type->SetFormatType(&FORMAT_VideoInfo);
        auto* block = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!block) return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(*block));
        block->bmiHeader = bitmap;
        // Pels per metre in the ratio that gives the same picture aspect.
        block->bmiHeader.biXPelsPerMeter = static_cast<LONG>(m_nOutputWidth * m_nAspectY);
        block->bmiHeader.biYPelsPerMeter = static_cast<LONG>(m_nOutputHeight * m_nAspectX);
        block->AvgTimePerFrame = input->AvgTimePerFrame;
        block->dwBitRate = input->dwBitRate;
        block->dwBitErrorRate = input->dwBitErrorRate;
    } else {
        type->SetFormatType(&FORMAT_VideoInfo2);
        auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        if (!block) return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(*block));
        block->bmiHeader = bitmap;
        block->dwPictAspectRatioX = m_nAspectX;
        block->dwPictAspectRatioY = m_nAspectY;
        block->AvgTimePerFrame = input->AvgTimePerFrame;
        block->dwBitRate = input->dwBitRate;
        block->dwBitErrorRate = input->dwBitErrorRate;
    }
    HRESULT hr = CompleteFormatBlock(type);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMjpgDecFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    BITMAPINFOHEADER bitmap = {};
    GetBitmapHeader(&m_pOutput->CurrentMediaType(), &bitmap);
    // Downstream may state less than a frame (0 is legal for BI_RGB): every
    // buffer must hold a whole frame at the padded stride. A larger size is
    // honoured as long as it is a size at all.
    const uint64_t frame = Rgb24ImageSize(m_nOutputWidth, m_nOutputHeight);
    uint64_t size = std::max<uint64_t>(bitmap.biSizeImage, frame);
    if (size > LONG_MAX) size = frame;
    request->cBuffers = 1;
    request->cbBuffer = static_cast<long>(size);
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    if (request->cBuffers > actual.cBuffers || request->cbBuffer > actual.cbBuffer) return E_FAIL;
    return S_OK;
}

// Quality messages are taken and dropped: frames are decoded as they come and
// nothing upstream could do better with them.
HRESULT CMjpgDecFilter::AlterQuality(Quality) { return S_OK; }

HRESULT CMjpgDecFilter::Receive(IMediaSample*) { return E_NOTIMPL; }
