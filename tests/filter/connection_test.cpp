// Connections with stub peers on both sides, and what the connected filter
// does with state changes, samples, flushes and stream events.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include "filter/rgb24_layout.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Joins one decoder filter to a stub source and a stub sink, then checks both ends of each link
// through the pins' COM interfaces and the stubs' recorded calls. A test first makes the filter
// and connects its input, then its output, because the output types that fit depend on the input's
// frame size. Streaming tests next pause the source and the filter, push a sample by hand into the
// input pin and read the sink's counters. Seeking tests take the opposite path, asking the output
// pin and looking at what reached the source. Interface pointers and samples are counted
// references that each test releases itself.
class Connection : public ConnectedFilter {
  protected:
    // A failed ASSERT here leaves only this helper, so the calling test would carry on with pins
    // that are not connected.
    void ConnectBoth(LONG width = 640, LONG height = 480) {
        Make(MjpgType(width, height));
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
    }
    // A sample from the source's allocator, which the decoder's input pin supplied.
    IMediaSample* SourceSample() {
        // Stays null when no buffer is delivered. The source has to be paused first, or its
        // allocator is not committed. The caller owns the returned reference and must release it.
        IMediaSample* sample = nullptr;
        EXPECT_EQ(m_source->Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        return sample;
    }
};

TEST_F(Connection, InputConnectsWithTheSourceTypeAndGivesItsAllocator) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(InputPin(m_filter)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(m_source->Pin()));
    peer->Release();

    AM_MEDIA_TYPE connected;
    ASSERT_EQ(InputPin(m_filter)->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(CMediaType(connected) == m_source->Pin()->m_offered);
    // ConnectionMediaType hands out a copy with its own format block. FreeMediaType frees that
    // block, not the structure, which is on the stack.
    FreeMediaType(connected);
    EXPECT_EQ(m_filter->m_input.width, 640u);
    EXPECT_EQ(m_filter->m_input.height, 480u);
    // 640 pixels take 1920 bytes, already a multiple of four, so a row has no padding: 1920 * 480
    // = 921600.
    EXPECT_EQ(Rgb24ImageSize(m_filter->m_input.width, m_filter->m_input.height), 921600u);

    // The source negotiated the kit's allocator offered by our input pin.
    IMemAllocator* allocator = m_source->Pin()->Allocator();
    ASSERT_NE(allocator, nullptr);
    IMemAllocator* ours = nullptr;
    IMemInputPin* memInput = nullptr;
    ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)),
              S_OK);
    ASSERT_EQ(memInput->GetAllocator(&ours), S_OK);
    // Equal pointers show that both pins hold one allocator object, not two with like properties.
    // GetAllocator added a reference, hence the Release below.
    EXPECT_EQ(ours, allocator);
    ours->Release();
    memInput->Release();

    EXPECT_EQ(ConnectInput(), VFW_E_ALREADY_CONNECTED);
}

TEST_F(Connection, OutputConnectsWithItsVideoInfoType) {
    // Width 642 is chosen because its rows need padding, which 640 would not show.
    ConnectBoth(642, 480);
    const CMediaType& type = m_sink->Pin()->CurrentMediaType();
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(VideoInfo(type)->bmiHeader.biWidth, 642);
    EXPECT_EQ(VideoInfo(type)->bmiHeader.biHeight, 480);
    // A row is 642 * 3 = 1926 bytes, rounded up to 1928 for four-byte alignment, and 1928 * 480 =
    // 925440. Without padding it would be 924480.
    EXPECT_EQ(VideoInfo(type)->bmiHeader.biSizeImage, 925440u);
    // Compared with S_OK itself because QueryAccept refuses with S_FALSE, which SUCCEEDED would
    // let through.
    EXPECT_TRUE(OutputPin(m_filter)->QueryAccept(&type) == S_OK);

    // The sink's allocator was asked for one frame.
    ALLOCATOR_PROPERTIES properties;
    ASSERT_NE(m_filter->m_pOutput->Allocator(), nullptr);
    ASSERT_EQ(m_filter->m_pOutput->Allocator()->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.cBuffers, 1);
    EXPECT_EQ(properties.cbBuffer, 925440);
}

TEST_F(Connection, DownstreamProposalsComeFirst) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    // A wrong size is passed over; the top-down type of the right size wins
    // over the filter's own offer.
    m_sink->Pin()->m_proposed.push_back(Rgb24VideoInfoType(320, 240));
    // A negative height marks a top-down image. The filter's own offer has a positive height, so
    // finding -480 after connecting proves that this proposal was used.
    m_sink->Pin()->m_proposed.push_back(Rgb24VideoInfoType(640, -480));
    ASSERT_EQ(ConnectOutput(), S_OK);
    EXPECT_EQ(VideoInfo(m_sink->Pin()->CurrentMediaType())->bmiHeader.biHeight, -480);
}

TEST_F(Connection, RefusedTypesAndPeersLeaveThePinsUnconnected) {
    Make(MjpgType(640, 480));
    // Only MPEG video blocks downstream: nothing fits.
    m_sink->Pin()->m_accept = [](const CMediaType& type) { return type.formattype == FORMAT_MPEGVideo; };
    ASSERT_EQ(ConnectInput(), S_OK);
    // With no type given, the pins try their candidates in turn, and this code reports that the
    // whole list ran out. A single complete type that fails gives VFW_E_TYPE_NOT_ACCEPTED instead,
    // as below.
    EXPECT_EQ(ConnectOutput(), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(m_sink->Pin()->IsConnected());
    EXPECT_FALSE(m_filter->m_pOutput->IsConnected());

    // A fully specified type is tried as it is.
    m_sink->Pin()->m_accept = nullptr;
    CMediaType wrongSize = Rgb24VideoInfoType(320, 240);
    EXPECT_EQ(ConnectOutput(&wrongSize), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType right = Rgb24VideoInfoType(640, 480);
    // Succeeds after two refusals on the same pins, so a failed attempt must leave no half-made
    // connection behind.
    EXPECT_EQ(ConnectOutput(&right), S_OK);

    // Direct offers to the input pin.
    CMjpgDecFilter* other = NewDecoderFilter();
    CMediaType yuy2 = MjpgType(640, 480);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType mjpg = MjpgType(640, 480);
    EXPECT_EQ(InputPin(other)->ReceiveConnection(m_source->Pin(), &yuy2), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(InputPin(other)->ReceiveConnection(InputPin(m_filter), &mjpg), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(InputPin(other)->ReceiveConnection(nullptr, &mjpg), E_POINTER);
    EXPECT_FALSE(other->m_pInput->IsConnected());
    // A count of zero shows that the refused connections left no reference to this filter.
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(Connection, ConnectionsChangeOnlyWhileStopped) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(ConnectOutput(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(InputPin(m_filter)->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_filter->Stop(), S_OK);
    EXPECT_EQ(ConnectOutput(), S_OK);

    EXPECT_EQ(OutputPin(m_filter)->Disconnect(), S_OK);
    EXPECT_EQ(OutputPin(m_filter)->Disconnect(), S_FALSE);
    // Disconnect works on one end only. The sink's pin still counts as connected until it is told
    // too, and the reconnection below would fail.
    EXPECT_EQ(m_sink->Pin()->Disconnect(), S_OK);
    AM_MEDIA_TYPE type;
    EXPECT_EQ(OutputPin(m_filter)->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(ConnectOutput(), S_OK);
}

TEST_F(Connection, StateChangesCommitAndDecommitTheAllocators) {
    ConnectBoth();
    IMediaSample* sample = nullptr;
    // AM_GBF_NOWAIT makes the call return at once, so a missing buffer shows as an error and not
    // as a hang.
    EXPECT_EQ(m_filter->m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT),
              VFW_E_NOT_COMMITTED);

    // Each step holds a state change and what must be true after it. Lambdas without captures
    // convert to the plain function pointer.
    struct Step {
        HRESULT (*change)(CMjpgDecFilter*);
        FILTER_STATE state;
        bool committed;
    };
    // The order covers both ways out of the stopped state, through Pause and straight to Run, and
    // checks that going from running back to paused keeps the allocator committed.
    const Step steps[] = {
        {[](CMjpgDecFilter* f) { return f->Pause(); }, State_Paused, true},
        {[](CMjpgDecFilter* f) { return f->Run(0); }, State_Running, true},
        {[](CMjpgDecFilter* f) { return f->Stop(); }, State_Stopped, false},
        {[](CMjpgDecFilter* f) { return f->Run(0); }, State_Running, true},
        {[](CMjpgDecFilter* f) { return f->Pause(); }, State_Paused, true},
        {[](CMjpgDecFilter* f) { return f->Stop(); }, State_Stopped, false},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(step.change(m_filter), S_OK);
        FILTER_STATE state;
        EXPECT_EQ(m_filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, step.state);
        HRESULT hr = m_filter->m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
        EXPECT_EQ(hr, step.committed ? S_OK : VFW_E_NOT_COMMITTED) << step.state;
        // The pool has a single buffer, so keeping it would make the next committed step fail.
        // Clearing the pointer stops a later failed call from leading to a second release.
        if (sample) sample->Release();
        sample = nullptr;
    }
}

TEST_F(Connection, ReceiveRunsTheKitChecksFirst) {
    ConnectBoth();
    // Only the source is paused, which commits the allocator that the sample comes from. The
    // filter stays stopped for the first Receive.
    ASSERT_EQ(m_source->Pause(), S_OK);
    IMediaSample* sample = SourceSample();
    ASSERT_NE(sample, nullptr);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);

    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
    ASSERT_EQ(m_filter->Pause(), S_OK);
    ASSERT_EQ(m_sink->Pause(), S_OK);
    // The sample passes the kit's checks; its bytes are no JPEG image, so the
    // frame is dropped and nothing goes downstream, while upstream is told to go on.
    EXPECT_EQ(input->Receive(sample), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_received, 0);

    // A flush refuses samples until it ends, and travels downstream.
    EXPECT_EQ(InputPin(m_filter)->BeginFlush(), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_beginFlush, 1);
    // S_FALSE is a success code, so only an exact comparison tells a refusal during a flush from
    // an accepted sample.
    EXPECT_EQ(input->Receive(sample), S_FALSE);
    EXPECT_EQ(InputPin(m_filter)->EndFlush(), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_endFlush, 1);
    EXPECT_EQ(input->Receive(sample), S_OK);

    // A type the input refuses stops the stream until the next stop.
    CMediaType yuy2 = MjpgType(640, 480);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    // The type travels on the sample itself, and Receive treats it as a format change in
    // mid-stream.
    ASSERT_EQ(sample->SetMediaType(&yuy2), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    // The sample no longer carries a type, so this error comes from the state the earlier refusal
    // left in the pin.
    EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(InputPin(m_filter)->EndOfStream(), VFW_E_RUNTIME_ERROR);
    ASSERT_EQ(m_filter->Stop(), S_OK);
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(input->Receive(sample), S_OK);

    // A new type that the input takes is recorded on the way in and set on
    // the input pin, even when the sample's bytes then fail to decode.
    CMediaType narrower = MjpgType(320, 480);
    ASSERT_EQ(sample->SetMediaType(&narrower), S_OK);
    EXPECT_EQ(input->Receive(sample), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_received, 0);
    EXPECT_EQ(m_filter->m_input.width, 320u);

    EXPECT_EQ(InputPin(m_filter)->EndOfStream(), S_OK);
    // The count is one although EndOfStream was called twice: the call refused after the runtime
    // error never reached the sink.
    EXPECT_EQ(m_sink->Pin()->m_endOfStream, 1);
    EXPECT_EQ(InputPin(m_filter)->NewSegment(0, 10000000, 1.0), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_newSegment, 1);

    // The sample goes back before the stops, since an allocator finishes decommitting only when
    // its outstanding samples have returned.
    sample->Release();
    input->Release();
    ASSERT_EQ(m_filter->Stop(), S_OK);
    ASSERT_EQ(m_sink->Stop(), S_OK);
    ASSERT_EQ(m_source->Stop(), S_OK);
}

TEST_F(Connection, ReceiveWithTheOutputUnconnectedIsRefused) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(m_source->Pause(), S_OK);
    // Pausing works without an output connection, so the refusal below is about the missing peer
    // and not about the filter's state.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    IMediaSample* sample = SourceSample();
    IMemInputPin* input = nullptr;
    ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(InputPin(m_filter)->BeginFlush(), VFW_E_NOT_CONNECTED);
    sample->Release();
    input->Release();
    ASSERT_EQ(m_source->Stop(), S_OK);
}

TEST_F(Connection, QualityMessagesStopAtTheFilter) {
    ConnectBoth();
    IQualityControl* quality = nullptr;
    ASSERT_EQ(OutputPin(m_filter)->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)),
              S_OK);
    Quality late = {Famine, 500, -10000, 0};
    EXPECT_EQ(quality->Notify(m_sink, late), S_OK);
    // S_OK from Notify could also mean that the message was passed on. The source's zero count
    // shows that the filter kept it.
    EXPECT_EQ(m_source->Pin()->m_notifyCount, 0);
    quality->Release();
}

// The output pin seeks as the source does: IMediaSeeking and IMediaPosition go to the pin
// upstream, in both time units; without an upstream that seeks (or any upstream) they say so.
TEST_F(Connection, SeekingPassesThroughToTheSource) {
    Make(MjpgType(640, 480));
    IMediaSeeking* seeking = nullptr;
    IMediaPosition* position = nullptr;
    ASSERT_EQ(OutputPin(m_filter)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    ASSERT_EQ(OutputPin(m_filter)->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
              S_OK);
    // The same object as the pin.
    IPin* pin = nullptr;
    ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
    EXPECT_EQ(pin, OutputPin(m_filter));
    pin->Release();
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(ConnectInput(), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL) << "the source does not seek";
    // Both ends are disconnected so that the input can be connected again, this time to a source
    // that seeks.
    ASSERT_EQ(m_source->Pin()->Disconnect(), S_OK);
    ASSERT_EQ(InputPin(m_filter)->Disconnect(), S_OK);
    m_source->Pin()->m_seeks = true;
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);

    StubSeeking& source = m_source->Pin()->m_seeking;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, source.m_duration);
    DWORD capabilities = 0;
    EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_TRUE(capabilities & AM_SEEKING_CanSeekAbsolute);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    LONGLONG current = 12000000, stop = 0;
    // The stop position is passed as null with NoPositioning, so the recorded call must carry a
    // current position only, here 1.2 seconds in units of 100 nanoseconds.
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(source.m_calls.size(), 1u);
    EXPECT_TRUE(source.m_calls[0].current);
    EXPECT_EQ(source.m_calls[0].currentValue, 12000000);
    EXPECT_FALSE(source.m_calls[0].stop);
    EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 12000000);
    EXPECT_EQ(stop, source.m_stop);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    EXPECT_EQ(source.m_rate, 2.0);

    // IMediaPosition in seconds.
    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 3.0);
    EXPECT_EQ(position->put_CurrentPosition(0.5), S_OK);
    ASSERT_EQ(source.m_calls.size(), 2u);
    // 0.5 seconds * 10,000,000 units per second = 5000000. The stop time of 2.5 seconds below
    // becomes 25000000 in the same way.
    EXPECT_EQ(source.m_calls[1].currentValue, 5000000);
    EXPECT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.5);
    EXPECT_EQ(position->put_StopTime(2.5), S_OK);
    ASSERT_EQ(source.m_calls.size(), 3u);
    EXPECT_FALSE(source.m_calls[2].current);
    EXPECT_EQ(source.m_calls[2].stopValue, 25000000);
    LONG can = 0;
    EXPECT_EQ(position->CanSeekBackward(&can), S_OK);
    // Automation's true value is -1, not 1.
    EXPECT_EQ(can, -1);

    // Renderers ask from the streaming thread (at the end of the stream) while the graph's thread
    // may hold the filter lock, waiting for streaming to stop: the answer must not need it.
    std::promise<void> locked, release;
    // The lock is held on a thread of its own and the question asked on another, because a thread
    // can re-enter a critical section it already owns. Waiting for the first promise makes sure
    // the lock is taken before the question is put.
    std::thread holder([&] {
        CAutoLock hold(&m_filter->m_csFilter);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // The async policy forces a new thread. A deferred call would not start during the timed wait.
    auto asked = std::async(std::launch::async, [&] {
        LONGLONG stopAt = 0;
        return seeking->GetStopPosition(&stopAt);
    });
    const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The lock is let go before the result is checked, so even a blocked query can finish. The
    // holder can then be joined, and get() below returns before the interfaces are released.
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered) << "seeking waited for the filter lock";
    EXPECT_EQ(asked.get(), S_OK);
    seeking->Release();
    position->Release();
}

} // namespace
