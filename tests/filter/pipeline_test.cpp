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
#include <functional>
#include <vector>

#include "filter/rgb24_layout.h"
#include "tests/support/bottom_up_frame.h"
#include "tests/support/layout_frame.h"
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
    // Source -> filter -> sink, all paused, the filter in a graph of ours; a given output type
    // is the only one the sink takes.
    void Start(LONG width, LONG height, StubAllocator* sinkAllocator = nullptr,
               const CMediaType* output = nullptr, const CMediaType* input = nullptr) {
        Make(input ? *input : MjpgType(width, height));
        if (sinkAllocator) m_sink->Pin()->m_pOwnAllocator = sinkAllocator;
        if (output) {
            m_sink->Pin()->m_proposed.push_back(*output);
            m_sink->Pin()->m_accept = [subtype = output->subtype, format = output->formattype](const CMediaType& type) {
                return type.subtype == subtype && type.formattype == format;
            };
        }
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
        if (output) {
            BITMAPINFOHEADER wanted = {};
            ASSERT_EQ(GetBitmapHeader(output, &wanted), S_OK);
            ASSERT_EQ(OutputBitmap().biHeight, wanted.biHeight);
        }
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
                 DWORD streamId = AM_STREAM_MEDIA, const std::function<void(StubSample*)>& bend = {}) {
        StubSample* sample = StubSample::Create(bytes);
        if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
        sample->m_streamId = streamId;
        if (bend) bend(sample);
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
        EXPECT_EQ(GetBitmapHeader(&m_filter->m_pOutput->CurrentMediaType(), &header), S_OK);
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

TEST_F(Pipeline, FramesArriveBottomUpAtTheDibStrideWithTheirLength) {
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
            // The source's samples carry no times, and are sync points only.
            EXPECT_FALSE(sample.timed);
            EXPECT_TRUE(sample.syncPoint);
            EXPECT_FALSE(sample.preroll || sample.discontinuity);
        }
        EXPECT_TRUE(SizeEvents().empty());
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        Finish();
    }
}

// The images of a sample one after the other.
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Every frame carries its sample's times, media times and flags, whatever the sample before had
// (the allocator hands its buffers round again), one frame of two fields included; a sample
// without times gives a frame without times.
TEST_F(Pipeline, FramesCarryTheirSamplesTimesAndFlags) {
    struct Case {
        const char* name;
        HRESULT timeResult;
        REFERENCE_TIME start, stop;
        bool mediaTimes;
        bool syncPoint, preroll, discontinuity;
    };
    const Case cases[] = {
        {"start and stop, media times, sync point, discontinuity", S_OK, 400000, 733333, true, true, false, true},
        {"no times", VFW_E_SAMPLE_TIME_NOT_SET, 0, 0, false, true, false, false},
        {"a start time alone, preroll, no sync point", VFW_S_NO_STOP_TIME, 1000000, 0, false, false, true, false},
        {"negative times before a seek point, preroll", S_OK, -333333, 0, true, true, true, false},
    };
    const std::vector<uint8_t> frame = PatternJpeg(64, 48);
    const std::vector<uint8_t> fields = Joined({PatternJpeg(64, 24, 1), PatternJpeg(64, 24, 2)});
    Start(64, 48);
    size_t sent = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            for (const std::vector<uint8_t>* sample : {&frame, &fields}) {
                SCOPED_TRACE(std::string(c.name) + (sample == &fields ? ", two fields" : ""));
                const LONGLONG mediaStart = 12 + static_cast<LONGLONG>(sent);
                ASSERT_EQ(Send(*sample, nullptr, AM_STREAM_MEDIA,
                               [&](StubSample* s) {
                                   s->m_timeResult = c.timeResult;
                                   s->m_start = c.start;
                                   s->m_stop = c.stop;
                                   s->m_mediaTimeSet = c.mediaTimes;
                                   s->m_mediaStart = mediaStart;
                                   s->m_mediaStop = mediaStart + 1;
                                   s->m_syncPoint = c.syncPoint;
                                   s->m_preroll = c.preroll;
                                   s->m_discontinuity = c.discontinuity;
                               }),
                          S_OK);
                ASSERT_EQ(Delivered().size(), ++sent);
                const auto& got = Delivered().back();
                EXPECT_EQ(got.timeResult, c.timeResult);
                if (SUCCEEDED(c.timeResult)) {
                    EXPECT_EQ(got.start, c.start);
                    EXPECT_EQ(got.stop, c.timeResult == S_OK ? c.stop : c.start + 1);
                }
                EXPECT_EQ(got.mediaTimeResult, c.mediaTimes ? S_OK : VFW_E_MEDIA_TIME_NOT_SET);
                if (c.mediaTimes) {
                    EXPECT_EQ(got.mediaStart, mediaStart);
                    EXPECT_EQ(got.mediaStop, mediaStart + 1);
                }
                EXPECT_EQ(got.syncPoint, c.syncPoint);
                EXPECT_EQ(got.preroll, c.preroll);
                EXPECT_EQ(got.discontinuity, c.discontinuity);
            }
        }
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
    // Dropped, and upstream told to go on (S_FALSE would ask it to stop sending).
    EXPECT_EQ(Send(damagedHeader), S_OK); // the decoder's failure
    EXPECT_EQ(Send(otherSize), S_OK);     // a frame of its own size is refused, not sheared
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
        EXPECT_EQ(Send(PatternJpeg(size.first, size.second)), S_OK); // dropped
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

    // A surface larger than the sample it came with: refused, and the output type and its
    // buffers stay what they were, so the next sample is decoded into a buffer of today's size.
    for (const CMediaType& larger : {attached(128, 64, {}), attached(64, 4194304, {})}) {
        StubAllocator* allocator = StubAllocator::Create();
        allocator->AddRef();
        allocator->m_maxBuffer = static_cast<long>(Rgb24ImageSize(64, 48));
        Start(64, 48, allocator);
        const int setCount = allocator->m_setCount;
        allocator->m_attachType = larger;
        EXPECT_EQ(Send(jpeg), VFW_E_BUFFER_OVERFLOW);
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(OutputBitmap().biWidth, 64);
        EXPECT_EQ(OutputBitmap().biHeight, 48);
        EXPECT_EQ(Send(jpeg), S_OK) << "the next sample carries no type";
        EXPECT_EQ(allocator->m_setCount, setCount) << "buffers sized again";
        ASSERT_EQ(Delivered().size(), 1u);
        EXPECT_TRUE(PictureIn(Delivered()[0].bytes, Rgb24RowStride(64), 48, false, 0, 0, 64, 48) == picture);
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
        bool delivered;
    } cases[] = {
        {"no AVI1: the first image is the top field", Joined({top, bottom}), true},
        {"AVI1 polarity 0", Joined({WithAvi1(top, 0), WithAvi1(bottom, 1)}), true},
        {"AVI1 polarity 1: the first image is the bottom field",
         Joined({WithAvi1(bottom, 1), WithAvi1(top, 0)}), true},
        {"an EXIF thumbnail in the first field", Joined({WithSegment(top, 0xE1, exif), bottom}), true},
        {"one field alone", top, false},
        {"a second image of another height", Joined({top, PatternJpeg(64, 16)}), false},
        {"a second image of another width", Joined({top, PatternJpeg(48, 24)}), false},
        {"a second field that fails to decode", Joined({top, damaged}), false},
    };
    for (const bool topDown : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (topDown ? ", top-down surface" : ""));
            StubAllocator* allocator = StubAllocator::Create();
            allocator->AddRef();
            Start(64, 48, allocator);
            if (topDown) allocator->m_attachType = Rgb24VideoInfoType(64, -48);
            // A sample that is no frame is dropped; upstream goes on sending.
            EXPECT_EQ(Send(c.sample), S_OK);
            ASSERT_EQ(Delivered().size(), c.delivered ? 1u : 0u);
            if (c.delivered) {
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

// ---- The other output layouts ------------------------------------------------------------

struct Layout {
    const char* name;
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    int32_t decoderFormat;
    bool nv12;
    // Bytes a row of width pixels takes (NV12: the luma row).
    size_t (*rowBytes)(size_t width);
};

size_t Rgb32RowBytes(size_t width) { return 4 * width; }
size_t Yuy2RowBytes(size_t width) { return 4 * ((width + 1) / 2); }
size_t Nv12RowBytes(size_t width) { return width; }

const Layout kRgb32 = {"RGB32", &MEDIASUBTYPE_RGB32, 32, BI_RGB, JpegFormatPackedBgrx, false, Rgb32RowBytes};
const Layout kYuy2 = {"YUY2", &MEDIASUBTYPE_YUY2, 16, 0x32595559, JpegFormatYuy2, false, Yuy2RowBytes};
const Layout kNv12 = {"NV12", &MEDIASUBTYPE_NV12, 12, 0x3231564E, JpegFormatNv12, true, Nv12RowBytes};

size_t StrideOf(const Layout& layout, size_t width) { return (layout.rowBytes(width) + 3) & ~size_t{3}; }
size_t ChromaRows(size_t height) { return (height + 1) / 2; }
size_t ImageSize(const Layout& layout, size_t width, size_t height) {
    return StrideOf(layout, width) * (height + (layout.nv12 ? ChromaRows(height) : 0));
}

CMediaType LayoutType(const Layout& layout, LONG width, LONG height, DWORD sizeImage = 0) {
    return VideoInfoType(*layout.subtype, layout.bitCount, layout.compression, width, height, sizeImage);
}

// The picture's rows read out of a sample of the layout with rows `stride` apart, `rows` of them
// (top row first when topDown), the picture's top left at (left, top): its rows of row bytes one
// after the other, top row first, then for NV12 its chroma rows likewise. Empty when the sample
// is too short.
std::vector<uint8_t> LayoutPictureIn(const std::vector<uint8_t>& sample, const Layout& layout, size_t stride,
                                     size_t rows, bool topDown, size_t left, size_t top, size_t width,
                                     size_t height) {
    std::vector<uint8_t> picture;
    const auto take = [&](size_t at, size_t length) {
        if (at + length > sample.size()) return false;
        picture.insert(picture.end(), sample.begin() + at, sample.begin() + at + length);
        return true;
    };
    const size_t row = layout.rowBytes(width);
    const size_t column = layout.nv12 ? left : layout.rowBytes(left);
    for (size_t y = 0; y < height; ++y) {
        const size_t slot = topDown ? top + y : rows - 1 - (top + y);
        if (!take(slot * stride + column, row)) return {};
    }
    if (layout.nv12) {
        for (size_t y = 0; y < ChromaRows(height); ++y)
            if (!take(stride * (rows + top / 2 + y) + left, 2 * ((width + 1) / 2))) return {};
    }
    return picture;
}

// The decoder's own picture of the image in the layout, as LayoutPictureIn gives it.
std::vector<uint8_t> LayoutPicture(const std::vector<uint8_t>& jpeg, const Layout& layout, int width,
                                   int height) {
    const size_t stride = StrideOf(layout, width);
    const std::vector<uint8_t> frame = DecodedLayout(jpeg, width, height, layout.decoderFormat, stride);
    EXPECT_FALSE(frame.empty()) << "the decoder refuses the image in " << layout.name;
    return LayoutPictureIn(frame, layout, stride, height, true, 0, 0, width, height);
}

// Frames in each layout are the decoder's own picture in it, in the row order the type gives,
// at the layout's DIB stride with the padding cleared, and an RGB32 frame is the RGB24 frame with
// X = 255.
TEST_F(Pipeline, EveryLayoutArrivesAsTheDecoderWritesIt) {
    // The YUV layouts are top-down with a positive height; RGB32 is bottom-up unless its height
    // is negative, as RGB24.
    const struct {
        const Layout* layout;
        bool topDown;
        LONG heightSign;
    } layouts[] = {{&kRgb32, false, 1}, {&kRgb32, true, -1}, {&kYuy2, true, 1}, {&kNv12, true, 1}};
    // Rows with and without padding, odd widths and heights (a YUY2 pair and an NV12 chroma
    // sample that repeat their last pixel), one pixel.
    const struct { int width, height; } sizes[] = {{64, 48}, {642, 480}, {33, 17}, {34, 17}, {1, 1}};
    for (const auto& l : layouts) {
        const Layout& layout = *l.layout;
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << layout.name << (l.topDown ? " top-down " : " ") << size.width
                                            << "x" << size.height);
            const CMediaType output = LayoutType(layout, size.width, l.heightSign * size.height);
            Start(size.width, size.height, nullptr, &output);
            if (HasFatalFailure()) return;
            const std::vector<uint8_t> jpeg = PatternJpeg(size.width, size.height, size.width);
            const std::vector<uint8_t> expected = LayoutPicture(jpeg, layout, size.width, size.height);
            for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Send(jpeg), S_OK);
            ASSERT_EQ(Delivered().size(), 2u);
            const size_t stride = StrideOf(layout, size.width);
            for (const auto& sample : Delivered()) {
                ASSERT_EQ(sample.bytes.size(), ImageSize(layout, size.width, size.height));
                EXPECT_TRUE(LayoutPictureIn(sample.bytes, layout, stride, size.height, l.topDown, 0, 0,
                                            size.width, size.height) == expected);
                // Whatever the rows leave over to the stride is zero.
                size_t padding = 0;
                for (size_t y = 0; y < sample.bytes.size() / stride; ++y) {
                    const size_t used = layout.nv12 && y >= static_cast<size_t>(size.height)
                                            ? 2 * ((size.width + 1) / 2)
                                            : layout.rowBytes(size.width);
                    for (size_t k = used; k < stride; ++k) padding |= sample.bytes[y * stride + k];
                }
                EXPECT_EQ(padding, 0u);
            }
            if (&layout == &kRgb32) {
                const std::vector<uint8_t> rgb24 = Picture(jpeg, size.width, size.height);
                const std::vector<uint8_t> bgrx =
                    LayoutPictureIn(Delivered()[0].bytes, layout, stride, size.height, l.topDown, 0, 0,
                                    size.width, size.height);
                ASSERT_EQ(bgrx.size(), rgb24.size() / 3 * 4);
                bool same = true;
                for (size_t p = 0; p < rgb24.size() / 3; ++p) {
                    same = same && bgrx[4 * p + 3] == 255;
                    for (size_t k = 0; k < 3; ++k) same = same && bgrx[4 * p + k] == rgb24[3 * p + k];
                }
                EXPECT_TRUE(same) << "RGB32 is not RGB24 with X = 255";
            }
            EXPECT_TRUE(SizeEvents().empty());
            Finish();
        }
    }
}

// A size change keeps the connected layout: downstream is offered it at the new size, with that
// layout's image size, and the frames come in it.
TEST_F(Pipeline, ASizeChangeRenegotiatesTheConnectedLayout) {
    const struct {
        const Layout* layout;
        LONG fromHeight; // its sign is the type's row order
        int toWidth, toHeight;
        DWORD sizeImage;
    } cases[] = {
        {&kRgb32, 240, 322, 240, 309120}, {&kRgb32, -240, 33, 17, 2244},   {&kYuy2, 240, 322, 240, 154560},
        {&kYuy2, 240, 33, 17, 1156},      {&kNv12, 240, 322, 240, 116640}, {&kNv12, 240, 33, 17, 936},
        {&kNv12, 240, 640, 480, 460800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout->name << " " << c.toWidth << "x" << c.toHeight);
        const CMediaType output = LayoutType(*c.layout, 640, c.fromHeight);
        Start(640, 240, nullptr, &output);
        if (HasFatalFailure()) return;
        CMediaType changed = MjpgType(c.toWidth, c.toHeight);
        const std::vector<uint8_t> jpeg = PatternJpeg(c.toWidth, c.toHeight);
        EXPECT_EQ(Send(jpeg, &changed), S_OK);
        ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
        const CMediaType& offered = m_sink->Pin()->m_reconnectTypes[0];
        EXPECT_EQ(offered.subtype, *c.layout->subtype);
        EXPECT_EQ(VideoInfo(offered)->bmiHeader.biWidth, c.toWidth);
        EXPECT_EQ(VideoInfo(offered)->bmiHeader.biHeight, c.fromHeight < 0 ? -c.toHeight : c.toHeight);
        EXPECT_EQ(VideoInfo(offered)->bmiHeader.biSizeImage, c.sizeImage);
        EXPECT_EQ(VideoInfo(offered)->bmiHeader.biBitCount, c.layout->bitCount);
        ASSERT_EQ(SizeEvents().size(), 1u);
        ASSERT_EQ(Delivered().size(), 1u);
        EXPECT_EQ(Delivered()[0].bytes.size(), c.sizeImage);
        EXPECT_TRUE(LayoutPictureIn(Delivered()[0].bytes, *c.layout, StrideOf(*c.layout, c.toWidth),
                                    c.toHeight, c.fromHeight < 0 || c.layout != &kRgb32, 0, 0, c.toWidth,
                                    c.toHeight) == LayoutPicture(jpeg, *c.layout, c.toWidth, c.toHeight));
        Finish();
    }
}

// A type downstream attaches to a sample may switch the layout, or put the picture into a
// surface of its own: wider rows, more rows (an NV12 surface of 16-row multiples, whose chroma
// plane starts below all of them), the picture where rcTarget puts it on whole chroma samples,
// else at the top left. One the filter cannot write is refused and nothing is delivered.
TEST_F(Pipeline, ATypeDownstreamAttachesSwitchesOrPlacesEveryLayout) {
    const auto attached = [](const Layout& layout, LONG width, LONG height, RECT target) {
        CMediaType type =
            LayoutType(layout, width, height,
                       static_cast<DWORD>(ImageSize(layout, width, static_cast<size_t>(std::abs(height)))));
        reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->rcTarget = target;
        return type;
    };
    struct Case {
        const char* name;
        const Layout* connected; // null: RGB24
        const Layout* layout;
        LONG width, height;
        RECT target;
        size_t left, top;
    };
    const Case cases[] = {
        {"RGB24 switched to NV12", nullptr, &kNv12, 64, 48, {}, 0, 0},
        {"RGB24 switched to YUY2", nullptr, &kYuy2, 64, 48, {}, 0, 0},
        {"NV12 switched to RGB32", &kNv12, &kRgb32, 64, 48, {}, 0, 0},
        {"NV12 with wider rows", &kNv12, &kNv12, 128, 48, {}, 0, 0},
        {"NV12 with more rows", &kNv12, &kNv12, 64, 64, {}, 0, 0},
        {"NV12 placed in a larger surface", &kNv12, &kNv12, 128, 64, {16, 8, 80, 56}, 16, 8},
        {"NV12 at an odd row: top left", &kNv12, &kNv12, 128, 64, {16, 7, 80, 55}, 0, 0},
        {"NV12 at an odd column: top left", &kNv12, &kNv12, 128, 64, {15, 8, 79, 56}, 0, 0},
        {"YUY2 placed at an odd row", &kYuy2, &kYuy2, 128, 64, {16, 7, 80, 55}, 16, 7},
        {"YUY2 at an odd column: top left", &kYuy2, &kYuy2, 128, 64, {15, 8, 79, 56}, 0, 0},
        {"RGB32 top-down surface", &kRgb32, &kRgb32, 128, -64, {16, 8, 80, 56}, 16, 8},
        {"RGB32 bottom-up surface", &kRgb32, &kRgb32, 128, 64, {15, 7, 79, 55}, 15, 7},
    };
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubAllocator* allocator = StubAllocator::Create();
        allocator->AddRef();
        const size_t rows = static_cast<size_t>(std::abs(c.height));
        allocator->m_minBuffer = static_cast<long>(ImageSize(*c.layout, c.width, rows));
        const CMediaType output = c.connected ? LayoutType(*c.connected, 64, 48) : Rgb24VideoInfoType(64, 48);
        Start(64, 48, allocator, &output);
        if (HasFatalFailure()) return;
        // The sink's own check of a sample's type takes every layout.
        m_sink->Pin()->m_accept = [](const CMediaType&) { return true; };
        allocator->m_attachType = attached(*c.layout, c.width, c.height, c.target);
        for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Send(jpeg), S_OK);
        EXPECT_EQ(m_filter->m_pOutput->CurrentMediaType().subtype, *c.layout->subtype);
        EXPECT_EQ(OutputBitmap().biWidth, c.width);
        EXPECT_EQ(OutputBitmap().biHeight, c.height);
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        ASSERT_EQ(Delivered().size(), 2u);
        const std::vector<uint8_t> picture = LayoutPicture(jpeg, *c.layout, 64, 48);
        for (const auto& sample : Delivered()) {
            EXPECT_EQ(sample.bytes.size(), ImageSize(*c.layout, c.width, rows));
            EXPECT_TRUE(LayoutPictureIn(sample.bytes, *c.layout, StrideOf(*c.layout, c.width), rows,
                                        c.height < 0 || c.layout != &kRgb32, c.left, c.top, 64,
                                        48) == picture);
        }
        allocator->Release();
        Finish();
    }

    for (const CMediaType& unusable :
         {attached(kYuy2, 64, -48, {}), attached(kNv12, 64, 40, {}), attached(kNv12, 62, 48, {}), [] {
              CMediaType t = LayoutType(kNv12, 64, 48);
              t.SetSubtype(&MEDIASUBTYPE_YV12);
              return t;
          }()}) {
        StubAllocator* allocator = StubAllocator::Create();
        allocator->AddRef();
        const CMediaType output = LayoutType(kNv12, 64, 48);
        Start(64, 48, allocator, &output);
        allocator->m_attachType = unusable;
        EXPECT_EQ(Send(jpeg), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(m_filter->m_pOutput->CurrentMediaType().subtype, MEDIASUBTYPE_NV12);
        EXPECT_EQ(Send(jpeg), S_OK) << "the next sample carries no type";
        allocator->Release();
        Finish();
    }
}

// The layout's type as a VIDEOINFOHEADER2 with the given interlace flags.
CMediaType LayoutVideoInfo2Type(const Layout& layout, LONG width, LONG height, DWORD interlaceFlags) {
    const CMediaType videoInfo = LayoutType(layout, width, height);
    CMediaType type = videoInfo;
    type.SetFormatType(&FORMAT_VideoInfo2);
    auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(block, 0, sizeof(*block));
    block->bmiHeader = VideoInfo(videoInfo)->bmiHeader;
    block->dwInterlaceFlags = interlaceFlags;
    return type;
}

constexpr DWORD kInterlacedBothFields = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
                                        AMINTERLACE_DisplayModeBobOrWeave;
// IMediaSample2's type-specific flags of a video frame.
constexpr DWORD kSampleField1First = 0x4, kSampleWeave = 0x8;

// Two fields woven in every layout: luma (and RGB) rows alternate. Under an interlaced type NV12
// keeps each field's chroma, its rows alternating too (the frame's chroma row 2k is the top
// field's row k), the way interlaced 4:2:0 is stored; an odd field height leaves the fields one
// chroma row more than the frame has, and the bottom field's last one is dropped. Under a
// progressive type each chroma row is for the two woven rows it covers, one of each field: the
// mean of the fields' chroma on those rows.
TEST_F(Pipeline, TwoFieldSamplesAreWovenInEveryLayout) {
    const struct {
        const Layout* layout;
        int fieldHeight;
        bool interlaced;
    } cases[] = {{&kYuy2, 24, false}, {&kNv12, 24, false}, {&kNv12, 23, false},
                 {&kNv12, 24, true},  {&kNv12, 23, true},  {&kRgb32, 23, false}};
    for (const auto& c : cases) {
        const Layout& layout = *c.layout;
        SCOPED_TRACE(testing::Message() << layout.name << " fields of 64x" << c.fieldHeight
                                        << (c.interlaced ? ", interlaced type" : ""));
        const int height = 2 * c.fieldHeight;
        const std::vector<uint8_t> fields[2] = {PatternJpeg(64, c.fieldHeight, 1),
                                                PatternJpeg(64, c.fieldHeight, 2)};
        const std::vector<uint8_t> pictures[2] = {LayoutPicture(fields[0], layout, 64, c.fieldHeight),
                                                  LayoutPicture(fields[1], layout, 64, c.fieldHeight)};
        const size_t row = layout.rowBytes(64);
        std::vector<uint8_t> woven;
        for (int y = 0; y < height; ++y) {
            const auto from = pictures[y % 2].begin() + static_cast<std::ptrdiff_t>(row * (y / 2));
            woven.insert(woven.end(), from, from + static_cast<std::ptrdiff_t>(row));
        }
        if (layout.nv12 && c.interlaced) {
            const size_t lumaBytes = row * static_cast<size_t>(c.fieldHeight);
            for (size_t y = 0; y < ChromaRows(height); ++y) {
                const auto from =
                    pictures[y % 2].begin() + static_cast<std::ptrdiff_t>(lumaBytes + 64 * (y / 2));
                woven.insert(woven.end(), from, from + 64);
            }
        } else if (layout.nv12) {
            // The fields' chroma on each of their rows: their YUY2 pictures.
            const std::vector<uint8_t> rows[2] = {LayoutPicture(fields[0], kYuy2, 64, c.fieldHeight),
                                                  LayoutPicture(fields[1], kYuy2, 64, c.fieldHeight)};
            for (size_t y = 0; y < static_cast<size_t>(c.fieldHeight); ++y)
                for (size_t k = 0; k < 64; ++k) {
                    const size_t at = y * 128 + 2 * k + 1; // Cb, Cr of pair k / 2
                    woven.push_back(static_cast<uint8_t>((rows[0][at] + rows[1][at] + 1) >> 1));
                }
        }
        const CMediaType output = c.interlaced
                                      ? LayoutVideoInfo2Type(layout, 64, height,
                                                             kInterlacedBothFields | AMINTERLACE_Field1First)
                                      : LayoutType(layout, 64, height);
        const CMediaType input = c.interlaced ? MjpgVideoInfo2Type(64, height, 0, 0,
                                                                   kInterlacedBothFields | AMINTERLACE_Field1First)
                                              : MjpgType(64, height);
        Start(64, height, nullptr, &output, &input);
        if (HasFatalFailure()) return;
        EXPECT_EQ(Send(Joined({fields[0], fields[1]})), S_OK);
        ASSERT_EQ(Delivered().size(), 1u);
        EXPECT_EQ(Delivered()[0].bytes.size(), ImageSize(layout, 64, height));
        EXPECT_TRUE(LayoutPictureIn(Delivered()[0].bytes, layout, StrideOf(layout, 64), height,
                                    layout.nv12 || &layout == &kYuy2, 0, 0, 64, height) == woven);
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        Finish();
    }
}

// A stream shows it is interlaced by its input type, or else by its first sample of two fields,
// which changes a VIDEOINFOHEADER2 output type as a size change does; every frame under an
// interlaced type says what it holds: both fields and which is shown first, or a progressive
// picture to be shown woven. A downstream that refuses the interlaced type keeps getting
// progressive frames.
TEST_F(Pipeline, InterlacedStreamsAreDescribed) {
    const std::vector<uint8_t> top = PatternJpeg(64, 24, 1);
    const std::vector<uint8_t> bottom = PatternJpeg(64, 24, 2);
    const std::vector<uint8_t> topFirst = Joined({top, bottom});
    const std::vector<uint8_t> bottomFirst = Joined({WithAvi1(bottom, 1), WithAvi1(top, 0)});
    const std::vector<uint8_t> whole = PatternJpeg(64, 48, 3);
    const auto interlaceFlags = [](const AM_MEDIA_TYPE& type) {
        return type.formattype == FORMAT_VideoInfo2
                   ? reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->dwInterlaceFlags
                   : ~DWORD{0};
    };

    // The input type says so: every VIDEOINFOHEADER2 offer says so too, field 2 first here.
    {
        const CMediaType input = MjpgVideoInfo2Type(64, 48, 0, 0, kInterlacedBothFields);
        const CMediaType output = LayoutVideoInfo2Type(kNv12, 64, 48, 0);
        Start(64, 48, nullptr, &output, &input);
        if (HasFatalFailure()) return;
        for (int position = 0; position < 8; position += 2) {
            CMediaType offered;
            ASSERT_EQ(m_filter->GetMediaType(position, &offered), S_OK);
            EXPECT_EQ(interlaceFlags(offered), kInterlacedBothFields) << position;
        }
        Finish();
    }

    // Found by the first two-field sample.
    struct Case {
        const char* name;
        HRESULT reconnect;
        bool accepts;
        bool interlaced; // the type downstream ends with
    };
    const Case cases[] = {
        {"downstream reconnects", S_OK, true, true},
        {"downstream takes the type on the next sample", VFW_E_ALREADY_CONNECTED, true, true},
        {"downstream refuses", VFW_E_ALREADY_CONNECTED, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMediaType output = LayoutVideoInfo2Type(kNv12, 64, 48, 0);
        Start(64, 48, nullptr, &output);
        if (HasFatalFailure()) return;
        EXPECT_EQ(interlaceFlags(m_filter->m_pOutput->CurrentMediaType()), 0u);
        m_sink->Pin()->m_reconnectResult = c.reconnect;
        m_sink->Pin()->m_accept = [&c](const CMediaType& type) {
            return type.subtype == MEDIASUBTYPE_NV12 && type.formattype == FORMAT_VideoInfo2 &&
                   (c.accepts || reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->dwInterlaceFlags == 0);
        };
        EXPECT_EQ(Send(whole), S_OK);
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty()) << "a progressive frame changes nothing";
        for (const std::vector<uint8_t>* sample : {&topFirst, &bottomFirst, &whole}) EXPECT_EQ(Send(*sample), S_OK);
        ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
        EXPECT_EQ(interlaceFlags(m_sink->Pin()->m_reconnectTypes[0]), kInterlacedBothFields | AMINTERLACE_Field1First);
        EXPECT_EQ(interlaceFlags(m_filter->m_pOutput->CurrentMediaType()),
                  c.interlaced ? kInterlacedBothFields | AMINTERLACE_Field1First : 0u);
        ASSERT_EQ(Delivered().size(), 4u);
        EXPECT_EQ(Delivered()[0].typeFlags, 0u);
        const DWORD expected[3] = {kSampleField1First, 0, kSampleWeave};
        for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Delivered()[i].typeFlags, c.interlaced ? expected[i - 1] : 0u) << i;
        // The type travels with the first frame that follows it when it was not reconnected.
        EXPECT_EQ(Delivered()[1].typeWidth != 0, c.reconnect != S_OK && c.accepts);
        // NV12 chroma per field under the interlaced type, for the woven frame under the other.
        const size_t chroma = 64 * 48;
        const uint8_t* got = Delivered()[1].bytes.data() + chroma;
        const std::vector<uint8_t> field = LayoutPicture(top, kNv12, 64, 24);
        EXPECT_EQ(std::equal(field.begin() + 64 * 24, field.begin() + 64 * 25, got), c.interlaced);
        Finish();
    }
}

} // namespace
