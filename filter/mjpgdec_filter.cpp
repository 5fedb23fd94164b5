#include "filter/mjpgdec_filter.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include <amvideo.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "decoder/jpeg_decoder.h"

#include "filter/filter_settings.h"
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
    : CTransformFilter(nullptr, outer, CLSID_MjpgDecFilter), m_settings(ReadSettings()) {
    m_statistics.size = sizeof(m_statistics);
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    m_nTickFrequency = frequency.QuadPart;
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
    ForgetLastGood();
}

HRESULT STDMETHODCALLTYPE CMjpgDecFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMjpgdecSettings) return GetInterface(static_cast<IMjpgdecSettings*>(this), ppv);
    if (riid == IID_IMjpgdecStatistics) return GetInterface(static_cast<IMjpgdecStatistics*>(this), ppv);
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

// ---- Settings ----------------------------------------------------------------------------

static_assert(MJPGDEC_LAYOUT_RGB24 == OutputLayoutBit(MjpgDecOutput::Rgb24) &&
                  MJPGDEC_LAYOUT_RGB32 == OutputLayoutBit(MjpgDecOutput::Rgb32) &&
                  MJPGDEC_LAYOUT_YUY2 == OutputLayoutBit(MjpgDecOutput::Yuy2) &&
                  MJPGDEC_LAYOUT_NV12 == OutputLayoutBit(MjpgDecOutput::Nv12),
              "the interface's layout bits are the layouts' own");
static_assert(int32_t{JpegVideoRangeLimited} == int32_t{MJPGDEC_RANGE_LIMITED} &&
                  int32_t{JpegVideoRangeFull} == int32_t{MJPGDEC_RANGE_FULL} &&
                  int32_t{JpegVideoMatrixBt601} == int32_t{MJPGDEC_MATRIX_BT601} &&
                  int32_t{JpegVideoMatrixBt709} == int32_t{MJPGDEC_MATRIX_BT709},
              "the decoder's range and matrix values are the interface's");

MjpgDecSettings CMjpgDecFilter::CurrentSettings() {
    CAutoLock lock(&m_csSettings);
    return m_settings;
}

DWORD CMjpgDecFilter::AcceptedLayouts() {
    CAutoLock lock(&m_csSettings);
    return m_bLinked ? m_link.layouts : m_settings.layouts;
}

HRESULT CMjpgDecFilter::GetSetting(MjpgDecSetting setting, DWORD* value) {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_csSettings);
    *value = SettingField(&m_settings, setting);
    return S_OK;
}

HRESULT CMjpgDecFilter::SetSetting(MjpgDecSetting setting, DWORD value) {
    if (!IsValidSetting(setting, value)) return E_INVALIDARG;
    CAutoLock lock(&m_csSettings);
    SettingField(&m_settings, setting) = value;
    // The filter goes by the value either way; S_FALSE tells the caller it will not outlive it.
    return WriteSetting(setting, value) ? S_OK : S_FALSE;
}

HRESULT CMjpgDecFilter::GetThreads(DWORD* cap) { return GetSetting(MjpgDecSetting::Threads, cap); }
HRESULT CMjpgDecFilter::SetThreads(DWORD cap) { return SetSetting(MjpgDecSetting::Threads, cap); }
HRESULT CMjpgDecFilter::GetOutputLayouts(DWORD* layouts) {
    return GetSetting(MjpgDecSetting::Layouts, layouts);
}
HRESULT CMjpgDecFilter::SetOutputLayouts(DWORD layouts) {
    return SetSetting(MjpgDecSetting::Layouts, layouts);
}
HRESULT CMjpgDecFilter::GetOutputOrder(DWORD* order) { return GetSetting(MjpgDecSetting::Order, order); }
HRESULT CMjpgDecFilter::SetOutputOrder(DWORD order) { return SetSetting(MjpgDecSetting::Order, order); }
HRESULT CMjpgDecFilter::GetDamagedFramePolicy(DWORD* policy) {
    return GetSetting(MjpgDecSetting::Policy, policy);
}
HRESULT CMjpgDecFilter::SetDamagedFramePolicy(DWORD policy) {
    return SetSetting(MjpgDecSetting::Policy, policy);
}
HRESULT CMjpgDecFilter::GetVideoRange(DWORD* range) { return GetSetting(MjpgDecSetting::Range, range); }
HRESULT CMjpgDecFilter::SetVideoRange(DWORD range) { return SetSetting(MjpgDecSetting::Range, range); }
HRESULT CMjpgDecFilter::GetVideoMatrix(DWORD* matrix) { return GetSetting(MjpgDecSetting::Matrix, matrix); }
HRESULT CMjpgDecFilter::SetVideoMatrix(DWORD matrix) { return SetSetting(MjpgDecSetting::Matrix, matrix); }
HRESULT CMjpgDecFilter::GetScale(DWORD* scale) { return GetSetting(MjpgDecSetting::Scale, scale); }
HRESULT CMjpgDecFilter::SetScale(DWORD scale) { return SetSetting(MjpgDecSetting::Scale, scale); }

// ---- Statistics --------------------------------------------------------------------------

HRESULT CMjpgDecFilter::GetStatistics(MjpgdecStatistics* statistics) {
    if (!statistics) return E_POINTER;
    if (statistics->size < sizeof(MjpgdecStatistics)) return E_INVALIDARG;
    CAutoLock lock(&m_csStatistics);
    *statistics = m_statistics;
    statistics->size = sizeof(MjpgdecStatistics);
    uint64_t sum = 0;
    uint32_t worst = 0;
    for (int32_t i = 0; i < m_nTimed; ++i) {
        sum += m_decodeMicroseconds[i];
        worst = std::max(worst, m_decodeMicroseconds[i]);
    }
    statistics->meanDecodeMicroseconds =
        m_nTimed ? static_cast<DWORD>(sum / static_cast<uint64_t>(m_nTimed)) : 0;
    statistics->worstDecodeMicroseconds = worst;
    return S_OK;
}

HRESULT CMjpgDecFilter::ResetStatistics() {
    CAutoLock lock(&m_csStatistics);
    // What the filter is now stays: only the counts start again.
    const DWORD threads = m_statistics.threadsInUse;
    const GUID subtype = m_statistics.connectedSubtype;
    m_statistics = {};
    m_statistics.size = sizeof(m_statistics);
    m_statistics.threadsInUse = threads;
    m_statistics.connectedSubtype = subtype;
    m_nTimed = 0;
    m_nNextTimed = 0;
    m_diagnosedFrames = 0;
    return S_OK;
}

void CMjpgDecFilter::CountRefused(HRESULT reason) {
    CAutoLock lock(&m_csStatistics);
    ++m_statistics.framesRefused;
    m_statistics.lastFailure = reason;
}

void CMjpgDecFilter::ReportDiagnostics() {
    const ULONGLONG now = GetTickCount64();
    // Only the frame pipeline keeps the tick: within the second no lock is needed to know that
    // there is nothing to say.
    if (now - m_lastDiagnosticTick < 1000) return;
    MjpgdecStatistics counts;
    {
        CAutoLock lock(&m_csStatistics);
        if (m_statistics.framesReceived == m_diagnosedFrames) return;
        m_lastDiagnosticTick = now;
        m_diagnosedFrames = m_statistics.framesReceived;
        counts = m_statistics;
    }
    wchar_t line[256];
    std::swprintf(
        line, sizeof(line) / sizeof(line[0]),
        L"mjpgdec: %lld received, %lld delivered, %lld concealed, %lld dropped, %lld repeated, "
        L"%lld refused (last 0x%08lX), %lu threads\n",
        static_cast<long long>(counts.framesReceived), static_cast<long long>(counts.framesDelivered),
        static_cast<long long>(counts.framesConcealed), static_cast<long long>(counts.framesDropped),
        static_cast<long long>(counts.framesRepeated), static_cast<long long>(counts.framesRefused),
        static_cast<unsigned long>(counts.lastFailure), static_cast<unsigned long>(counts.threadsInUse));
    OutputDebugStringW(line);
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
        {
            // A connection being made takes the settings its types were offered with.
            CAutoLock lock(&m_csSettings);
            if (!m_bLinked) m_link = m_settings;
        }
        CAutoLock lock(&m_csStatistics);
        m_statistics.connectedSubtype = type ? type->subtype : GUID_NULL;
    }
    return CTransformFilter::SetMediaType(direction, type);
}

HRESULT CMjpgDecFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) {
    if (direction == PINDIR_OUTPUT) {
        CAutoLock lock(&m_csSettings);
        m_bLinked = true;
    }
    return CTransformFilter::CompleteConnect(direction, receivePin);
}

HRESULT CMjpgDecFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_OUTPUT) {
        {
            CAutoLock lock(&m_csSettings);
            m_bLinked = false;
        }
        CAutoLock lock(&m_csStatistics);
        m_statistics.connectedSubtype = GUID_NULL;
    }
    return CTransformFilter::BreakConnect(direction);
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

int32_t CMjpgDecFilter::OfferedOutputs(DWORD layouts, DWORD order,
                                       MjpgDecOutput offered[kMjpgDecOutputCount]) {
    // By default RGB24 first, as ever, so that every graph that connected before connects the
    // same way, then the YUV layouts a renderer shows without converting, then RGB32. YUV first
    // for graphs that would rather not convert at all.
    constexpr MjpgDecOutput kRgbFirst[kMjpgDecOutputCount] = {MjpgDecOutput::Rgb24, MjpgDecOutput::Nv12,
                                                              MjpgDecOutput::Yuy2, MjpgDecOutput::Rgb32};
    constexpr MjpgDecOutput kYuvFirst[kMjpgDecOutputCount] = {MjpgDecOutput::Nv12, MjpgDecOutput::Yuy2,
                                                              MjpgDecOutput::Rgb24, MjpgDecOutput::Rgb32};
    const MjpgDecOutput* all = order == MJPGDEC_ORDER_YUV_FIRST ? kYuvFirst : kRgbFirst;
    int32_t count = 0;
    for (int32_t i = 0; i < kMjpgDecOutputCount; ++i)
        if (layouts & OutputLayoutBit(all[i])) offered[count++] = all[i];
    return count;
}

DWORD CMjpgDecFilter::OutputControlFlags(MjpgDecOutput format, DWORD range, DWORD matrix) {
    // The colour description of the extended format, above the control flags' own byte. The
    // RGB layouts are full-range RGB made with JPEG's own BT.601 matrix; the YUV layouts hold
    // the range and matrix the decoder was set to, with chroma averaged over the pixels it
    // covers (centred both ways).
    constexpr DWORD kChromaShift = 8, kRangeShift = 12, kMatrixShift = 15;
    constexpr DWORD kChromaCentred = 1; // chroma planes aligned, neither direction cosited
    constexpr DWORD kRangeFull = 1, kRangeVideo = 2;
    constexpr DWORD kMatrixBt709 = 1, kMatrixBt601 = 2;
    const bool yuv = OutputInfo(format).topDownOnly;
    const DWORD nominalRange = yuv && range == MJPGDEC_RANGE_LIMITED ? kRangeVideo : kRangeFull;
    const DWORD transferMatrix = yuv && matrix == MJPGDEC_MATRIX_BT709 ? kMatrixBt709 : kMatrixBt601;
    return AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT | (yuv ? kChromaCentred << kChromaShift : 0) |
           nominalRange << kRangeShift | transferMatrix << kMatrixShift;
}

HRESULT CMjpgDecFilter::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    MjpgDecSettings settings;
    {
        CAutoLock lock(&m_csSettings);
        settings = m_bLinked ? m_link : m_settings;
    }
    MjpgDecOutput offered[kMjpgDecOutputCount];
    const int count = OfferedOutputs(settings.layouts, settings.order, offered);
    // The DVD navigator is offered only the VIDEOINFOHEADER2 layout.
    const bool dvd = UpstreamIsDvdNavigator();
    const int slots = dvd ? count : 2 * count;
    if (position >= slots) return VFW_S_NO_MORE_ITEMS;
    const bool videoInfo = !dvd && position % 2 != 0;
    const MjpgDecOutput format = offered[dvd ? position : position / 2];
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
        block->dwControlFlags = OutputControlFlags(format, settings.range, settings.matrix);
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
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = created ? decoder : nullptr;
    // The machine's processors, once a stream: asking for them on every frame costs a system
    // call each time, and they do not change while it runs.
    m_nProcessors = MjpgDecProcessorCount();
    // The new instance takes the thread count, and the statistics report it, whatever it is.
    m_nThreads = -1;
    if (created) {
        // The YUV samples are what the output type's colour description says they are.
        MjpgDecSettings link;
        {
            CAutoLock lock(&m_csSettings);
            link = m_bLinked ? m_link : MjpgDecSettings{};
        }
        JpegDecoderSetVideoColour(decoder, static_cast<int32_t>(link.range),
                                  static_cast<int32_t>(link.matrix));
    }
    ApplyThreads();
    return created ? S_OK : E_OUTOFMEMORY;
}

void CMjpgDecFilter::ApplyThreads() { ApplyThreads(CurrentSettings().threads); }

void CMjpgDecFilter::ApplyThreads(DWORD cap) {
    // A frame is decoded on as many cores as the machine has, up to the user's cap.
    const int32_t threads = m_pDecoder ? MjpgDecThreadCount(m_nProcessors, cap) : 0;
    // Called for every frame: the instance and the statistics hear only of a change.
    if (threads == m_nThreads) return;
    if (m_pDecoder) JpegDecoderSetThreads(m_pDecoder, threads);
    m_nThreads = threads;
    CAutoLock lock(&m_csStatistics);
    m_statistics.threadsInUse = static_cast<DWORD>(threads);
}

HRESULT CMjpgDecFilter::StopStreaming() {
    if (m_pDecoder) JpegDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
    ApplyThreads();
    delete[] m_pScratch;
    m_pScratch = nullptr;
    m_nScratchSize = 0;
    // A frame of the last run is not shown again in the next: a stop ends the stream.
    ForgetLastGood();
    m_bGapPending = false;
    return CTransformFilter::StopStreaming();
}

HRESULT CMjpgDecFilter::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_csFrame);

    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
    {
        CAutoLock lock(&m_csStatistics);
        ++m_statistics.framesReceived;
    }
    const HRESULT hr = ReceiveFrame(sample);
    ReportDiagnostics();
    return hr;
}

HRESULT CMjpgDecFilter::ReceiveFrame(IMediaSample* sample) {
    AM_MEDIA_TYPE* newType = nullptr;
    if (sample->GetMediaType(&newType) == S_OK && newType) {
        // The input pin checked the type (and recorded its frame) already.
        CMediaType type;
        if (SUCCEEDED(type.Set(*newType))) m_pInput->SetMediaType(&type);
        DeleteMediaType(newType);
        EnsureDecoder();
    }
    // The settings of this frame, read once: a new cap or policy takes effect from it.
    const MjpgDecSettings settings = CurrentSettings();
    ApplyThreads(settings.threads);

    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) {
        CountRefused(hr);
        return hr;
    }
    const long length = sample->GetActualDataLength();
    if (length <= 0) {
        CountRefused(VFW_E_INVALID_FILE_FORMAT);
        return S_OK;
    }

    // The image's own size first, before an output sample is taken: a frame of
    // any size other than the one set is not delivered, nor is one whose
    // headers cannot be read or that fails to decode. Upstream hears S_OK all
    // the same: S_FALSE would tell a source to send nothing more until a flush
    // or a stop, and one damaged frame would end the stream behind a splitter
    // that keeps to that; the next sample is decoded as if nothing happened.
    const int32_t width = static_cast<int32_t>(m_input.width);
    const int32_t height = static_cast<int32_t>(m_input.height);
    SampleImages images;
    if (!FindSampleImages(data, length, width, height, m_pDecoder, &images)) {
        // Told apart for whoever reads the statistics: an image of another size, or none at all.
        int32_t imageWidth = 0, imageHeight = 0;
        const bool sized = JpegReadFrameSize(length, data, &imageWidth, &imageHeight, m_pDecoder) == 0;
        CountRefused(sized ? VFW_E_TYPE_NOT_ACCEPTED : VFW_E_INVALID_FILE_FORMAT);
        return S_OK;
    }

    // The first frame of two fields shows the stream is interlaced.
    if (images.count == 2 && !m_bInterlaced) {
        m_bInterlaced = true;
        m_bField1First = images.topFirst;
    }
    hr = DeliverFrame(images, static_cast<uint32_t>(width), static_cast<uint32_t>(height), ReadTiming(sample),
                      settings.policy);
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
                                     const SampleTiming& timing, DWORD policy) {
    CAutoLock lock(&m_csFrame);
    // A copy of the last good frame exists only while the policy is repeat.
    if (policy != MJPGDEC_POLICY_REPEAT) ForgetLastGood();
    IMediaSample* out = nullptr;
    VideoPlacement placement;
    BYTE* target = nullptr;
    HRESULT hr = TakeOutputSample(width, height, &out, &placement, &target);
    if (hr == S_OK) {
        m_bFrameDamaged = false;
        LARGE_INTEGER started, ended;
        QueryPerformanceCounter(&started);
        hr = DecodeInto(images, width, height, placement, target);
        QueryPerformanceCounter(&ended);
        if (hr == S_OK) {
            const uint64_t ticks = static_cast<uint64_t>(ended.QuadPart - started.QuadPart);
            const uint64_t micros =
                m_nTickFrequency > 0 ? ticks * 1000000 / static_cast<uint64_t>(m_nTickFrequency) : 0;
            CAutoLock statistics(&m_csStatistics);
            m_decodeMicroseconds[m_nNextTimed] =
                static_cast<uint32_t>(std::min<uint64_t>(micros, UINT32_MAX));
            m_nNextTimed = (m_nNextTimed + 1) % kMjpgDecTimedFrames;
            m_nTimed = std::min(m_nTimed + 1, kMjpgDecTimedFrames);
        } else if (hr == S_FALSE) {
            CountRefused(E_FAIL);
        }
    }
    if (hr == S_OK) {
        SampleTiming delivered = timing;
        // A frame missing before this one is a gap in the stream downstream must hear of.
        delivered.discontinuity = timing.discontinuity || m_bGapPending;
        FrameKind kind = FrameKind::Good;
        if (m_bFrameDamaged) {
            kind = FrameKind::Concealed;
            if (policy == MJPGDEC_POLICY_REPEAT) {
                // The last good frame in the damaged one's place, with its times; only where it lay
                // in a sample as this one does (no change of size or layout since).
                const bool same = m_bHaveLastGood && m_lastGoodPlacement.format == placement.format &&
                                  m_lastGoodPlacement.stride == placement.stride &&
                                  m_lastGoodPlacement.rows == placement.rows &&
                                  m_lastGoodPlacement.topDown == placement.topDown &&
                                  m_lastGoodPlacement.left == placement.left &&
                                  m_lastGoodPlacement.top == placement.top &&
                                  m_nLastGoodSize == placement.Bytes();
                if (same) {
                    std::memcpy(target, m_pLastGood, m_nLastGoodSize);
                    kind = FrameKind::Repeated;
                } else {
                    kind = FrameKind::Dropped;
                }
            } else if (policy == MJPGDEC_POLICY_DROP) {
                kind = FrameKind::Dropped;
            }
        }
        if (kind == FrameKind::Dropped) {
            m_bGapPending = true;
            CAutoLock statistics(&m_csStatistics);
            ++m_statistics.framesDropped;
        } else {
            hr = FinishAndDeliver(out, images, width, height, placement, target, delivered,
                                  kind == FrameKind::Good && policy == MJPGDEC_POLICY_REPEAT);
            if (hr == S_OK) {
                m_bGapPending = false;
                CAutoLock statistics(&m_csStatistics);
                ++m_statistics.framesDelivered;
                if (kind == FrameKind::Concealed) ++m_statistics.framesConcealed;
                if (kind == FrameKind::Repeated) ++m_statistics.framesRepeated;
            }
        }
    }
    if (out) out->Release();
    return hr;
}

void CMjpgDecFilter::TakeFrameReport() {
    JpegFrameReport report = {};
    if (JpegDecoderGetFrameReport(m_pDecoder, &report) == 0 && report.concealed) m_bFrameDamaged = true;
}

void CMjpgDecFilter::ForgetLastGood() {
    delete[] m_pLastGood;
    m_pLastGood = nullptr;
    m_nLastGoodSize = 0;
    m_bHaveLastGood = false;
}

bool CMjpgDecFilter::KeepLastGood(const VideoPlacement& placement, const BYTE* target) {
    const uint64_t bytes = placement.Bytes();
    if (bytes > SIZE_MAX) return false;
    if (m_nLastGoodSize != bytes) {
        ForgetLastGood();
        m_pLastGood = new (std::nothrow) BYTE[static_cast<size_t>(bytes)];
        if (!m_pLastGood) return false;
        m_nLastGoodSize = static_cast<size_t>(bytes);
    }
    std::memcpy(m_pLastGood, target, m_nLastGoodSize);
    m_lastGoodPlacement = placement;
    m_bHaveLastGood = true;
    return true;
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
        TakeFrameReport();
    }
    return S_OK;
}

HRESULT CMjpgDecFilter::FinishAndDeliver(IMediaSample* out, const SampleImages& images, uint32_t width,
                                         uint32_t height, const VideoPlacement& placement, BYTE* target,
                                         const SampleTiming& timing, bool keepCopy) {
    const MjpgDecOutput format = placement.format;
    // The frame call never writes the bytes between rows: where the rows are the frame's own,
    // their padding is cleared here.
    // Rows that fill their stride (most widths) have none, and no row is visited.
    const uint64_t stride = OutputStride(format, width);
    if (placement.stride == stride && placement.left == 0) {
        const size_t pixels = static_cast<size_t>(OutputRowBytes(format, width));
        if (pixels < stride)
            for (uint32_t row = 0; row < height; ++row)
                std::memset(PictureRow(placement, target, row) + pixels, 0, static_cast<size_t>(stride) - pixels);
        const size_t pairs = static_cast<size_t>(Nv12ChromaRowBytes(width));
        if (format == MjpgDecOutput::Nv12 && pairs < stride) {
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
    // The copy is taken before downstream sees the buffer: a filter there may write into it.
    if (keepCopy && !KeepLastGood(placement, target)) ForgetLastGood();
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
        TakeFrameReport();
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
        TakeFrameReport();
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
    uint32_t currentWidth = 0, currentHeight = 0, currentAspectX = 0, currentAspectY = 0;
    GetVideoGeometry(&type, &currentWidth, &currentHeight, &currentAspectX, &currentAspectY);

    // Any other frame size is renegotiated, narrower frames included: a type
    // that describes wider rows than the samples carry shears the picture.
    const bool changed = width != m_agreed.width || height != m_agreed.height;
    const bool sameAspect = (m_input.aspectX == currentAspectX || currentAspectX == 0) &&
                            (m_input.aspectY == currentAspectY || currentAspectY == 0);
    if (!changed && sameAspect) return S_OK;
    // Kept to be put back when downstream refuses the new frame: the pin's
    // type must stay the one downstream agreed to, or the next frame would go
    // out in a format downstream never took. Copied only here, off the path
    // of every frame whose type stays (a copy allocates its format block).
    const CMediaType agreed = type;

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
