// The road of a sample through the decoder filter between stub peers: decoding,
// the turn to bottom-up rows, delivery, and the output type following the
// frame's size.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/rgb24_layout.h"
#include "tests/support/bottom_up_frame.h"
#include "tests/support/pattern_jpeg.h"

namespace {

// What the decoder makes of the image, turned bottom-up at the RGB24 stride.
std::vector<uint8_t> ExpectedFrame(const std::vector<uint8_t>& jpeg, int width, int height) {
    std::vector<uint8_t> frame = BottomUpFrame(jpeg, width, height);
    EXPECT_FALSE(frame.empty()) << "the decoder refuses the image";
    return frame;
}

class Pipeline : public ConnectedFilter {
  protected:
    // Source -> filter -> sink, all paused, the filter in a graph of ours.
    void Start(LONG width, LONG height, StubAllocator* sinkAllocator = nullptr) {
        Make(MjpgType(width, height));
        if (sinkAllocator) m_sink->Pin()->m_pOwnAllocator = sinkAllocator;
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
        m_graph = StubGraph::Create();
        ASSERT_EQ(m_filter->JoinFilterGraph(m_graph, L"decoder"), S_OK);
        ASSERT_EQ(m_source->Pause(), S_OK);
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_filter->Pause(), S_OK);
        ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input)),
                  S_OK);
    }
    // Receive of a sample holding bytes; the sample's bytes must come back untouched.
    HRESULT Send(const std::vector<uint8_t>& bytes, const AM_MEDIA_TYPE* type = nullptr,
                 DWORD streamId = AM_STREAM_MEDIA) {
        StubSample* sample = StubSample::Create(bytes);
        if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
        sample->m_streamId = streamId;
        const HRESULT hr = m_input->Receive(sample);
        EXPECT_EQ(sample->m_data, bytes) << "the input sample was written";
        sample->Release();
        return hr;
    }
    const std::vector<StubSinkPin::Received>& Delivered() { return m_sink->Pin()->m_samples; }
    std::vector<StubGraph::Event> SizeEvents() {
        std::vector<StubGraph::Event> events;
        for (const auto& e : m_graph->m_events) {
            if (e.code == EC_VIDEO_SIZE_CHANGED) events.push_back(e);
        }
        return events;
    }
    BITMAPINFOHEADER OutputBitmap() {
        BITMAPINFOHEADER header = {};
        EXPECT_EQ(CMjpgDecFilter::GetBitmapHeader(&m_filter->m_pOutput->CurrentMediaType(), &header), S_OK);
        return header;
    }
    // Ends one case of a table: everything released, ready for the next Start.
    void Finish() {
        TearDown();
        m_input = nullptr;
        m_graph = nullptr;
        m_filter = nullptr;
        m_source = nullptr;
        m_sink = nullptr;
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

TEST_F(Pipeline, FramesArriveBottomUpAtTheDibStrideWithTheirLengthAndNothingElse) {
    // Rows with and without padding, an odd height whose middle row stays, one pixel.
    const struct { int width, height; } cases[] = {{640, 480}, {642, 480}, {33, 17}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // A sink allocator with buffers larger than a frame: the sample length
        // must say how much of it is the frame.
        StubAllocator* allocator = StubAllocator::Create();
        allocator->m_minBuffer = static_cast<long>(Rgb24ImageSize(c.width, c.height)) + 4096;
        Start(c.width, c.height, allocator);
        const std::vector<uint8_t> jpeg = PatternJpeg(c.width, c.height);
        const std::vector<uint8_t> expected = ExpectedFrame(jpeg, c.width, c.height);
        for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Send(jpeg), S_OK);
        ASSERT_EQ(Delivered().size(), 2u);
        for (const auto& sample : Delivered()) {
            EXPECT_EQ(sample.bytes.size(), Rgb24ImageSize(c.width, c.height));
            EXPECT_TRUE(sample.bytes == expected);
            EXPECT_FALSE(sample.timed);
            EXPECT_FALSE(sample.flagged);
        }
        EXPECT_TRUE(SizeEvents().empty());
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        Finish();
    }
}

TEST_F(Pipeline, BadSamplesDeliverNothingAndTheNextGoodOneIsDecoded) {
    Start(64, 48);
    const EncodedJpeg stream = PatternStream(64, 48);
    const std::vector<uint8_t>& good = stream.bytes;
    const std::vector<uint8_t> expected = ExpectedFrame(good, 64, 48);
    std::vector<uint8_t> damagedHeader = good;
    damagedHeader[stream.at.at("sof.p")] = 9; // a sample precision no baseline frame has
    const std::vector<uint8_t> otherSize = PatternJpeg(48, 48);

    EXPECT_EQ(Send({}), S_OK);               // no data: nothing asked of downstream
    EXPECT_EQ(Send(damagedHeader), S_FALSE); // the decoder's failure
    EXPECT_EQ(Send(otherSize), S_FALSE);     // a frame of its own size is refused, not sheared
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Send(good), S_OK);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == expected);

    // A sample whose buffer cannot be read.
    StubSample* sample = StubSample::Create(good);
    sample->m_pointerFails = true;
    EXPECT_EQ(m_input->Receive(sample), E_UNEXPECTED);
    sample->Release();
    EXPECT_EQ(Delivered().size(), 1u);
}

TEST_F(Pipeline, SamplesOfOtherStreamsPassThroughUndecoded) {
    Start(64, 48);
    const std::vector<uint8_t> control = {1, 2, 3, 4, 5};
    EXPECT_EQ(Send(control, nullptr, AM_STREAM_CONTROL), S_OK);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(Delivered()[0].bytes, control);
}

TEST_F(Pipeline, ATypeOfTheSameSizeOnASampleReplacesTheDecoder) {
    Start(64, 48);
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    EXPECT_EQ(Send(jpeg), S_OK);
    const JpegDecoder* before = m_filter->m_pDecoder;
    CMediaType same = MjpgType(64, 48);
    EXPECT_EQ(Send(jpeg, &same), S_OK);
    EXPECT_NE(m_filter->m_pDecoder, nullptr);
    EXPECT_NE(m_filter->m_pDecoder, before);
    ASSERT_EQ(Delivered().size(), 2u);
    EXPECT_TRUE(Delivered()[1].bytes == ExpectedFrame(jpeg, 64, 48));
    EXPECT_TRUE(SizeEvents().empty());
}

// Any other frame size on a sample renegotiates the output, a narrower one of the same height
// too (its rows would otherwise go out at their own stride under the wider type), and the size
// downstream is offered is the padded frame.
TEST_F(Pipeline, ASizeChangeOnASampleRewritesTheOutputAndTellsDownstreamAndTheGraph) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
        DWORD sizeImage;
        LONG_PTR param1;
    };
    const Case cases[] = {
        {640, 240, 320, 240, 230400, 0x00F00140}, // narrower, same height
        {640, 240, 322, 240, 232320, 0x00F00142}, // rows of 966 bytes padded to 968
        {320, 240, 320, 200, 192000, 0x00C80140}, // shorter
        {320, 240, 642, 480, 925440, 0x01E00282}, // larger
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toWidth << "x" << c.toHeight);
        Start(c.fromWidth, c.fromHeight);
        CMediaType changed = MjpgType(c.toWidth, c.toHeight);
        const std::vector<uint8_t> jpeg = PatternJpeg(c.toWidth, c.toHeight);
        EXPECT_EQ(Send(jpeg, &changed), S_OK);

        ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
        const VIDEOINFOHEADER* offered = VideoInfo(m_sink->Pin()->m_reconnectTypes[0]);
        EXPECT_EQ(offered->bmiHeader.biWidth, c.toWidth);
        EXPECT_EQ(offered->bmiHeader.biHeight, c.toHeight);
        EXPECT_EQ(offered->bmiHeader.biSizeImage, c.sizeImage);
        EXPECT_EQ(offered->rcSource.right, c.toWidth);
        EXPECT_EQ(offered->rcTarget.bottom, c.toHeight);
        const auto events = SizeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].param1, c.param1);
        EXPECT_EQ(OutputBitmap().biWidth, c.toWidth);
        EXPECT_EQ(OutputBitmap().biSizeImage, c.sizeImage);
        ASSERT_EQ(Delivered().size(), 1u);
        EXPECT_EQ(Delivered()[0].bytes.size(), c.sizeImage);
        EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, c.toWidth, c.toHeight));

        // The same frame again changes nothing more.
        EXPECT_EQ(Send(jpeg), S_OK);
        EXPECT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
        EXPECT_EQ(SizeEvents().size(), 1u);
        Finish();
    }
}

// A type query, accepted or not, leaves the frames streaming decodes as they were: frames of the
// connected size go on, frames of the queried size are refused.
TEST_F(Pipeline, TypeQueriesDoNotChangeTheFrameSize) {
    Start(64, 48);
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    for (const auto& size : {std::pair{320, 240}, std::pair{32, 48}, std::pair{64, 200}}) {
        CMediaType other = MjpgType(size.first, size.second);
        ASSERT_EQ(InputPin(m_filter)->QueryAccept(&other), S_OK);
        EXPECT_EQ(Send(jpeg), S_OK);
        EXPECT_EQ(Send(PatternJpeg(size.first, size.second)), S_FALSE);
    }
    ASSERT_EQ(Delivered().size(), 3u);
    for (const auto& sample : Delivered()) EXPECT_TRUE(sample.bytes == ExpectedFrame(jpeg, 64, 48));
    EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
    EXPECT_TRUE(SizeEvents().empty());
}

TEST_F(Pipeline, DownstreamRefusingTheNewSizeGetsNoFrameUntilItTakesIt) {
    Start(640, 480);
    m_sink->Pin()->m_reconnectResult = VFW_E_TYPE_NOT_ACCEPTED;
    m_sink->Pin()->m_accept = [](const CMediaType& type) {
        return VideoInfo(type)->bmiHeader.biWidth == 640;
    };
    CMediaType smaller = MjpgType(320, 240);
    const std::vector<uint8_t> jpeg = PatternJpeg(320, 240);
    EXPECT_EQ(Send(jpeg, &smaller), VFW_E_TYPE_NOT_ACCEPTED);
    // The output keeps the type downstream agreed to, so the next frame asks again.
    EXPECT_EQ(OutputBitmap().biWidth, 640);
    EXPECT_EQ(OutputBitmap().biHeight, 480);
    EXPECT_EQ(Send(jpeg), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 2u);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_TRUE(SizeEvents().empty());

    m_sink->Pin()->m_reconnectResult = S_OK;
    m_sink->Pin()->m_accept = nullptr;
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(OutputBitmap().biHeight, 240);
    ASSERT_EQ(SizeEvents().size(), 1u);
    EXPECT_EQ(SizeEvents()[0].param1, 0x00F00140);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, 320, 240));
}

// A running downstream that cannot reconnect but accepts the new type in a query gets it with the
// next sample, the way formats change while streaming.
TEST_F(Pipeline, ASizeDownstreamOnlyQueriesTravelsWithTheNextSample) {
    Start(640, 480);
    m_sink->Pin()->m_reconnectResult = VFW_E_NOT_STOPPED;
    CMediaType smaller = MjpgType(320, 240);
    const std::vector<uint8_t> jpeg = PatternJpeg(320, 240);
    EXPECT_EQ(Send(jpeg, &smaller), S_OK);
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    ASSERT_EQ(SizeEvents().size(), 1u);
    EXPECT_EQ(SizeEvents()[0].param1, 0x00F00140);
    EXPECT_EQ(OutputBitmap().biWidth, 320);
    ASSERT_EQ(Delivered().size(), 2u);
    EXPECT_EQ(Delivered()[0].typeWidth, 320);
    EXPECT_EQ(Delivered()[1].typeWidth, 0) << "only the first sample of the new size says so";
    for (const auto& sample : Delivered()) EXPECT_TRUE(sample.bytes == ExpectedFrame(jpeg, 320, 240));
}

TEST_F(Pipeline, ALargerFrameResizesTheOutputBuffersBeforeDelivery) {
    StubAllocator* allocator = StubAllocator::Create();
    allocator->AddRef();
    Start(320, 240, allocator);
    const int setsAtConnection = allocator->m_setCount;
    CMediaType larger = MjpgType(640, 480);
    const std::vector<uint8_t> jpeg = PatternJpeg(640, 480);
    EXPECT_EQ(Send(jpeg, &larger), S_OK);

    ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    EXPECT_EQ(VideoInfo(m_sink->Pin()->m_reconnectTypes[0])->bmiHeader.biWidth, 640);
    const auto events = SizeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param1, 0x01E00280);
    EXPECT_GT(allocator->m_setCount, setsAtConnection);
    ALLOCATOR_PROPERTIES properties = {};
    ASSERT_EQ(allocator->GetProperties(&properties), S_OK);
    EXPECT_GE(properties.cbBuffer, 921600);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, 640, 480));

    // An allocator that will not grow its buffers gets no frame written into them.
    allocator->m_maxBuffer = 500000;
    CMediaType largest = MjpgType(800, 600);
    EXPECT_TRUE(FAILED(Send(PatternJpeg(800, 600), &largest)));
    EXPECT_EQ(Delivered().size(), 1u);
    allocator->Release();
}

// The picture's rows, top row first at 3 x width bytes each, read out of a sample laid out with
// rows `stride` apart (top row first when topDown), the picture's top left at (left, top).
std::vector<uint8_t> PictureIn(const std::vector<uint8_t>& sample, size_t stride, size_t rows, bool topDown,
                               size_t left, size_t top, size_t width, size_t height) {
    std::vector<uint8_t> picture;
    for (size_t y = 0; y < height; ++y) {
        const size_t slot = topDown ? top + y : rows - 1 - (top + y);
        const size_t at = slot * stride + 3 * left;
        if (at + 3 * width > sample.size()) return {};
        picture.insert(picture.end(), sample.begin() + at, sample.begin() + at + 3 * width);
    }
    return picture;
}

// The decoder's own picture, top row first at 3 x width bytes a row.
std::vector<uint8_t> Picture(const std::vector<uint8_t>& jpeg, int width, int height) {
    const std::vector<uint8_t> bottomUp = ExpectedFrame(jpeg, width, height);
    return PictureIn(bottomUp, Rgb24RowStride(width), height, false, 0, 0, width, height);
}

// A type downstream attaches to an output sample (a renderer's surface) is honoured: rows at its
// stride, in its row order, the picture where its rcTarget puts it or else at the top left; and
// it stays the output type for the next frames. One that cannot hold the frame is not taken.
TEST_F(Pipeline, ATypeDownstreamAttachesToASampleLaysOutTheFrame) {
    const auto attached = [](LONG width, LONG height, RECT target) {
        CMediaType type =
            Rgb24VideoInfoType(width, height, static_cast<DWORD>(Rgb24ImageSize(width, std::abs(height))));
        reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->rcTarget = target;
        return type;
    };
    struct Case {
        const char* name;
        LONG width, height;
        RECT target;
        bool topDown;
        size_t left, top;
    };
    const Case cases[] = {
        {"wider rows", 128, 48, {}, false, 0, 0},
        {"wider rows, picture rectangle at the origin", 100, 48, {0, 0, 64, 48}, false, 0, 0},
        {"placed inside a larger surface", 128, 64, {16, 8, 80, 56}, false, 16, 8},
        {"top-down surface", 128, -64, {16, 8, 80, 56}, true, 16, 8},
        {"rectangle the picture does not fit", 128, 64, {100, 40, 164, 88}, false, 0, 0},
    };
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    const std::vector<uint8_t> picture = Picture(jpeg, 64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubAllocator* allocator = StubAllocator::Create();
        allocator->AddRef();
        allocator->m_minBuffer = static_cast<long>(Rgb24ImageSize(c.width, std::abs(c.height)));
        Start(64, 48, allocator);
        allocator->m_attachType = attached(c.width, c.height, c.target);
        for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Send(jpeg), S_OK);
        EXPECT_EQ(OutputBitmap().biWidth, c.width);
        EXPECT_EQ(OutputBitmap().biHeight, c.height);
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        ASSERT_EQ(Delivered().size(), 2u);
        const size_t stride = Rgb24RowStride(c.width);
        const size_t rows = static_cast<size_t>(std::abs(c.height));
        for (const auto& sample : Delivered()) {
            EXPECT_EQ(sample.bytes.size(), stride * rows);
            EXPECT_TRUE(PictureIn(sample.bytes, stride, rows, c.topDown, c.left, c.top, 64, 48) == picture);
        }
        allocator->Release();
        Finish();
    }

    for (const CMediaType& unusable :
         {attached(32, 48, {}), attached(64, 40, {}), [] {
              CMediaType t = Rgb24VideoInfoType(64, 48);
              reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader.biBitCount = 32;
              return t;
          }()}) {
        StubAllocator* allocator = StubAllocator::Create();
        allocator->AddRef();
        Start(64, 48, allocator);
        allocator->m_attachType = unusable;
        EXPECT_EQ(Send(jpeg), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(OutputBitmap().biWidth, 64);
        EXPECT_EQ(Send(jpeg), S_OK) << "the next sample carries no type";
        allocator->Release();
        Finish();
    }
}

// A downstream that connects with a top-down type gets its frames top row first, and keeps
// top-down types across size changes.
TEST_F(Pipeline, TopDownOutputTypesGetTopDownFrames) {
    Make(MjpgType(64, 48));
    m_sink->Pin()->m_proposed.push_back(Rgb24VideoInfoType(64, -48));
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    ASSERT_EQ(OutputBitmap().biHeight, -48);
    m_graph = StubGraph::Create();
    ASSERT_EQ(m_filter->JoinFilterGraph(m_graph, L"decoder"), S_OK);
    ASSERT_EQ(m_source->Pause(), S_OK);
    ASSERT_EQ(m_sink->Pause(), S_OK);
    ASSERT_EQ(m_filter->Pause(), S_OK);
    ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input)), S_OK);

    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    EXPECT_EQ(Send(jpeg), S_OK);
    CMediaType narrower = MjpgType(33, 17);
    const std::vector<uint8_t> small = PatternJpeg(33, 17);
    EXPECT_EQ(Send(small, &narrower), S_OK);
    ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    EXPECT_EQ(VideoInfo(m_sink->Pin()->m_reconnectTypes[0])->bmiHeader.biHeight, -17);
    ASSERT_EQ(Delivered().size(), 2u);
    EXPECT_TRUE(PictureIn(Delivered()[0].bytes, Rgb24RowStride(64), 48, true, 0, 0, 64, 48) ==
                Picture(jpeg, 64, 48));
    EXPECT_TRUE(PictureIn(Delivered()[1].bytes, Rgb24RowStride(33), 17, true, 0, 0, 33, 17) ==
                Picture(small, 33, 17));
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The image with a segment (code, payload) right after its SOI.
std::vector<uint8_t> WithSegment(std::vector<uint8_t> image, int code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> segment = {0xFF, static_cast<uint8_t>(code),
                                    static_cast<uint8_t>((payload.size() + 2) >> 8),
                                    static_cast<uint8_t>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    image.insert(image.begin() + 2, segment.begin(), segment.end());
    return image;
}

std::vector<uint8_t> WithAvi1(const std::vector<uint8_t>& image, uint8_t polarity) {
    return WithSegment(image, 0xE0, {'A', 'V', 'I', '1', polarity, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Two fields woven line by line: the top field's rows are the frame's even rows.
std::vector<uint8_t> Woven(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom, int width,
                           int fieldHeight) {
    const std::vector<uint8_t> fields[2] = {Picture(top, width, fieldHeight),
                                            Picture(bottom, width, fieldHeight)};
    const size_t row = 3 * static_cast<size_t>(width);
    std::vector<uint8_t> frame;
    for (int y = 0; y < 2 * fieldHeight; ++y) {
        const auto from = fields[y % 2].begin() + static_cast<std::ptrdiff_t>(row * (y / 2));
        frame.insert(frame.end(), from, from + static_cast<std::ptrdiff_t>(row));
    }
    return frame;
}

// A sample holding two images of the full width and half the frame's height is an interlaced
// frame's two fields: both are decoded and woven, the first one on top unless the AVI1 segment
// of the first image says it is the bottom field. Its end is found through its segments, so an
// EXIF thumbnail's own EOI does not cut it short. Samples whose second image is missing or of
// another size are refused, as any frame of the wrong size is.
TEST_F(Pipeline, TwoFieldSamplesAreWovenByTheirPolarity) {
    const std::vector<uint8_t> top = PatternJpeg(64, 24, 1);
    const std::vector<uint8_t> bottom = PatternJpeg(64, 24, 2);
    const std::vector<uint8_t> woven = Woven(top, bottom, 64, 24);
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> thumbnail = PatternJpeg(16, 8);
    exif.insert(exif.end(), thumbnail.begin(), thumbnail.end());
    std::vector<uint8_t> damaged = bottom;
    damaged[PatternStream(64, 24, 2).at.at("sof.p")] = 9;
    const struct {
        const char* name;
        std::vector<uint8_t> sample;
        HRESULT result;
    } cases[] = {
        {"no AVI1: the first image is the top field", Joined({top, bottom}), S_OK},
        {"AVI1 polarity 0", Joined({WithAvi1(top, 0), WithAvi1(bottom, 1)}), S_OK},
        {"AVI1 polarity 1: the first image is the bottom field",
         Joined({WithAvi1(bottom, 1), WithAvi1(top, 0)}), S_OK},
        {"an EXIF thumbnail in the first field", Joined({WithSegment(top, 0xE1, exif), bottom}), S_OK},
        {"one field alone", top, S_FALSE},
        {"a second image of another height", Joined({top, PatternJpeg(64, 16)}), S_FALSE},
        {"a second image of another width", Joined({top, PatternJpeg(48, 24)}), S_FALSE},
        {"a second field that fails to decode", Joined({top, damaged}), S_FALSE},
    };
    for (const bool topDown : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (topDown ? ", top-down surface" : ""));
            StubAllocator* allocator = StubAllocator::Create();
            allocator->AddRef();
            Start(64, 48, allocator);
            if (topDown) allocator->m_attachType = Rgb24VideoInfoType(64, -48);
            EXPECT_EQ(Send(c.sample), c.result);
            ASSERT_EQ(Delivered().size(), c.result == S_OK ? 1u : 0u);
            if (c.result == S_OK) {
                EXPECT_EQ(Delivered()[0].bytes.size(), Rgb24ImageSize(64, 48));
                EXPECT_TRUE(PictureIn(Delivered()[0].bytes, Rgb24RowStride(64), 48, topDown, 0, 0, 64, 48) ==
                            woven);
            }
            // A single image of the full height is decoded as before.
            const std::vector<uint8_t> whole = PatternJpeg(64, 48, 3);
            EXPECT_EQ(Send(whole), S_OK);
            ASSERT_FALSE(Delivered().empty());
            EXPECT_TRUE(PictureIn(Delivered().back().bytes, Rgb24RowStride(64), 48, topDown, 0, 0, 64, 48) ==
                        Picture(whole, 64, 48));
            allocator->Release();
            Finish();
        }
    }
}

TEST_F(Pipeline, StreamingOwnsTheDecoder) {
    Start(64, 48);
    EXPECT_NE(m_filter->m_pDecoder, nullptr);
    EXPECT_EQ(Send(PatternJpeg(64, 48)), S_OK);
    ASSERT_EQ(m_filter->Stop(), S_OK);
    EXPECT_EQ(m_filter->m_pDecoder, nullptr);
    // Streaming again decodes as before.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(Send(PatternJpeg(64, 48)), S_OK);
    EXPECT_EQ(Delivered().size(), 2u);
}

} // namespace
