#include "filter/mjpgdec_filter.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include <amvideo.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "decoder/jpeg_decoder.h"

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

// The pins go with the kit's destructor. The frame buffer and the decoder
// belong to streaming; a filter released without being stopped still frees them.
CMjpgDecFilter::~CMjpgDecFilter() {
    ReleaseFrameBuffer();
    JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
}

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

bool CMjpgDecFilter::EnsureFrameBuffer(uint64_t bytes) {
    if (m_pFrameBuffer && m_nFrameBufferSize >= bytes) return true;
    // The contents need not survive: every frame clears the buffer first.
    ReleaseFrameBuffer();
    if (bytes == 0 || bytes > SIZE_MAX) return false;
    m_pFrameBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!m_pFrameBuffer) return false;
    m_nFrameBufferSize = bytes;
    return true;
}

void CMjpgDecFilter::ReleaseFrameBuffer() {
    delete[] m_pFrameBuffer;
    m_pFrameBuffer = nullptr;
    m_nFrameBufferSize = 0;
}

HRESULT CMjpgDecFilter::StartStreaming() {
    if (!EnsureFrameBuffer(Rgb24ImageSize(m_nWidth, m_nHeight))) return E_OUTOFMEMORY;
    HRESULT hr = CTransformFilter::StartStreaming();
    if (FAILED(hr)) {
        ReleaseFrameBuffer();
        return hr;
    }
    // Without an instance every frame fails to decode; streaming goes on.
    EnsureDecoder();
    return S_OK;
}

HRESULT CMjpgDecFilter::EnsureDecoder() {
    // A missing buffer is made again by the next frame, which knows its size.
    if (!m_pFrameBuffer) EnsureFrameBuffer(Rgb24ImageSize(m_nWidth, m_nHeight));
    // The new instance is made before the old one goes, so that the two never
    // share an address and nothing can mistake one for the other.
    JpegDecoder* decoder = nullptr;
    const bool created = JpegDecoderCreate(&decoder) == 1 && decoder;
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = created ? decoder : nullptr;
    return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMjpgDecFilter::StopStreaming() {
    ReleaseFrameBuffer();
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
    return CTransformFilter::StopStreaming();
}

HRESULT CMjpgDecFilter::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_csFrame);

    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);

    AM_MEDIA_TYPE* newType = nullptr;
    if (sample->GetMediaType(&newType) == S_OK && newType) {
        // The input pin checked the type (and recorded its frame) already.
        CMediaType type;
        if (SUCCEEDED(type.Set(*newType))) m_pInput->SetMediaType(&type);
        DeleteMediaType(newType);
        EnsureDecoder();
    }

    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const long length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;

    // One consistent frame for the whole sample: the recorded dimensions may be
    // rewritten by a type check on another thread while this frame is decoded.
    const int32_t width = m_nWidth;
    const int32_t height = m_nHeight;
    const uint64_t frameSize = Rgb24ImageSize(width, height);
    if (!EnsureFrameBuffer(frameSize)) return E_OUTOFMEMORY;
    std::memset(m_pFrameBuffer, 0, static_cast<size_t>(frameSize));

    // A frame whose own size is not the negotiated one is refused by the
    // decoder (1, which reaches upstream as S_FALSE) and not delivered.
    m_nDataLength = length;
    const int32_t result =
        JpegDecodeFrame(m_nDataLength, data, m_pFrameBuffer, width, height, JpegFormatPackedBgr, m_pDecoder);
    if (result != 0) return static_cast<HRESULT>(result);

    hr = DeliverFrame(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMjpgDecFilter::DeliverFrame(uint32_t width, uint32_t height) {
    CAutoLock lock(&m_csFrame);
    HRESULT hr = UpdateOutputFormat(width, height);
    if (FAILED(hr)) return hr;

    const uint64_t stride = Rgb24RowStride(width);
    const uint64_t frameSize = stride * height;
    hr = EnsureOutputBuffers(frameSize);
    if (FAILED(hr)) return hr;

    IMediaSample* out = nullptr;
    hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        if (out) out->Release();
        return hr;
    }
    BYTE* target = nullptr;
    hr = out->GetPointer(&target);
    if (FAILED(hr)) {
        out->Release();
        return hr;
    }

    AM_MEDIA_TYPE* downstreamType = nullptr;
    if (out->GetMediaType(&downstreamType) == S_OK && downstreamType) {
        CMediaType type;
        if (SUCCEEDED(type.Set(*downstreamType))) m_pOutput->SetMediaType(&type);
        DeleteMediaType(downstreamType);
    }

    // A buffer that cannot hold the frame is not written at all.
    if (out->GetSize() < 0 || static_cast<uint64_t>(out->GetSize()) < frameSize) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    // The decoder wrote the picture top row first; RGB24 frames go bottom row
    // first. The input sample is never written: its allocator may be read-only
    // or shared.
    const uint8_t* source = m_pFrameBuffer + frameSize;
    for (uint32_t row = 0; row < height; ++row) {
        source -= stride;
        std::memcpy(target + row * stride, source, static_cast<size_t>(stride));
    }
    // Downstream reads exactly the length the sample states; the allocator
    // keeps whatever its previous user left.
    out->SetActualDataLength(static_cast<long>(frameSize));

    hr = m_pOutput->Deliver(out);
    out->Release();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMjpgDecFilter::EnsureOutputBuffers(uint64_t bytes) {
    IMemAllocator* allocator = m_pOutput->Allocator();
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES current = {};
    HRESULT hr = allocator->GetProperties(&current);
    if (FAILED(hr)) return hr;
    if (current.cbBuffer >= 0 && static_cast<uint64_t>(current.cbBuffer) >= bytes) return S_OK;
    // The frame grew past the buffers agreed at connection (downstream took a
    // larger type): size them again from the output type now in force.
    hr = allocator->Decommit();
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES request = current;
    hr = DecideBufferSize(allocator, &request);
    HRESULT commit = allocator->Commit();
    if (FAILED(hr)) return hr;
    return commit;
}

HRESULT CMjpgDecFilter::UpdateOutputFormat(uint32_t width, uint32_t height) {
    CMediaType& type = static_cast<CMjpgDecOutputPin*>(m_pOutput)->MutableMediaType();
    // Kept to be put back when downstream refuses the new frame: the pin's
    // type must stay the one downstream agreed to, or the next frame would go
    // out in a format downstream never took.
    const CMediaType agreed = type;
    const uint32_t agreedWidth = m_nOutputWidth;
    const uint32_t agreedHeight = m_nOutputHeight;
    uint32_t currentWidth, currentHeight, currentAspectX, currentAspectY;
    GetVideoGeometry(&type, &currentWidth, &currentHeight, &currentAspectX, &currentAspectY);

    if (width > m_nOutputWidth || height != m_nOutputHeight) return E_FAIL;
    const bool changed = width != m_nOutputWidth;
    if (changed) {
        m_nOutputWidth = width;
        m_nOutputHeight = height;
    }
    const bool sameFrame = m_nOutputWidth <= currentWidth && m_nOutputHeight == currentHeight;
    const bool sameAspect = (m_nAspectX == currentAspectX || currentAspectX == 0) &&
                            (m_nAspectY == currentAspectY || currentAspectY == 0);
    if (!changed && sameFrame && sameAspect) return S_OK;

    BITMAPINFOHEADER* bitmap = nullptr;
    const RECT frame = {0, 0, static_cast<LONG>(m_nOutputWidth), static_cast<LONG>(m_nOutputHeight)};
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* block = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
        block->rcSource = frame;
        block->rcTarget = frame;
        block->bmiHeader.biXPelsPerMeter = static_cast<LONG>(m_nOutputWidth * m_nAspectY);
        block->bmiHeader.biYPelsPerMeter = static_cast<LONG>(m_nOutputHeight * m_nAspectX);
        bitmap = &block->bmiHeader;
    } else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat &&
               type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
        block->rcSource = frame;
        block->rcTarget = frame;
        block->dwPictAspectRatioX = m_nAspectX;
        block->dwPictAspectRatioY = m_nAspectY;
        bitmap = &block->bmiHeader;
    } else {
        // Without a bitmap header the new frame cannot be described.
        return VFW_E_INVALIDMEDIATYPE;
    }
    if (!changed && sameFrame) return S_OK;

    bitmap->biWidth = static_cast<LONG>(m_nOutputWidth);
    bitmap->biHeight = static_cast<LONG>(m_nOutputHeight);
    bitmap->biSizeImage = static_cast<DWORD>(m_nOutputWidth * m_nOutputHeight * bitmap->biBitCount) >> 3;

    IPin* downstream = m_pOutput->GetConnected();
    if (!downstream) return VFW_E_NOT_CONNECTED;
    HRESULT hr = downstream->ReceiveConnection(m_pOutput, &type);
    if (FAILED(hr)) {
        type = agreed;
        m_nOutputWidth = agreedWidth;
        m_nOutputHeight = agreedHeight;
        return hr;
    }
    const LONG_PTR size =
        static_cast<LONG_PTR>((m_nOutputWidth & 0xFFFF) | ((m_nOutputHeight & 0xFFFF) << 16));
    NotifyEvent(EC_VIDEO_SIZE_CHANGED, size, 0);
    return hr;
}

HRESULT CMjpgDecFilter::EndOfStream() {
    CAutoLock lock(&m_csFrame);
    return CTransformFilter::EndOfStream();
}

HRESULT CMjpgDecFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock lock(&m_csFrame);
    return CTransformFilter::NewSegment(start, stop, rate);
}
