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

#include "filter/decoder_threads.h"
#include "filter/input_formats.h"
#include "filter/mjpgdec_pins.h"
#include "filter/output_formats.h"
#include "filter/rgb24_layout.h"
#include "include/mjpgdec_settings.h"
#include "filter/video_format_table.h"
#include "filter/video_types.h"

const CLSID CLSID_MjpgDecFilter = {
    0x5D01367D, 0xA46F, 0x404B, {0xA1, 0xE5, 0x02, 0x27, 0xA6, 0xF3, 0x72, 0x08}};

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
        m_pOutput = new (std::nothrow) CMjpgDecOutputPin(this, &m_input, &hr);
        if (!m_pOutput) hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete m_pInput;
        m_pInput = nullptr;
    }
    if (result) *result = hr;
}

// The pins go with the kit's destructor. The decoder belongs to streaming; a
// filter released without being stopped still frees it.
CMjpgDecFilter::~CMjpgDecFilter() {
    JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
    delete[] m_pScratch;
}

HRESULT STDMETHODCALLTYPE CMjpgDecFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CMjpgDecFilter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = CLSID_MjpgdecPropertyPage;
    return S_OK;
}

int CMjpgDecFilter::GetPinCount() { return 2; }

CBasePin* CMjpgDecFilter::GetPin(int n) {
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CMjpgDecFilter::CheckInputType(const CMediaType* input) {
    if (!input) return E_POINTER;
    if (input->majortype != MEDIATYPE_Video || !IsMjpgDecInputSubtype(input->subtype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only the video header layouts let an output type be described.
    MjpgDecInputVideo video;
    if (!ReadInputVideo(input, &video)) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG width = video.bitmap.biWidth;
    const LONG height = video.bitmap.biHeight;
    // Compressed video is always bottom-up with a positive height; the frame
    // size, the turn-over and the output comparisons rely on it.
    if (width <= 0 || height <= 0 || width > kMjpgDecMaxDimension || height > kMjpgDecMaxDimension)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMjpgDecFilter::CheckTransform(const CMediaType* input, const CMediaType* output) {
    if (!input || !output) return E_POINTER;
    if (CheckInputType(input) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    MjpgDecOutput format;
    if (output->majortype != MEDIATYPE_Video || !OutputFormatOfSubtype(output->subtype, &format))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMjpgDecFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    if (direction == PINDIR_INPUT) {
        // The frame changes here only, where a type is set, and only to one the input takes: a
        // query of a type (QueryAccept, a check on another thread) must not change the frames
        // that streaming decodes.
        MjpgDecInputVideo video;
        VideoGeometry geometry;
        if (CheckInputType(type) == S_OK && ReadInputVideo(type, &video) &&
            GetVideoGeometry(type, &geometry.width, &geometry.height, &geometry.aspectX, &geometry.aspectY)) {
            // A type that states no picture aspect has square pixels: the frame's own
            // proportions, never 0:0, which renderers cannot scale by.
            if (geometry.aspectX == 0 || geometry.aspectY == 0) {
                geometry.aspectX = geometry.width;
                geometry.aspectY = geometry.height;
                ReduceRatio(&geometry.aspectX, &geometry.aspectY);
            }
            m_input = geometry;
            m_nInputInterlaceFlags = video.interlaceFlags;
            m_bInterlaced = (video.interlaceFlags & AMINTERLACE_IsInterlaced) != 0;
            m_bField1First = !m_bInterlaced || (video.interlaceFlags & AMINTERLACE_Field1First) != 0;
        }
    } else if (direction == PINDIR_OUTPUT) {
        // The type downstream took describes the frame the filter offers now.
        m_bInterlaceRefused = false;
        m_agreed = m_input;
    }
    return CTransformFilter::SetMediaType(direction, type);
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

// The layouts in the order the output pin offers them, each as a VIDEOINFOHEADER2 and then as a
// VIDEOINFOHEADER: RGB24 first, as ever, so that every graph that connected before connects the
// same way, then the YUV layouts a renderer shows without converting, then RGB32.
constexpr MjpgDecOutput kOfferedOutputs[kMjpgDecOutputCount] = {MjpgDecOutput::Rgb24, MjpgDecOutput::Nv12,
                                                                 MjpgDecOutput::Yuy2, MjpgDecOutput::Rgb32};

DWORD CMjpgDecFilter::OutputControlFlags(MjpgDecOutput format) {
    // The colour description of the extended format, above the control flags' own byte: the
    // decoder's YCbCr is BT.601; the YUV layouts hold it at video range with chroma averaged
    // over the pixels it covers (centred both ways), the RGB layouts at full range.
    constexpr DWORD kChromaShift = 8, kRangeShift = 12, kMatrixShift = 15;
    constexpr DWORD kChromaCentred = 1; // chroma planes aligned, neither direction cosited
    constexpr DWORD kRangeFull = 1, kRangeVideo = 2;
    constexpr DWORD kMatrixBt601 = 2;
    const bool yuv = OutputInfo(format).topDownOnly;
    return AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT | (yuv ? kChromaCentred << kChromaShift : 0) |
           (yuv ? kRangeVideo : kRangeFull) << kRangeShift | kMatrixBt601 << kMatrixShift;
}

HRESULT CMjpgDecFilter::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    // The DVD navigator is offered only the VIDEOINFOHEADER2 layout.
    const bool dvd = UpstreamIsDvdNavigator();
    const int slots = dvd ? kMjpgDecOutputCount : 2 * kMjpgDecOutputCount;
    if (position >= slots) return VFW_S_NO_MORE_ITEMS;
    const bool videoInfo = !dvd && position % 2 != 0;
    const MjpgDecOutput format = kOfferedOutputs[dvd ? position : position / 2];
    const MjpgDecOutputInfo& info = OutputInfo(format);

    // The input passed CheckInputType, so its block holds a whole header.
    MjpgDecInputVideo input;
    if (!ReadInputVideo(&m_pInput->CurrentMediaType(), &input)) return E_UNEXPECTED;

    BITMAPINFOHEADER bitmap = {};
    bitmap.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.biWidth = static_cast<LONG>(m_input.width);
    bitmap.biHeight = static_cast<LONG>(m_input.height);
    bitmap.biPlanes = 1;
    bitmap.biBitCount = info.bitCount;
    bitmap.biCompression = info.compression;
    bitmap.biSizeImage = static_cast<DWORD>(OutputImageSize(format, m_input.width, m_input.height));
    // Pels per metre in the ratio that gives the same picture aspect.
    bitmap.biXPelsPerMeter = static_cast<LONG>(m_input.width * m_input.aspectY);
    bitmap.biYPelsPerMeter = static_cast<LONG>(m_input.height * m_input.aspectX);

    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(info.subtype);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(bitmap.biSizeImage);
    if (videoInfo) {
        type->SetFormatType(&FORMAT_VideoInfo);
        auto* block = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!block) return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(*block));
        block->bmiHeader = bitmap;
        block->AvgTimePerFrame = input.avgTimePerFrame;
        block->dwBitRate = input.bitRate;
        block->dwBitErrorRate = input.bitErrorRate;
    } else {
        type->SetFormatType(&FORMAT_VideoInfo2);
        auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        if (!block) return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(*block));
        block->bmiHeader = bitmap;
        block->bmiHeader.biXPelsPerMeter = block->bmiHeader.biYPelsPerMeter = 0;
        block->dwPictAspectRatioX = m_input.aspectX;
        block->dwPictAspectRatioY = m_input.aspectY;
        block->dwControlFlags = OutputControlFlags(format);
        block->dwInterlaceFlags = OutputInterlaceFlags();
        block->AvgTimePerFrame = input.avgTimePerFrame;
        block->dwBitRate = input.bitRate;
        block->dwBitErrorRate = input.bitErrorRate;
    }
    HRESULT hr = CompleteFormatBlock(type);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMjpgDecFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    // One frame in the output type's layout, whatever downstream states in
    // biSizeImage: less than a frame (0 is legal for BI_RGB) cannot hold it,
    // and more would only make the allocator commit memory nobody writes.
    const uint64_t size = OutputFrameBytes();
    if (size > LONG_MAX) return E_FAIL;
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

HRESULT CMjpgDecFilter::StartStreaming() {
    HRESULT hr = CTransformFilter::StartStreaming();
    if (FAILED(hr)) return hr;
    // Without an instance every frame fails to decode; streaming goes on.
    EnsureDecoder();
    return S_OK;
}

HRESULT CMjpgDecFilter::EnsureDecoder() {
    // The new instance is made before the old one goes, so that the two never
    // share an address and nothing can mistake one for the other.
    JpegDecoder* decoder = nullptr;
    const bool created = JpegDecoderCreate(&decoder) == 1 && decoder;
    // A frame is decoded on as many cores as the machine has, up to the user's cap.
    if (created)
        JpegDecoderSetThreads(decoder, MjpgDecThreadCount(MjpgDecProcessorCount(), MjpgDecReadThreadCap()));
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = created ? decoder : nullptr;
    return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMjpgDecFilter::StopStreaming() {
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
    delete[] m_pScratch;
    m_pScratch = nullptr;
    m_nScratchSize = 0;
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

    // The image's own size first, before an output sample is taken: a frame of
    // any size other than the one set is not delivered, nor is one whose
    // headers cannot be read or that fails to decode. Upstream hears S_OK all
    // the same: S_FALSE would tell a source to send nothing more until a flush
    // or a stop, and one damaged frame would end the stream behind a splitter
    // that keeps to that; the next sample is decoded as if nothing happened.
    const int32_t width = static_cast<int32_t>(m_input.width);
    const int32_t height = static_cast<int32_t>(m_input.height);
    SampleImages images;
    if (!FindSampleImages(data, length, width, height, m_pDecoder, &images)) return S_OK;

    // The first frame of two fields shows the stream is interlaced.
    if (images.count == 2 && !m_bInterlaced) {
        m_bInterlaced = true;
        m_bField1First = images.topFirst;
    }
    hr = DeliverFrame(images, static_cast<uint32_t>(width), static_cast<uint32_t>(height), ReadTiming(sample));
    return FAILED(hr) ? hr : S_OK;
}

bool CMjpgDecFilter::FindSampleImages(const BYTE* data, int32_t length, int32_t width, int32_t height,
                                      JpegDecoder* decoder, SampleImages* images) {
    *images = SampleImages{};
    int32_t imageWidth = 0, imageHeight = 0;
    if (JpegReadFrameSize(length, data, &imageWidth, &imageHeight, decoder) != 0 || imageWidth != width)
        return false;
    if (imageHeight == height) {
        images->data[0] = data;
        images->length[0] = length;
        images->count = 1;
        return true;
    }
    // Capture cards and camcorders store an interlaced frame as its two fields, one JPEG image
    // each, one after the other in the sample.
    if (height % 2 != 0 || imageHeight != height / 2) return false;
    int32_t firstLength = 0, polarity = -1;
    if (JpegFindImageEnd(length, data, &firstLength, &polarity) != 0 || firstLength >= length) return false;
    const BYTE* second = data + firstLength;
    const int32_t secondLength = length - firstLength;
    if (JpegReadFrameSize(secondLength, second, &imageWidth, &imageHeight, decoder) != 0 ||
        imageWidth != width || imageHeight != height / 2)
        return false;
    // A polarity other than 0 makes the first image the bottom field.
    const int32_t top = polarity > 0 ? 1 : 0;
    images->topFirst = top == 0;
    images->data[top] = data;
    images->length[top] = firstLength;
    images->data[1 - top] = second;
    images->length[1 - top] = secondLength;
    images->count = 2;
    return true;
}

uint64_t CMjpgDecFilter::OutputFrameBytes() {
    const CMediaType& current = m_pOutput->CurrentMediaType();
    VideoPlacement placement;
    if (GetPlacement(&current, m_input.width, m_input.height, &placement)) return placement.Bytes();
    MjpgDecOutput format = MjpgDecOutput::Rgb24;
    OutputFormatOfSubtype(current.subtype, &format);
    return OutputImageSize(format, m_input.width, m_input.height);
}

CMjpgDecFilter::SampleTiming CMjpgDecFilter::ReadTiming(IMediaSample* sample) {
    SampleTiming timing;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    // VFW_S_NO_STOP_TIME: a start time alone.
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) {
        timing.hasStart = true;
        timing.hasStop = hr == S_OK;
        timing.start = start;
        timing.stop = stop;
    }
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
        timing.hasMediaTime = true;
        timing.mediaStart = mediaStart;
        timing.mediaStop = mediaStop;
    }
    timing.syncPoint = sample->IsSyncPoint() == S_OK;
    timing.preroll = sample->IsPreroll() == S_OK;
    timing.discontinuity = sample->IsDiscontinuity() == S_OK;
    return timing;
}

void CMjpgDecFilter::ApplyTiming(const SampleTiming& timing, IMediaSample* sample) {
    REFERENCE_TIME start = timing.start, stop = timing.stop;
    // Null pointers clear the times: a buffer may come back from the allocator with the last
    // frame's.
    sample->SetTime(timing.hasStart ? &start : nullptr, timing.hasStop ? &stop : nullptr);
    LONGLONG mediaStart = timing.mediaStart, mediaStop = timing.mediaStop;
    if (timing.hasMediaTime) sample->SetMediaTime(&mediaStart, &mediaStop);
    else sample->SetMediaTime(nullptr, nullptr);
    sample->SetSyncPoint(timing.syncPoint ? TRUE : FALSE);
    sample->SetPreroll(timing.preroll ? TRUE : FALSE);
    sample->SetDiscontinuity(timing.discontinuity ? TRUE : FALSE);
}

HRESULT CMjpgDecFilter::DeliverFrame(const SampleImages& images, uint32_t width, uint32_t height,
                                     const SampleTiming& timing) {
    CAutoLock lock(&m_csFrame);
    IMediaSample* out = nullptr;
    VideoPlacement placement;
    BYTE* target = nullptr;
    HRESULT hr = TakeOutputSample(width, height, &out, &placement, &target);
    if (hr == S_OK) hr = DecodeInto(images, width, height, placement, target);
    if (hr == S_OK) hr = FinishAndDeliver(out, images, width, height, placement, target, timing);
    if (out) out->Release();
    return hr;
}

HRESULT CMjpgDecFilter::TakeOutputSample(uint32_t width, uint32_t height, IMediaSample** out,
                                         VideoPlacement* placement, BYTE** target) {
    HRESULT hr = UpdateOutputFormat(width, height);
    if (FAILED(hr)) return hr;
    hr = UpdateInterlacing();
    if (FAILED(hr)) return hr;
    hr = EnsureOutputBuffers(OutputFrameBytes());
    if (FAILED(hr)) return hr;

    hr = m_pOutput->GetDeliveryBuffer(out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    IMediaSample* sample = *out;
    hr = sample->GetPointer(target);
    if (FAILED(hr)) return hr;
    // The new type travels with the first sample that is delivered.
    if (m_bAttachOutputType) {
        hr = sample->SetMediaType(&static_cast<CMjpgDecOutputPin*>(m_pOutput)->MutableMediaType());
        if (FAILED(hr)) return hr;
    }
    // A type downstream attaches to the sample (a renderer's surface with
    // wider rows, a picture placed inside it, another of the output layouts)
    // says how this and the following samples are laid out. One that cannot
    // hold the frame, or that the sample it came with cannot hold, is not
    // taken and nothing is written: the output type, and the buffers sized
    // for it, stay as they were for the next sample.
    AM_MEDIA_TYPE* downstreamType = nullptr;
    if (sample->GetMediaType(&downstreamType) == S_OK && downstreamType) {
        VideoPlacement attached;
        CMediaType type;
        if (!GetPlacement(downstreamType, width, height, &attached))
            hr = VFW_E_TYPE_NOT_ACCEPTED;
        else if (sample->GetSize() < 0 || static_cast<uint64_t>(sample->GetSize()) < attached.Bytes())
            hr = VFW_E_BUFFER_OVERFLOW;
        else
            hr = type.Set(*downstreamType);
        DeleteMediaType(downstreamType);
        if (FAILED(hr)) return hr;
        m_pOutput->SetMediaType(&type);
    }
    if (!GetPlacement(&m_pOutput->CurrentMediaType(), width, height, placement)) return VFW_E_TYPE_NOT_ACCEPTED;
    // A buffer that cannot hold the frame is not written at all.
    if (sample->GetSize() < 0 || static_cast<uint64_t>(sample->GetSize()) < placement->Bytes())
        return VFW_E_BUFFER_OVERFLOW;
    return S_OK;
}

namespace {

// Where row y of the picture (from its top) and, for NV12, chroma row y begin in the sample.
BYTE* PictureRow(const VideoPlacement& placement, BYTE* target, uint64_t y) {
    const uint64_t fromTop = placement.top + y;
    const uint64_t slot = placement.topDown ? fromTop : placement.rows - 1 - fromTop;
    return target + slot * placement.stride + OutputColumnBytes(placement.format, placement.left);
}

BYTE* ChromaRow(const VideoPlacement& placement, BYTE* target, uint64_t y) {
    return target + placement.stride * (placement.rows + placement.top / 2 + y) + placement.left;
}

} // namespace

HRESULT CMjpgDecFilter::DecodeInto(const SampleImages& images, uint32_t width, uint32_t height,
                                   const VideoPlacement& placement, BYTE* target) {
    const MjpgDecOutput format = placement.format;
    const int32_t fields = images.count;
    // Two fields go to every other row, each at twice the row step.
    if (placement.stride > static_cast<uint64_t>(INT32_MAX / fields)) return VFW_E_BUFFER_OVERFLOW;
    // NV12's chroma rows go where the sample's chroma plane has them. Under an interlaced type
    // the fields' chroma rows interleave as their luma rows do (each field's chroma is its own),
    // which leaves none over unless a field has an odd height; a progressive reader takes each
    // chroma row for two adjacent rows of the woven frame, one of each field, and gets them so.
    const bool woven = format == MjpgDecOutput::Nv12 && fields == 2 && !OutputTypeInterlaced();
    if (woven) return DecodeWovenNv12(images, width, height, placement, target);
    if (format == MjpgDecOutput::Nv12 && fields == 2 && height % 4 != 0)
        return DecodeNv12ByCopy(images, width, height, placement, target);
    // The decoder writes the picture top row first, straight into the sample, in the row order
    // the type gives (a bottom-up type's top row is its last in memory); two fields go to every
    // other row, the top field from the top row on, the bottom one from the row below it. The
    // input sample is never written: its allocator may be read-only or shared.
    BYTE* top = PictureRow(placement, target, 0);
    const int32_t step = static_cast<int32_t>(placement.topDown ? placement.stride : 0 - placement.stride);
    for (int32_t field = 0; field < fields; ++field) {
        BYTE* first = top + static_cast<int64_t>(field) * step;
        const int32_t rows = static_cast<int32_t>(height) / fields;
        const int32_t status =
            format == MjpgDecOutput::Nv12
                ? JpegDecodeFrameNv12(images.length[field], images.data[field], first,
                                      ChromaRow(placement, target, static_cast<uint64_t>(field)),
                                      static_cast<int32_t>(width), rows, step * fields, m_pDecoder)
                : JpegDecodeFrameRows(images.length[field], images.data[field], first, static_cast<int32_t>(width),
                                      rows, step * fields, OutputInfo(format).decoderFormat, m_pDecoder);
        if (status != 0) return S_FALSE;
    }
    return S_OK;
}

HRESULT CMjpgDecFilter::FinishAndDeliver(IMediaSample* out, const SampleImages& images, uint32_t width,
                                         uint32_t height, const VideoPlacement& placement, BYTE* target,
                                         const SampleTiming& timing) {
    const MjpgDecOutput format = placement.format;
    // The frame call never writes the bytes between rows: where the rows are the frame's own,
    // their padding is cleared here.
    const uint64_t stride = OutputStride(format, width);
    if (placement.stride == stride && placement.left == 0) {
        const size_t pixels = static_cast<size_t>(OutputRowBytes(format, width));
        for (uint32_t row = 0; row < height; ++row)
            std::memset(PictureRow(placement, target, row) + pixels, 0, static_cast<size_t>(stride) - pixels);
        if (format == MjpgDecOutput::Nv12) {
            const size_t pairs = static_cast<size_t>(Nv12ChromaRowBytes(width));
            for (uint32_t row = 0; row < (height + 1) / 2; ++row)
                std::memset(ChromaRow(placement, target, row) + pairs, 0, static_cast<size_t>(stride) - pairs);
        }
    }
    // Downstream reads exactly the length the sample states; the allocator
    // keeps whatever its previous user left.
    out->SetActualDataLength(static_cast<long>(placement.Bytes()));
    ApplyTiming(timing, out);
    // Under an interlaced type each sample says what it holds: a frame of two fields and which
    // is shown first, or a progressive frame to be shown woven.
    if (OutputTypeInterlaced()) {
        IMediaSample2* sample2 = nullptr;
        if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
            AM_SAMPLE2_PROPERTIES properties = {};
            if (SUCCEEDED(sample2->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties)))) {
                constexpr DWORD kInterleavedFrame = 0x0, kField1First = 0x4, kWeave = 0x8;
                properties.dwTypeSpecificFlags =
                    images.count == 2 ? kInterleavedFrame | (images.topFirst ? kField1First : 0) : kWeave;
                sample2->SetProperties(sizeof(properties), reinterpret_cast<const BYTE*>(&properties));
            }
            sample2->Release();
        }
    }
    const HRESULT hr = m_pOutput->Deliver(out);
    if (FAILED(hr)) return hr;
    m_bAttachOutputType = false;
    return S_OK;
}

HRESULT CMjpgDecFilter::DecodeNv12ByCopy(const SampleImages& images, uint32_t width, uint32_t height,
                                         const VideoPlacement& placement, BYTE* target) {
    const int32_t fields = images.count;
    const uint32_t fieldHeight = height / static_cast<uint32_t>(fields);
    const uint64_t stride = OutputStride(MjpgDecOutput::Nv12, width);
    if (!EnsureScratch(OutputImageSize(MjpgDecOutput::Nv12, width, fieldHeight))) return E_OUTOFMEMORY;
    const size_t pairs = static_cast<size_t>(Nv12ChromaRowBytes(width));
    const uint64_t chromaRows = (uint64_t{height} + 1) / 2;
    const BYTE* chroma = m_pScratch + stride * fieldHeight;
    for (int32_t field = 0; field < fields; ++field) {
        if (JpegDecodeFrameRows(images.length[field], images.data[field], m_pScratch,
                                static_cast<int32_t>(width), static_cast<int32_t>(fieldHeight),
                                static_cast<int32_t>(stride), JpegFormatNv12, m_pDecoder) != 0)
            return S_FALSE;
        for (uint64_t y = 0; y < fieldHeight; ++y) {
            const uint64_t row = placement.top + y * fields + field;
            std::memcpy(target + row * placement.stride + placement.left, m_pScratch + y * stride, width);
        }
        // A field's chroma rows take every other chroma row of the frame, as its luma rows do.
        // With an odd field height the fields hold one chroma row more than the frame.
        for (uint64_t y = 0; y < (fieldHeight + 1) / 2; ++y) {
            const uint64_t row = y * fields + field;
            if (row >= chromaRows) break;
            std::memcpy(target + placement.stride * (placement.rows + placement.top / 2 + row) +
                            placement.left,
                        chroma + y * stride, pairs);
        }
    }
    return S_OK;
}

bool CMjpgDecFilter::EnsureScratch(uint64_t bytes) {
    if (bytes <= m_nScratchSize) return true;
    delete[] m_pScratch;
    m_nScratchSize = 0;
    m_pScratch = bytes <= SIZE_MAX ? new (std::nothrow) BYTE[static_cast<size_t>(bytes)] : nullptr;
    if (!m_pScratch) return false;
    m_nScratchSize = static_cast<size_t>(bytes);
    return true;
}

HRESULT CMjpgDecFilter::DecodeWovenNv12(const SampleImages& images, uint32_t width, uint32_t height,
                                        const VideoPlacement& placement, BYTE* target) {
    // Each field as YUY2: its luma, and chroma for every one of its rows (averaged over pixel
    // pairs only), both fields one after the other in the scratch frame.
    const uint32_t fieldHeight = height / 2;
    const uint64_t stride = OutputStride(MjpgDecOutput::Yuy2, width);
    const uint64_t fieldBytes = stride * fieldHeight;
    if (!EnsureScratch(2 * fieldBytes)) return E_OUTOFMEMORY;
    for (int32_t field = 0; field < 2; ++field) {
        if (JpegDecodeFrameRows(images.length[field], images.data[field], m_pScratch + field * fieldBytes,
                                static_cast<int32_t>(width), static_cast<int32_t>(fieldHeight),
                                static_cast<int32_t>(stride), JpegFormatYuy2, m_pDecoder) != 0)
            return S_FALSE;
    }
    const uint64_t pairs = (uint64_t{width} + 1) / 2;
    for (uint64_t y = 0; y < fieldHeight; ++y) {
        const BYTE* rows[2] = {m_pScratch + y * stride, m_pScratch + fieldBytes + y * stride};
        // Frame rows 2y and 2y + 1 come from the top and the bottom field.
        for (int field = 0; field < 2; ++field) {
            BYTE* luma = target + (placement.top + 2 * y + field) * placement.stride + placement.left;
            const BYTE* from = rows[field];
            for (uint32_t x = 0; x < width; ++x) luma[x] = from[2 * x];
        }
        // Chroma row y covers frame rows 2y and 2y + 1: the mean of the two fields' row y.
        BYTE* chroma = target + placement.stride * (placement.rows + placement.top / 2 + y) + placement.left;
        for (uint64_t p = 0; p < pairs; ++p) {
            chroma[2 * p] = static_cast<BYTE>((rows[0][4 * p + 1] + rows[1][4 * p + 1] + 1) >> 1);
            chroma[2 * p + 1] = static_cast<BYTE>((rows[0][4 * p + 3] + rows[1][4 * p + 3] + 1) >> 1);
        }
    }
    return S_OK;
}

DWORD CMjpgDecFilter::OutputInterlaceFlags() const {
    if (!m_bInterlaced) return 0;
    // Every sample a frame of both fields, shown as the sample's flags say (woven or field by
    // field).
    return AMINTERLACE_IsInterlaced | (m_bField1First ? AMINTERLACE_Field1First : 0) |
           AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave;
}

bool CMjpgDecFilter::OutputTypeInterlaced() {
    const CMediaType& type = m_pOutput->CurrentMediaType();
    return type.formattype == FORMAT_VideoInfo2 && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER2) &&
           (reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->dwInterlaceFlags & AMINTERLACE_IsInterlaced);
}

HRESULT CMjpgDecFilter::UpdateInterlacing() {
    CMediaType& type = static_cast<CMjpgDecOutputPin*>(m_pOutput)->MutableMediaType();
    if (!m_bInterlaced || m_bInterlaceRefused || type.formattype != FORMAT_VideoInfo2 || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER2))
        return S_OK;
    auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
    if (block->dwInterlaceFlags & AMINTERLACE_IsInterlaced) return S_OK;
    const CMediaType agreed = type;
    block->dwInterlaceFlags = OutputInterlaceFlags();
    // Refused: the frames go on as progressive ones, which every reader can show.
    if (FAILED(OfferOutputType(agreed))) m_bInterlaceRefused = true;
    return S_OK;
}

HRESULT CMjpgDecFilter::OfferOutputType(const CMediaType& agreed) {
    CMediaType& type = static_cast<CMjpgDecOutputPin*>(m_pOutput)->MutableMediaType();
    IPin* downstream = m_pOutput->GetConnected();
    HRESULT hr = downstream ? downstream->ReceiveConnection(m_pOutput, &type) : VFW_E_NOT_CONNECTED;
    // A running peer that cannot reconnect (most filters other than video
    // renderers) may still take the new format on the next sample: it says so
    // through QueryAccept, and the type then travels with that sample.
    if (downstream && FAILED(hr) && downstream->QueryAccept(&type) == S_OK) {
        m_bAttachOutputType = true;
        hr = S_OK;
    }
    if (FAILED(hr)) type = agreed;
    return hr;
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
    uint32_t currentWidth, currentHeight, currentAspectX, currentAspectY;
    GetVideoGeometry(&type, &currentWidth, &currentHeight, &currentAspectX, &currentAspectY);

    // Any other frame size is renegotiated, narrower frames included: a type
    // that describes wider rows than the samples carry shears the picture.
    const bool changed = width != m_agreed.width || height != m_agreed.height;
    const bool sameAspect = (m_input.aspectX == currentAspectX || currentAspectX == 0) &&
                            (m_input.aspectY == currentAspectY || currentAspectY == 0);
    if (!changed && sameAspect) return S_OK;

    BITMAPINFOHEADER* bitmap = nullptr;
    const RECT frame = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* block = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
        block->rcSource = frame;
        block->rcTarget = frame;
        block->bmiHeader.biXPelsPerMeter = static_cast<LONG>(width * m_input.aspectY);
        block->bmiHeader.biYPelsPerMeter = static_cast<LONG>(height * m_input.aspectX);
        bitmap = &block->bmiHeader;
    } else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat &&
               type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
        block->rcSource = frame;
        block->rcTarget = frame;
        block->dwPictAspectRatioX = m_input.aspectX;
        block->dwPictAspectRatioY = m_input.aspectY;
        bitmap = &block->bmiHeader;
    } else {
        // Without a bitmap header the new frame cannot be described.
        return VFW_E_INVALIDMEDIATYPE;
    }
    if (!changed) return S_OK;

    // A top-down type stays top-down at the new size, in its own layout.
    MjpgDecOutput format = MjpgDecOutput::Rgb24;
    OutputFormatOfSubtype(type.subtype, &format);
    bitmap->biWidth = static_cast<LONG>(width);
    bitmap->biHeight = bitmap->biHeight < 0 ? -static_cast<LONG>(height) : static_cast<LONG>(height);
    bitmap->biSizeImage = static_cast<DWORD>(OutputImageSize(format, width, height));
    if (type.bFixedSizeSamples) type.SetSampleSize(bitmap->biSizeImage);

    HRESULT hr = OfferOutputType(agreed);
    if (FAILED(hr)) return hr;
    m_agreed.width = width;
    m_agreed.height = height;
    const LONG_PTR size = static_cast<LONG_PTR>((width & 0xFFFF) | ((height & 0xFFFF) << 16));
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
