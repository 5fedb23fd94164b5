// Reduced-size output between stub peers: which sizes the output pin takes, a connection at one
// of them, frames decoded at that size, and a type downstream attaches that changes the size.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <functional>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "tests/support/layout_frame.h"
#include "tests/support/pattern_jpeg.h"

namespace {

struct Layout {
    const char* name;
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    int32_t decoderFormat;
};
const Layout kLayouts[] = {
    {"RGB24", &MEDIASUBTYPE_RGB24, 24, BI_RGB, JpegFormatPackedBgr},
    {"RGB32", &MEDIASUBTYPE_RGB32, 32, BI_RGB, JpegFormatPackedBgrx},
    {"YUY2", &MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), JpegFormatYuy2},
    {"NV12", &MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2'), JpegFormatNv12},
};
const Layout& kRgb24 = kLayouts[0];
const Layout& kNv12 = kLayouts[3];

CMediaType LayoutType(const Layout& layout, LONG width, LONG height, bool videoInfo2 = false) {
    const CMediaType videoInfo =
        VideoInfoType(*layout.subtype, layout.bitCount, layout.compression, width, height);
    if (!videoInfo2) return videoInfo;
    CMediaType type = videoInfo;
    type.SetFormatType(&FORMAT_VideoInfo2);
    auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(block, 0, sizeof(*block));
    block->bmiHeader = VideoInfo(videoInfo)->bmiHeader;
    return type;
}

// The decoder's own picture of the image at 1/scale, top row first at the layout's DIB stride
// (NV12's chroma rows after the luma rows).
std::vector<uint8_t> ScaledPicture(const std::vector<uint8_t>& jpeg, const Layout& layout, int width,
                                   int height, int32_t scale) {
    const std::vector<uint8_t> frame =
        DecodedLayout(jpeg, width, height, layout.decoderFormat,
                      LayoutStep(layout.decoderFormat, static_cast<size_t>(width)), scale);
    EXPECT_FALSE(frame.empty()) << "the decoder refuses the image at 1/" << scale << " in " << layout.name;
    return frame;
}

// A bottom-up RGB sample's rows turned top row first.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& sample, size_t stride) {
    std::vector<uint8_t> rows;
    for (size_t y = sample.size() / stride; y-- > 0;)
        rows.insert(rows.end(), sample.begin() + y * stride, sample.begin() + (y + 1) * stride);
    return rows;
}

bool BottomUp(const Layout& layout) {
    return layout.decoderFormat == JpegFormatPackedBgr || layout.decoderFormat == JpegFormatPackedBgrx;
}

class Scales : public ConnectedFilter {
  protected:
    // Source -> filter -> sink, all paused in a graph of ours; the sink proposes `output` and
    // takes only types of its subtype and size, as a graph connecting with that type does.
    void Start(const CMediaType& input, const CMediaType& output, StubAllocator* sinkAllocator = nullptr) {
        Make(input);
        if (sinkAllocator) m_sink->Pin()->m_pOwnAllocator = sinkAllocator;
        BITMAPINFOHEADER wanted = {};
        ASSERT_EQ(GetBitmapHeader(&output, &wanted), S_OK);
        m_sink->Pin()->m_proposed.push_back(output);
        m_sink->Pin()->m_accept = [subtype = output.subtype, wanted](const CMediaType& type) {
            BITMAPINFOHEADER bitmap = {};
            return type.subtype == subtype && GetBitmapHeader(&type, &bitmap) == S_OK &&
                   bitmap.biWidth == wanted.biWidth && bitmap.biHeight == wanted.biHeight;
        };
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(&output), S_OK);
        m_graph = StubGraph::Create();
        ASSERT_EQ(m_filter->JoinFilterGraph(m_graph, L"decoder"), S_OK);
        ASSERT_EQ(m_source->Pause(), S_OK);
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_filter->Pause(), S_OK);
        ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input)),
                  S_OK);
    }
    HRESULT Send(const std::vector<uint8_t>& bytes, const AM_MEDIA_TYPE* type = nullptr) {
        StubSample* sample = StubSample::Create(bytes);
        if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
        const HRESULT hr = m_input->Receive(sample);
        sample->Release();
        return hr;
    }
    const std::vector<StubSinkPin::Received>& Delivered() { return m_sink->Pin()->m_samples; }
    // The delivered sample's rows top row first.
    std::vector<uint8_t> Rows(size_t i, const Layout& layout, size_t stride) {
        const std::vector<uint8_t>& bytes = Delivered().at(i).bytes;
        return BottomUp(layout) ? TopDown(bytes, stride) : bytes;
    }
    long BufferSize() {
        ALLOCATOR_PROPERTIES properties = {};
        EXPECT_EQ(m_filter->m_pOutput->Allocator()->GetProperties(&properties), S_OK);
        return properties.cbBuffer;
    }
    void Finish() {
        TearDown();
        m_input = nullptr;
        m_graph = nullptr;
        m_filter = nullptr;
        m_source = nullptr;
        m_sink = nullptr;
        SetUp();
    }
    void TearDown() override {
        if (m_input) m_input->Release();
        if (m_filter) m_filter->JoinFilterGraph(nullptr, nullptr);
        if (m_graph) {
            EXPECT_EQ(m_graph->Release(), 0u);
        }
        ConnectedFilter::TearDown();
    }

    IMemInputPin* m_input = nullptr;
    StubGraph* m_graph = nullptr;
};

// Exactly ceil(w / s) x ceil(h / s) for s = 1, 2, 4, 8, in every layout and both header layouts;
// no size between them, beyond them, or reduced one way only.
TEST_F(Scales, TheOutputPinTakesExactlyTheReducedSizes) {
    const struct {
        LONG width, height;
        bool accepted;
    } sizes[] = {
        {642, 481, true},   {321, 241, true},  {161, 121, true},  {81, 61, true},
        {321, -241, true}, // top-down, where the layout has it
        {214, 161, false}, // a third
        {322, 241, false}, // half, one column more
        {321, 240, false}, // half rounded down
        {320, 240, false},  {321, 481, false}, {642, 241, false}, {41, 31, false}, // a sixteenth
        {1284, 962, false},
    };
    Make(MjpgType(642, 481));
    ASSERT_EQ(ConnectInput(), S_OK);
    for (const Layout& layout : kLayouts) {
        for (bool videoInfo2 : {false, true}) {
            for (const auto& size : sizes) {
                SCOPED_TRACE(testing::Message() << layout.name << (videoInfo2 ? " VIH2 " : " VIH ")
                                                << size.width << "x" << size.height);
                // The YUV layouts are top-down with a positive height only.
                const bool accepted = size.accepted && (size.height > 0 || BottomUp(layout));
                const CMediaType type = LayoutType(layout, size.width, size.height, videoInfo2);
                EXPECT_EQ(OutputPin(m_filter)->QueryAccept(&type), accepted ? S_OK : S_FALSE);
            }
        }
    }
}

// A connection with a reduced type, as ConnectDirect with it makes, decodes at that scale: the
// buffers hold that frame, the frames are the decoder's own picture at that scale, and a
// connection at the full size afterwards decodes at the full size again.
TEST_F(Scales, FramesArriveAtTheScaleOfTheConnectionInEveryLayout) {
    // Odd reduced sizes at every scale (35x23, 18x12, 9x6), rows with padding.
    constexpr int kWidth = 70, kHeight = 46;
    const std::vector<uint8_t> jpeg = PatternJpeg(kWidth, kHeight, 5);
    for (const Layout& layout : kLayouts) {
        for (int32_t scale : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << layout.name << " 1/" << scale);
            const int width = JpegScaledSide(kWidth, scale), height = JpegScaledSide(kHeight, scale);
            Start(MjpgType(kWidth, kHeight), LayoutType(layout, width, height, scale == 4));
            if (HasFatalFailure()) return;
            EXPECT_EQ(m_filter->m_nScale, scale);
            const size_t bytes = LayoutBytes(layout.decoderFormat, width, height);
            EXPECT_EQ(BufferSize(), static_cast<long>(bytes));
            EXPECT_EQ(Send(jpeg), S_OK);
            EXPECT_EQ(Send(jpeg), S_OK);
            ASSERT_EQ(Delivered().size(), 2u);
            const size_t stride = LayoutStep(layout.decoderFormat, width);
            EXPECT_EQ(Delivered()[1].bytes.size(), bytes);
            EXPECT_TRUE(Rows(1, layout, stride) == ScaledPicture(jpeg, layout, width, height, scale));
            Finish();
        }
    }
    // A connection made again without a type (the graph's Reconnect) comes back at the size it
    // had, and one that takes only the full size still connects at it.
    Start(MjpgType(kWidth, kHeight), LayoutType(kRgb24, kWidth / 2, kHeight / 2));
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_filter->Stop(), S_OK);
    const auto reconnect = [this](std::function<bool(const CMediaType&)> accept) {
        OutputPin(m_filter)->Disconnect();
        m_sink->Pin()->Disconnect();
        m_sink->Pin()->m_proposed.clear();
        m_sink->Pin()->m_accept = std::move(accept);
        return ConnectOutput();
    };
    ASSERT_EQ(reconnect([](const CMediaType&) { return true; }), S_OK);
    EXPECT_EQ(VideoInfo2(m_filter->m_pOutput->CurrentMediaType())->bmiHeader.biWidth, kWidth / 2);
    EXPECT_EQ(m_filter->m_nScale, 2);
    ASSERT_EQ(reconnect([](const CMediaType& type) {
                  BITMAPINFOHEADER bitmap = {};
                  return GetBitmapHeader(&type, &bitmap) == S_OK && bitmap.biWidth == kWidth;
              }),
              S_OK);
    EXPECT_EQ(m_filter->m_nScale, 1);
}

// A new input size on a sample keeps the scale: downstream is offered the new frame reduced.
TEST_F(Scales, ASizeChangeKeepsTheScale) {
    Start(MjpgType(64, 48), LayoutType(kNv12, 16, 12));
    if (HasFatalFailure()) return;
    m_sink->Pin()->m_accept = [](const CMediaType&) { return true; };
    const CMediaType changed = MjpgType(90, 70);
    const std::vector<uint8_t> jpeg = PatternJpeg(90, 70, 2);
    EXPECT_EQ(Send(jpeg, &changed), S_OK);
    ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    const BITMAPINFOHEADER& offered = VideoInfo(m_sink->Pin()->m_reconnectTypes[0])->bmiHeader;
    EXPECT_EQ(offered.biWidth, 23);
    EXPECT_EQ(offered.biHeight, 18);
    EXPECT_EQ(offered.biSizeImage, LayoutBytes(JpegFormatNv12, 23, 18));
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ScaledPicture(jpeg, kNv12, 23, 18, 4));
}

// A type downstream attaches to a sample (a dynamic format change) at another scale's size
// makes that and the following frames that size; one of another scale's size that places a
// picture of the present size in it is a surface, and the scale stays.
TEST_F(Scales, ATypeDownstreamAttachesChangesTheScale) {
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48, 3);
    const auto rgb24 = [](LONG width, LONG height, RECT target) {
        CMediaType type = LayoutType(kRgb24, width, height);
        reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->rcTarget = target;
        return type;
    };
    StubAllocator* allocator = StubAllocator::Create();
    allocator->m_minBuffer = static_cast<long>(LayoutBytes(JpegFormatPackedBgr, 64, 48));
    Start(MjpgType(64, 48), LayoutType(kRgb24, 64, 48), allocator);
    if (HasFatalFailure()) return;
    allocator->m_attachType = rgb24(16, 12, {});
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(m_filter->m_nScale, 4);
    ASSERT_EQ(Delivered().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Delivered()[i].bytes.size(), LayoutBytes(JpegFormatPackedBgr, 16, 12)) << i;
        EXPECT_TRUE(Rows(i, kRgb24, 48) == ScaledPicture(jpeg, kRgb24, 16, 12, 4)) << i;
    }
    // 32x24 is the half size, but a 16x12 picture placed in it is no change of scale.
    allocator->m_attachType = rgb24(32, 24, {8, 6, 24, 18});
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(m_filter->m_nScale, 4);
    ASSERT_EQ(Delivered().size(), 3u);
    const std::vector<uint8_t> rows = Rows(2, kRgb24, 96);
    const std::vector<uint8_t> quarter = ScaledPicture(jpeg, kRgb24, 16, 12, 4);
    bool placed = rows.size() == 96 * 24;
    for (size_t y = 0; placed && y < 12; ++y)
        placed = std::memcmp(&rows[(6 + y) * 96 + 8 * 3], &quarter[y * 48], 48) == 0;
    EXPECT_TRUE(placed);
    // Back to the full size.
    allocator->m_attachType = rgb24(64, 48, {});
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(m_filter->m_nScale, 1);
    ASSERT_EQ(Delivered().size(), 4u);
    EXPECT_TRUE(Rows(3, kRgb24, 192) == ScaledPicture(jpeg, kRgb24, 64, 48, 1));
    allocator->Release();
}

// Two fields reduced: each field's rows at 1/scale go to every other row; where the two fields'
// rows, each rounded up, come to one more than the reduced frame's, the bottom field's last row
// is left out.
TEST_F(Scales, TwoFieldSamplesAreWovenAtTheReducedSize) {
    const auto joined = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        std::vector<uint8_t> both = a;
        both.insert(both.end(), b.begin(), b.end());
        return both;
    };
    const struct {
        int height; // of the frame; each field has half
        int32_t scale;
    } cases[] = {{48, 8}, {52, 4}, {50, 2}};
    for (const Layout* layout : {&kRgb24, &kLayouts[2]}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << layout->name << " " << c.height << " rows, 1/" << c.scale);
            const std::vector<uint8_t> top = PatternJpeg(64, c.height / 2, 1);
            const std::vector<uint8_t> bottom = PatternJpeg(64, c.height / 2, 2);
            const int width = JpegScaledSide(64, c.scale), height = JpegScaledSide(c.height, c.scale);
            const int fieldRows = JpegScaledSide(c.height / 2, c.scale);
            Start(MjpgType(64, c.height), LayoutType(*layout, width, height));
            if (HasFatalFailure()) return;
            EXPECT_EQ(Send(joined(top, bottom)), S_OK);
            ASSERT_EQ(Delivered().size(), 1u);
            const size_t stride = LayoutStep(layout->decoderFormat, width);
            const std::vector<uint8_t> rows = Rows(0, *layout, stride);
            const std::vector<uint8_t> fields[2] = {
                ScaledPicture(top, *layout, width, fieldRows, c.scale),
                ScaledPicture(bottom, *layout, width, fieldRows, c.scale)};
            ASSERT_EQ(rows.size(), stride * height);
            bool woven = true;
            for (int y = 0; y < height; ++y)
                woven =
                    woven && std::memcmp(&rows[y * stride], &fields[y % 2][(y / 2) * stride], stride) == 0;
            EXPECT_TRUE(woven);
            Finish();
        }
    }
}

} // namespace
