// The road of a sample through the decoder filter between stub peers: decoding,
// the turn to bottom-up rows, delivery, and the output type following the
// frame's size.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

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
    const uint8_t* frameBuffer = m_filter->m_pFrameBuffer;
    CMediaType same = MjpgType(64, 48);
    EXPECT_EQ(Send(jpeg, &same), S_OK);
    EXPECT_NE(m_filter->m_pDecoder, nullptr);
    EXPECT_NE(m_filter->m_pDecoder, before);
    EXPECT_EQ(m_filter->m_pFrameBuffer, frameBuffer);
    ASSERT_EQ(Delivered().size(), 2u);
    EXPECT_TRUE(Delivered()[1].bytes == ExpectedFrame(jpeg, 64, 48));
    EXPECT_TRUE(SizeEvents().empty());
}

TEST_F(Pipeline, ANarrowerInputTypeRewritesTheOutputAndTellsDownstreamAndTheGraph) {
    Start(640, 240);
    // Accepted by a type query only, never set on the pin.
    CMediaType narrower = MjpgType(320, 240);
    ASSERT_EQ(InputPin(m_filter)->QueryAccept(&narrower), S_OK);
    const std::vector<uint8_t> jpeg = PatternJpeg(320, 240);
    EXPECT_EQ(Send(jpeg), S_OK);

    ASSERT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    const VIDEOINFOHEADER* offered = VideoInfo(m_sink->Pin()->m_reconnectTypes[0]);
    EXPECT_EQ(offered->bmiHeader.biWidth, 320);
    EXPECT_EQ(offered->bmiHeader.biHeight, 240);
    EXPECT_EQ(offered->bmiHeader.biSizeImage, 230400u);
    EXPECT_EQ(offered->rcSource.right, 320);
    EXPECT_EQ(offered->rcTarget.bottom, 240);
    const auto events = SizeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param1, 0x00F00140);
    EXPECT_EQ(OutputBitmap().biWidth, 320);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, 320, 240));

    // The same frame again changes nothing more.
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_reconnectTypes.size(), 1u);
    EXPECT_EQ(SizeEvents().size(), 1u);
}

TEST_F(Pipeline, AWiderOrTallerTypeNeverSetIsRefusedWithoutDelivery) {
    for (const auto& size : {std::pair{800, 240}, std::pair{640, 200}}) {
        Start(640, 240);
        CMediaType other = MjpgType(size.first, size.second);
        ASSERT_EQ(InputPin(m_filter)->QueryAccept(&other), S_OK);
        EXPECT_EQ(Send(PatternJpeg(size.first, size.second)), E_FAIL);
        EXPECT_TRUE(Delivered().empty());
        EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
        Finish();
    }
}

TEST_F(Pipeline, DownstreamRefusingTheNewSizeGetsNoFrameUntilItTakesIt) {
    Start(640, 480);
    m_sink->Pin()->m_reconnectResult = VFW_E_TYPE_NOT_ACCEPTED;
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
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(OutputBitmap().biHeight, 240);
    ASSERT_EQ(SizeEvents().size(), 1u);
    EXPECT_EQ(SizeEvents()[0].param1, 0x00F00140);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, 320, 240));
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

TEST_F(Pipeline, ATypeDownstreamAttachesToASampleBecomesTheOutputType) {
    StubAllocator* allocator = StubAllocator::Create();
    allocator->AddRef();
    Start(64, 48, allocator);
    // A renderer asking for wider rows of the same frame.
    allocator->m_attachType = Rgb24VideoInfoType(128, 48, 128 * 48 * 3);
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(OutputBitmap().biWidth, 128);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(Delivered()[0].bytes == ExpectedFrame(jpeg, 64, 48));
    // The next frame keeps that type: it describes a frame at least as wide.
    EXPECT_EQ(Send(jpeg), S_OK);
    EXPECT_EQ(OutputBitmap().biWidth, 128);
    EXPECT_TRUE(m_sink->Pin()->m_reconnectTypes.empty());
    allocator->Release();
}

TEST_F(Pipeline, StreamingOwnsTheFrameBufferAndTheDecoder) {
    Start(64, 48);
    EXPECT_NE(m_filter->m_pFrameBuffer, nullptr);
    EXPECT_NE(m_filter->m_pDecoder, nullptr);
    EXPECT_EQ(Send(PatternJpeg(64, 48)), S_OK);
    ASSERT_EQ(m_filter->Stop(), S_OK);
    EXPECT_EQ(m_filter->m_pFrameBuffer, nullptr);
    EXPECT_EQ(m_filter->m_pDecoder, nullptr);
    // Streaming again decodes as before.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(Send(PatternJpeg(64, 48)), S_OK);
    EXPECT_EQ(Delivered().size(), 2u);
}

} // namespace
