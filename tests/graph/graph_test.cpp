// The registered module in the platform's filter graph manager: a Motion-JPEG
// push source of ours, the decoder found by intelligent connect, the platform's
// Sample Grabber (RGB24, or another of the decoder's layouts) and Null Renderer,
// run with no reference clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/graph/graph_support.h"
#include "tests/support/bottom_up_frame.h"
#include "tests/support/layout_frame.h"
#include "tests/support/pattern_jpeg.h"
#include "tests/support/test_files.h"
#include "tools/mjpgplay/graph_parts.h"
#include "tools/mjpgplay/mjpg_source.h"

namespace {

// Keeps a copy of every sample's actual data as it passes the grabber.
class FrameCollector : public StackGrabberCallback {
  public:
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        std::vector<uint8_t> bytes;
        const long length = sample->GetActualDataLength();
        if (SUCCEEDED(sample->GetPointer(&data)) && length > 0) bytes.assign(data, data + length);
        LONG typeWidth = 0;
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type) {
            BITMAPINFOHEADER bitmap = {};
            if (VideoBitmapOf(type, &bitmap)) typeWidth = bitmap.biWidth;
            CoTaskMemFree(type->pbFormat);
            if (type->pUnk) type->pUnk->Release();
            CoTaskMemFree(type);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.push_back(std::move(bytes));
        m_typeWidths.push_back(typeWidth);
        return S_OK;
    }

    std::vector<std::vector<uint8_t>> Frames() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    // The width of the type each sample carried, 0 for none.
    std::vector<LONG> TypeWidths() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_typeWidths;
    }

  private:
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<LONG> m_typeWidths;
};

MjpgSample Media(std::vector<uint8_t> jpeg) {
    MjpgSample sample;
    sample.jpeg = std::move(jpeg);
    return sample;
}

struct Played {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<HRESULT> results; // the decoder's answer to each sample
    long completion = 0;          // the event that ended the wait
    CLSID decoder = GUID_NULL;    // the filter intelligent connect put after the source
    std::vector<LONG> typeWidths; // the width of the type each frame carried, 0 for none
    GUID subtype = GUID_NULL;     // the type the grabber connected with
    BITMAPINFOHEADER bitmap = {};
};

class DecoderGraph : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_module = LoadAndRegisterFilter();
        ASSERT_NE(s_module, nullptr);
    }
    static void TearDownTestSuite() {
        if (s_module) FreeLibrary(s_module);
        s_module = nullptr;
    }

    // Source -> (intelligent connect) -> grabber -> Null Renderer, run to the end.
    static void Play(const CMediaType& type, std::vector<MjpgSample> samples, Played* played,
                     const GUID& subtype = MEDIASUBTYPE_RGB24, const GUID& formatType = GUID_NULL) {
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        IBaseFilter* grabberFilter = nullptr;
        ASSERT_EQ(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&grabberFilter)),
                  S_OK);
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&renderer)),
                  S_OK);
        ISampleGrabber* grabber = nullptr;
        ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)),
                  S_OK);
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = subtype;
        wanted.formattype = formatType;
        ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
        FrameCollector collector;
        ASSERT_EQ(grabber->SetCallback(&collector, 0), S_OK);

        MjpgSourceFilter* source = MjpgSourceFilter::Create(type, std::move(samples));
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter, L"grabber"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer, L"null renderer"), S_OK);
        IPin* grabberInput = FirstPin(grabberFilter, PINDIR_INPUT);
        IPin* grabberOutput = FirstPin(grabberFilter, PINDIR_OUTPUT);
        IPin* rendererInput = FirstPin(renderer, PINDIR_INPUT);
        ASSERT_TRUE(grabberInput && grabberOutput && rendererInput);
        // The graph manager has to find a filter that turns MJPG into the grabber's type.
        ASSERT_EQ(graph->Connect(source->Pin(), grabberInput), S_OK);
        ASSERT_EQ(graph->ConnectDirect(grabberOutput, rendererInput, nullptr), S_OK);
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
        played->subtype = connected.subtype;
        VideoBitmapOf(&connected, &played->bitmap);
        CoTaskMemFree(connected.pbFormat);
        if (connected.pUnk) connected.pUnk->Release();

        IPin* decoderOutput = nullptr;
        ASSERT_EQ(grabberInput->ConnectedTo(&decoderOutput), S_OK);
        PIN_INFO info = {};
        ASSERT_EQ(decoderOutput->QueryPinInfo(&info), S_OK);
        info.pFilter->GetClassID(&played->decoder);
        info.pFilter->Release();
        decoderOutput->Release();

        IMediaFilter* graphFilter = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&graphFilter)), S_OK);
        EXPECT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
        graphFilter->Release();
        IMediaControl* control = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        IMediaEvent* events = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        EXPECT_EQ(events->WaitForCompletion(60000, &played->completion), S_OK);
        EXPECT_TRUE(source->WaitUntilDone(10000));
        EXPECT_EQ(control->Stop(), S_OK);
        played->results = source->ReceiveResults();
        played->frames = collector.Frames();
        played->typeWidths = collector.TypeWidths();

        events->Release();
        control->Release();
        grabber->SetCallback(nullptr, 0);
        grabber->Release();
        grabberInput->Release();
        grabberOutput->Release();
        rendererInput->Release();
        renderer->Release();
        grabberFilter->Release();
        EXPECT_EQ(graph->Release(), 0u);
        source->Release();
    }

    static HMODULE s_module;
};

HMODULE DecoderGraph::s_module = nullptr;

constexpr int kWidth = 322; // rows with padding
constexpr int kHeight = 240;

TEST_F(DecoderGraph, EveryFrameOfAClipArrivesBottomUpAsTheDecoderMadeIt) {
    std::vector<MjpgSample> samples;
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 8; ++i) {
        MjpgSample sample = Media(PatternJpeg(kWidth, kHeight, i));
        expected.push_back(BottomUpFrame(sample.jpeg, kWidth, kHeight));
        samples.push_back(std::move(sample));
    }
    Played played;
    Play(MjpgSourceFilter::MakeType(kWidth, kHeight, 333333), std::move(samples), &played);

    EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
    EXPECT_EQ(played.completion, EC_COMPLETE);
    EXPECT_EQ(played.results, std::vector<HRESULT>(8, S_OK));
    ASSERT_EQ(played.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(played.frames[i] == expected[i]) << "frame " << i;
}

TEST_F(DecoderGraph, DamagedFramesTypeChangesAndOtherStreamsOnTheWay) {
    std::vector<MjpgSample> samples;
    std::vector<std::vector<uint8_t>> expected;
    std::vector<HRESULT> results;
    auto add = [&](MjpgSample sample, HRESULT result, bool delivered) {
        if (delivered) {
            expected.push_back(sample.streamId == AM_STREAM_MEDIA
                                   ? BottomUpFrame(sample.jpeg, kWidth, kHeight)
                                   : sample.jpeg);
        }
        results.push_back(result);
        samples.push_back(std::move(sample));
    };
    add(Media(PatternJpeg(kWidth, kHeight, 1)), S_OK, true);

    // Damaged headers: skipped, and the next frame decodes.
    EncodedJpeg badHeader = PatternStream(kWidth, kHeight, 2);
    badHeader.bytes[badHeader.at.at("sof.p")] = 9;
    add(Media(badHeader.bytes), S_OK, false);
    add(Media(PatternJpeg(kWidth, kHeight, 3)), S_OK, true);

    // Damaged entropy data: concealed and delivered, as the decoder makes it.
    EncodedJpeg badData = PatternStream(kWidth, kHeight, 4);
    const size_t at = badData.mcuByte[badData.mcuByte.size() / 2] + 1;
    badData.bytes[at] =
        static_cast<uint8_t>(badData.bytes[at] ^ 0x5A) == 0xFF ? 0x00 : badData.bytes[at] ^ 0x5A;
    ASSERT_FALSE(BottomUpFrame(badData.bytes, kWidth, kHeight).empty());
    add(Media(badData.bytes), S_OK, true);

    // A sample carrying a new type of the same frame: a fresh decoder takes over.
    MjpgSample retyped = Media(PatternJpeg(kWidth, kHeight, 5));
    retyped.type = MjpgSourceFilter::MakeType(kWidth, kHeight, 400000);
    add(std::move(retyped), S_OK, true);

    // A sample of another stream goes through untouched.
    MjpgSample control;
    control.jpeg = {0xC0, 0xFF, 0xEE};
    control.streamId = AM_STREAM_CONTROL;
    add(std::move(control), S_OK, true);
    add(Media(PatternJpeg(kWidth, kHeight, 6)), S_OK, true);

    Played played;
    Play(MjpgSourceFilter::MakeType(kWidth, kHeight, 333333), std::move(samples), &played);
    EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
    EXPECT_EQ(played.completion, EC_COMPLETE);
    EXPECT_EQ(played.results, results);
    ASSERT_EQ(played.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(played.frames[i] == expected[i]) << "frame " << i;
}

// Clips of the other coding processes play like any other: each frame as the decoder makes it.
TEST_F(DecoderGraph, ProgressiveAndLosslessClipsPlay) {
    const struct {
        std::vector<std::string> files;
        int width, height;
    } clips[] = {
        {{"progressive_48x32", "progressive420_bands_48x32", "progressive_48x32"}, 48, 32},
        {{"lossless/p8_sv1_pt0", "lossless/p8_sv4_pt0", "lossless/p8_sv7_pt3", "lossless/p12_sv1_pt0",
          "lossless/p16_sv7_pt0"},
         33,
         17},
    };
    for (const auto& clip : clips) {
        std::vector<MjpgSample> samples;
        std::vector<std::vector<uint8_t>> expected;
        for (const std::string& name : clip.files) {
            MjpgSample sample = Media(ReadTestFile("fixtures/" + name + ".jpg"));
            ASSERT_FALSE(sample.jpeg.empty()) << name;
            expected.push_back(BottomUpFrame(sample.jpeg, clip.width, clip.height));
            ASSERT_FALSE(expected.back().empty()) << name;
            samples.push_back(std::move(sample));
        }
        Played played;
        Play(MjpgSourceFilter::MakeType(clip.width, clip.height, 333333), std::move(samples), &played);
        EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
        EXPECT_EQ(played.results, std::vector<HRESULT>(expected.size(), S_OK));
        ASSERT_EQ(played.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(played.frames[i] == expected[i]) << clip.files[i];
    }
}

// A source that types the stream under any of the codes capture cards and files use, in either
// video header layout, is connected to the decoder by intelligent connect, and its frames arrive
// as the decoder makes them.
TEST_F(DecoderGraph, EveryCodeConnectsByIntelligentConnect) {
    const auto withCode = [](CMediaType type, const char (&code)[5], bool videoInfo2) {
        const DWORD fourCc = MAKEFOURCC(code[0], code[1], code[2], code[3]);
        const GUID subtype = {fourCc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        type.SetSubtype(&subtype);
        VIDEOINFOHEADER common = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        common.bmiHeader.biCompression = fourCc;
        if (!videoInfo2) {
            *reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat) = common;
            return type;
        }
        type.SetFormatType(&FORMAT_VideoInfo2);
        auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        std::memset(block, 0, sizeof(*block));
        block->AvgTimePerFrame = common.AvgTimePerFrame;
        block->bmiHeader = common.bmiHeader;
        block->dwPictAspectRatioX = 4;
        block->dwPictAspectRatioY = 3;
        return type;
    };
    const struct {
        char code[5];
        bool videoInfo2;
    } cases[] = {{"MJPG", true}, {"mjpg", false}, {"dmb1", false}, {"dmb1", true}, {"AVRn", false},
                 {"AVDJ", false}, {"JPEG", false}, {"jpeg", false}, {"LJPG", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << (c.videoInfo2 ? " as VIDEOINFOHEADER2" : ""));
        const bool lossless = std::string(c.code) == "LJPG";
        const int width = lossless ? 33 : kWidth, height = lossless ? 17 : kHeight;
        MjpgSample sample = Media(lossless ? ReadTestFile("fixtures/lossless/p8_sv1_pt0.jpg")
                                           : PatternJpeg(kWidth, kHeight, 1));
        ASSERT_FALSE(sample.jpeg.empty());
        const std::vector<uint8_t> expected = BottomUpFrame(sample.jpeg, width, height);
        // A clip of a few frames, as the other clips here are.
        std::vector<MjpgSample> samples(3, sample);
        Played played;
        Play(withCode(MjpgSourceFilter::MakeType(width, height, 333333), c.code, c.videoInfo2), std::move(samples),
             &played);
        EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
        ASSERT_EQ(played.frames.size(), 3u);
        for (const std::vector<uint8_t>& frame : played.frames) EXPECT_TRUE(frame == expected);
    }
}

// The top-down B, G, R rows of a binary PPM (P6, maxval 255); empty when it is none.
std::vector<uint8_t> PpmAsBgr(const std::vector<uint8_t>& ppm, int width, int height) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const size_t pixels = static_cast<size_t>(width) * height;
    if (ppm.size() != header.size() + 3 * pixels || !std::equal(header.begin(), header.end(), ppm.begin()))
        return {};
    std::vector<uint8_t> bgr(3 * pixels);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t k = 0; k < 3; ++k) bgr[3 * i + k] = ppm[header.size() + 3 * i + 2 - k];
    return bgr;
}

// Within the corpus bounds of a reference decode: no byte more than 6 off, PSNR 45 dB or more.
void ExpectNear(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& reference, const std::string& what) {
    ASSERT_EQ(frame.size(), reference.size()) << what;
    int maxAbs = 0;
    double squares = 0;
    for (size_t k = 0; k < frame.size(); ++k) {
        const int d = std::abs(frame[k] - reference[k]);
        maxAbs = std::max(maxAbs, d);
        squares += static_cast<double>(d) * d;
    }
    const double psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * frame.size() / squares);
    EXPECT_LE(maxAbs, 6) << what;
    EXPECT_GE(psnr, 45.0) << what;
}

// Interlaced clips as capture cards store them: each sample the frame's two fields, one JPEG
// image each (written by ffmpeg, tests/data/make-fixtures), with and without an AVI1 segment
// that puts the bottom field first. Every frame arrives woven: its rows are those of the
// decoder's own picture of each field, and within the corpus bounds of libjpeg's decode of it.
TEST_F(DecoderGraph, TwoFieldSamplesArriveWoven) {
    constexpr int kFrameWidth = 96, kFieldHeight = 32;
    const std::vector<uint8_t> fields[2] = {ReadTestFile("fixtures/fields/top_96x32.jpg"),
                                            ReadTestFile("fixtures/fields/bottom_96x32.jpg")};
    const std::vector<uint8_t> theirs[2] = {
        PpmAsBgr(ReadTestFile("fixtures/fields/top_96x32.ppm"), kFrameWidth, kFieldHeight),
        PpmAsBgr(ReadTestFile("fixtures/fields/bottom_96x32.ppm"), kFrameWidth, kFieldHeight)};
    std::vector<uint8_t> ours[2];
    for (int f = 0; f < 2; ++f) {
        ours[f] = BottomUpFrame(fields[f], kFrameWidth, kFieldHeight);
        ASSERT_FALSE(ours[f].empty() || theirs[f].empty()) << "field " << f;
    }
    const size_t row = 3 * kFrameWidth; // a multiple of 4: no padding
    // The frame's bottom-up rows: frame row y from the top is row y / 2 of field y % 2.
    std::vector<uint8_t> expected, reference;
    for (int y = 2 * kFieldHeight - 1; y >= 0; --y) {
        const size_t fromTop = static_cast<size_t>(y / 2);
        const auto mine =
            ours[y % 2].begin() + static_cast<std::ptrdiff_t>((kFieldHeight - 1 - fromTop) * row);
        const auto libjpeg = theirs[y % 2].begin() + static_cast<std::ptrdiff_t>(fromTop * row);
        expected.insert(expected.end(), mine, mine + static_cast<std::ptrdiff_t>(row));
        reference.insert(reference.end(), libjpeg, libjpeg + static_cast<std::ptrdiff_t>(row));
    }
    std::vector<MjpgSample> samples;
    for (const char* name : {"sample_plain", "sample_avi1_bottom_first", "sample_plain"}) {
        samples.push_back(Media(ReadTestFile(std::string("fixtures/fields/") + name + ".bin")));
        ASSERT_FALSE(samples.back().jpeg.empty()) << name;
    }
    Played played;
    Play(MjpgSourceFilter::MakeType(kFrameWidth, 2 * kFieldHeight, 400000), std::move(samples), &played);
    EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
    EXPECT_EQ(played.results, std::vector<HRESULT>(3, S_OK));
    ASSERT_EQ(played.frames.size(), 3u);
    for (size_t i = 0; i < played.frames.size(); ++i) {
        const std::vector<uint8_t>& frame = played.frames[i];
        EXPECT_TRUE(frame == expected) << "frame " << i;
        ExpectNear(frame, reference, "frame " + std::to_string(i));
    }
}

// The same clips as NV12 for a reader that takes the frame as progressive (a VIDEOINFOHEADER, as
// renderers read it): each chroma row is for the two woven rows it covers, so the frame is
// within the corpus bounds of libjpeg's decode of the woven frame, taken to NV12 (BT.601, video
// range, chroma the mean of each 2x2 block).
TEST_F(DecoderGraph, TwoFieldSamplesArriveWovenInNv12ForAProgressiveReader) {
    constexpr int kWidth = 96, kFieldHeight = 32, kHeight = 2 * kFieldHeight;
    const std::vector<uint8_t> theirs[2] = {
        PpmAsBgr(ReadTestFile("fixtures/fields/top_96x32.ppm"), kWidth, kFieldHeight),
        PpmAsBgr(ReadTestFile("fixtures/fields/bottom_96x32.ppm"), kWidth, kFieldHeight)};
    ASSERT_FALSE(theirs[0].empty() || theirs[1].empty());
    // Full-range BT.601 of the woven frame's pixel (x, y), then each plane at video range.
    const auto pixel = [&](int x, int y, double* luma, double* cb, double* cr) {
        const uint8_t* bgr = &theirs[y % 2][3 * (static_cast<size_t>(y / 2) * kWidth + x)];
        const double b = bgr[0], g = bgr[1], r = bgr[2];
        *luma = 0.299 * r + 0.587 * g + 0.114 * b;
        *cb = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
        *cr = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
    };
    const auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    std::vector<uint8_t> reference;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double luma, cb, cr;
            pixel(x, y, &luma, &cb, &cr);
            reference.push_back(clamp(16 + luma * 219 / 255));
        }
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            double sums[2] = {};
            for (int k = 0; k < 4; ++k) {
                double luma, cb, cr;
                pixel(x + k % 2, y + k / 2, &luma, &cb, &cr);
                sums[0] += cb / 4;
                sums[1] += cr / 4;
            }
            for (const double mean : sums) reference.push_back(clamp(128 + (mean - 128) * 224 / 255));
        }
    std::vector<MjpgSample> samples;
    for (const char* name : {"sample_plain", "sample_avi1_bottom_first"}) {
        samples.push_back(Media(ReadTestFile(std::string("fixtures/fields/") + name + ".bin")));
        ASSERT_FALSE(samples.back().jpeg.empty()) << name;
    }
    Played played;
    Play(MjpgSourceFilter::MakeType(kWidth, kHeight, 400000), std::move(samples), &played, MEDIASUBTYPE_NV12,
         FORMAT_VideoInfo);
    EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
    EXPECT_EQ(played.subtype, MEDIASUBTYPE_NV12);
    ASSERT_EQ(played.frames.size(), 2u);
    for (size_t i = 0; i < played.frames.size(); ++i) {
        const std::vector<uint8_t>& frame = played.frames[i];
        ExpectNear(frame, reference, "frame " + std::to_string(i));
    }
}

// The other layouts, each asked for by the grabber: intelligent connect takes the decoder's offer
// of it, and every frame arrives as the decoder writes it in that layout, at the layout's DIB
// stride (bottom-up for RGB32, as for RGB24; top-down for YUY2 and NV12), an RGB32 frame being
// the RGB24 frame with X = 255. Widths with padded rows and odd sizes, in sequential and
// progressive clips of 4:2:0, 4:2:2 and 4:4:4 frames, and RGB and CMYK ones.
struct GraphLayout {
    const char* name;
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    int32_t decoderFormat;
    bool bottomUp;
    bool nv12;
};

const GraphLayout kGraphLayouts[] = {
    {"RGB32", &MEDIASUBTYPE_RGB32, 32, BI_RGB, JpegFormatPackedBgrx, true, false},
    {"YUY2", &MEDIASUBTYPE_YUY2, 16, 0x32595559, JpegFormatYuy2, false, false},
    {"NV12", &MEDIASUBTYPE_NV12, 12, 0x3231564E, JpegFormatNv12, false, true},
};

// What the grabber must see: the decoder's own frame in the layout at its DIB stride, with the
// rows turned bottom-up where the layout is.
std::vector<uint8_t> LayoutFrame(const std::vector<uint8_t>& jpeg, const GraphLayout& layout, int width,
                                 int height) {
    const size_t stride = LayoutStep(layout.decoderFormat, static_cast<size_t>(width));
    std::vector<uint8_t> frame = DecodedLayout(jpeg, width, height, layout.decoderFormat, stride);
    if (frame.empty() || !layout.bottomUp) return frame;
    std::vector<uint8_t> bottomUp(frame.size());
    for (size_t row = 0; row < static_cast<size_t>(height); ++row)
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>((height - 1 - row) * stride), stride,
                    bottomUp.begin() + static_cast<std::ptrdiff_t>(row * stride));
    return bottomUp;
}

TEST_F(DecoderGraph, EveryLayoutReachesTheGrabberAsTheDecoderWritesIt) {
    const struct {
        std::vector<std::vector<uint8_t>> jpegs;
        int width, height;
    } clips[] = {
        {{PatternJpeg(kWidth, kHeight, 1), PatternJpeg(kWidth, kHeight, 2), PatternJpeg(kWidth, kHeight, 3)},
         kWidth,
         kHeight},
        {{PatternJpeg(33, 17, 1), ReadTestFile("fixtures/arith420_restart_33x17.jpg"),
          ReadTestFile("fixtures/progressive422_successive_restart_33x17.jpg")},
         33,
         17},
        {{ReadTestFile("fixtures/ffmpeg422_48x32.jpg"), ReadTestFile("fixtures/ffmpeg444_48x32.jpg"),
          ReadTestFile("fixtures/progressive_48x32.jpg"), ReadTestFile("fixtures/ycc420_48x32.jpg"),
          ReadTestFile("fixtures/rgb_48x32.jpg"), ReadTestFile("fixtures/cmyk_48x32.jpg")},
         48,
         32},
    };
    for (const GraphLayout& layout : kGraphLayouts) {
        for (const auto& clip : clips) {
            SCOPED_TRACE(testing::Message() << layout.name << " " << clip.width << "x" << clip.height);
            std::vector<MjpgSample> samples;
            std::vector<std::vector<uint8_t>> expected;
            for (const auto& jpeg : clip.jpegs) {
                ASSERT_FALSE(jpeg.empty());
                expected.push_back(LayoutFrame(jpeg, layout, clip.width, clip.height));
                ASSERT_FALSE(expected.back().empty());
                samples.push_back(Media(jpeg));
            }
            Played played;
            Play(MjpgSourceFilter::MakeType(clip.width, clip.height, 333333), std::move(samples), &played,
                 *layout.subtype);
            EXPECT_EQ(played.decoder, kClsidMjpgDecoder);
            EXPECT_EQ(played.subtype, *layout.subtype);
            EXPECT_EQ(played.bitmap.biBitCount, layout.bitCount);
            EXPECT_EQ(played.bitmap.biCompression, layout.compression);
            EXPECT_EQ(played.bitmap.biHeight, clip.height);
            EXPECT_EQ(played.bitmap.biSizeImage, expected[0].size());
            EXPECT_EQ(played.completion, EC_COMPLETE);
            EXPECT_EQ(played.results, std::vector<HRESULT>(expected.size(), S_OK));
            ASSERT_EQ(played.frames.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_TRUE(played.frames[i] == expected[i]) << "frame " << i;
                if (layout.decoderFormat != JpegFormatPackedBgrx) continue;
                const std::vector<uint8_t> rgb24 = BottomUpFrame(clip.jpegs[i], clip.width, clip.height);
                const size_t stride24 = (3 * static_cast<size_t>(clip.width) + 3) & ~size_t{3};
                bool same = played.frames[i].size() == 4 * static_cast<size_t>(clip.width) * clip.height;
                for (size_t y = 0; same && y < static_cast<size_t>(clip.height); ++y) {
                    for (size_t x = 0; x < static_cast<size_t>(clip.width); ++x) {
                        const uint8_t* bgrx = &played.frames[i][4 * (y * clip.width + x)];
                        const uint8_t* bgr = &rgb24[y * stride24 + 3 * x];
                        same = same && bgrx[0] == bgr[0] && bgrx[1] == bgr[1] && bgrx[2] == bgr[2] &&
                               bgrx[3] == 255;
                    }
                }
                EXPECT_TRUE(same) << "frame " << i << " is not the RGB24 frame with X = 255";
            }
        }
    }
}

// A clip whose frames change size on the way (a camera switching resolution): downstream is told,
// and each frame arrives at its own size, never at the stride of the size before; in NV12 with its
// chroma plane where that size puts it. The grabber cannot reconnect while running, so the new type
// travels with its first frame.
TEST_F(DecoderGraph, FramesOfAnotherSizeReachTheGrabberAtTheirOwnSize) {
    const struct {
        const GUID* subtype;
        const GraphLayout* layout; // null: RGB24, bottom-up
        std::pair<int, int> sizes[4];
    } cases[] = {
        {&MEDIASUBTYPE_RGB24, nullptr, {{320, 240}, {160, 240}, {160, 240}, {322, 120}}},
        {&MEDIASUBTYPE_NV12, &kGraphLayouts[2], {{320, 240}, {162, 240}, {162, 240}, {322, 121}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout ? c.layout->name : "RGB24");
        std::vector<MjpgSample> samples;
        std::vector<std::vector<uint8_t>> expected;
        std::vector<LONG> typeWidths;
        for (size_t i = 0; i < std::size(c.sizes); ++i) {
            const auto [width, height] = c.sizes[i];
            MjpgSample sample = Media(PatternJpeg(width, height, static_cast<int>(i)));
            const bool changed = i > 0 && c.sizes[i] != c.sizes[i - 1];
            if (changed) sample.type = MjpgSourceFilter::MakeType(width, height, 333333);
            typeWidths.push_back(changed ? width : 0);
            expected.push_back(c.layout ? LayoutFrame(sample.jpeg, *c.layout, width, height)
                                        : BottomUpFrame(sample.jpeg, width, height));
            samples.push_back(std::move(sample));
        }
        Played played;
        Play(MjpgSourceFilter::MakeType(320, 240, 333333), std::move(samples), &played, *c.subtype);
        EXPECT_EQ(played.subtype, *c.subtype);
        EXPECT_EQ(played.completion, EC_COMPLETE);
        EXPECT_EQ(played.results, std::vector<HRESULT>(std::size(c.sizes), S_OK));
        ASSERT_EQ(played.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(played.frames[i].size(), expected[i].size()) << "frame " << i;
            EXPECT_TRUE(played.frames[i] == expected[i]) << "frame " << i;
        }
        EXPECT_EQ(played.typeWidths, typeWidths);
    }
}

} // namespace
