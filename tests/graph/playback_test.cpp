// An MJPEG AVI clip played as a player plays it, paced by the graph's reference clock: a seekable
// AVI source of ours (offering the stream as an AVI splitter does), the decoder found by
// intelligent connect, the platform's Sample Grabber (RGB24), where every frame is observed, and
// the platform's Video Renderer drawing into a private X display. The clip is 3 s of 320x240 at
// 30 frames a second, a pan across a photograph made by ffmpeg at build time.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>
#include <dvdmedia.h>
#include <qedit.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "tests/graph/avi_source.h"
#include "tests/graph/graph_support.h"
#include "tests/support/bottom_up_frame.h"
#include "tools/mjpgplay/graph_parts.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// One frame as it passed the grabber.
struct SeenFrame {
    LONGLONG frame = -1; // its media time: the source's frame index
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool syncPoint = false, discontinuity = false;
    int segment = -1; // the source's segment when the frame got here
    std::vector<uint8_t> picture;
};

class FrameLog : public StackGrabberCallback {
  public:
    void Watch(const AviSourceFilter* source) { m_pSource = source; }

    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        SeenFrame seen;
        seen.segment = m_pSource->Segment();
        LONGLONG mediaStop = 0;
        if (sample->GetMediaTime(&seen.frame, &mediaStop) != S_OK) seen.frame = -1;
        seen.timed = sample->GetTime(&seen.start, &seen.stop) == S_OK;
        seen.syncPoint = sample->IsSyncPoint() == S_OK;
        seen.discontinuity = sample->IsDiscontinuity() == S_OK;
        BYTE* data = nullptr;
        const long length = sample->GetActualDataLength();
        if (SUCCEEDED(sample->GetPointer(&data)) && length > 0) seen.picture.assign(data, data + length);
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.push_back(std::move(seen));
        return S_OK;
    }

    std::vector<SeenFrame> Frames() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames.size();
    }

  private:
    const AviSourceFilter* m_pSource = nullptr;
    std::mutex m_lock;
    std::vector<SeenFrame> m_frames;
};

// The frames of one segment, in the order they came.
std::vector<SeenFrame> OfSegment(const std::vector<SeenFrame>& frames, int segment) {
    std::vector<SeenFrame> result;
    for (const SeenFrame& frame : frames)
        if (frame.segment == segment) result.push_back(frame);
    return result;
}
std::vector<AviSentSample> OfSegment(const std::vector<AviSentSample>& sent, int segment) {
    std::vector<AviSentSample> result;
    for (const AviSentSample& sample : sent)
        if (sample.segment == segment) result.push_back(sample);
    return result;
}

// The frames the grabber saw are those the source sent, in order, with the times and flags the
// source gave them, and each is the decoder's picture of the clip's sample at its index.
void ExpectSentFramesArrived(const std::vector<SeenFrame>& seen, const std::vector<AviSentSample>& sent,
                             const AviClip& clip) {
    ASSERT_EQ(seen.size(), sent.size());
    const BITMAPINFOHEADER& bitmap = clip.Bitmap();
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i << " (frame " << sent[i].frame << ")");
        ASSERT_EQ(seen[i].frame, static_cast<LONGLONG>(sent[i].frame));
        EXPECT_EQ(sent[i].result, S_OK);
        EXPECT_TRUE(seen[i].timed);
        EXPECT_EQ(seen[i].start, sent[i].start);
        EXPECT_EQ(seen[i].stop, sent[i].stop);
        EXPECT_EQ(seen[i].syncPoint, sent[i].syncPoint);
        EXPECT_EQ(seen[i].discontinuity, sent[i].discontinuity);
        EXPECT_TRUE(seen[i].picture ==
                    BottomUpFrame(clip.FrameData(sent[i].frame), bitmap.biWidth, bitmap.biHeight));
    }
}

// The bitmap header of a video type in either layout; zeros for any other.
BITMAPINFOHEADER BitmapOf(const AM_MEDIA_TYPE& type) {
    BITMAPINFOHEADER bitmap = {};
    VideoBitmapOf(&type, &bitmap);
    return bitmap;
}

class PlaybackGraph : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_module = LoadAndRegisterFilter();
        ASSERT_NE(s_module, nullptr);
        std::string error;
        ASSERT_TRUE(ReadAviFile(MJPGDEC_PLAYBACK_CLIP, &s_clip, &error)) << error;
        ASSERT_EQ(s_clip.frames.size(), 90u);
        ASSERT_EQ(s_clip.Duration(), 3 * kSecond);
    }
    static void TearDownTestSuite() {
        if (s_module) FreeLibrary(s_module);
        s_module = nullptr;
    }

    void TearDown() override {
        if (m_control) m_control->Stop();
        if (m_grabber) m_grabber->SetCallback(nullptr, 0);
        for (IUnknown* object : std::initializer_list<IUnknown*>{m_seeking, m_events, m_control, m_grabber,
                                                                 m_grabberFilter, m_renderer})
            if (object) object->Release();
        if (m_graph) {
            EXPECT_EQ(m_graph->Release(), 0u);
        }
        if (m_source) m_source->Release();
    }

    // The clip with a keyframe every `interval` frames in its index (a file whose frames need
    // their keyframe); the others are not sync points.
    static AviClip WithKeyframesEvery(size_t interval) {
        AviClip clip = s_clip;
        for (size_t i = 0; i < clip.frames.size(); ++i) clip.frames[i].keyframe = i % interval == 0;
        return clip;
    }

    // Source -> (intelligent connect) decoder -> grabber -> Video Renderer; the result of
    // connecting the source, the step a type the decoder refuses fails.
    HRESULT Build(AviClip clip, const AviSourceOptions& options = {}) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void**>(&m_graph));
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_grabberFilter));
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_renderer));
            // It makes its window as it is created.
            if (FAILED(hr)) ADD_FAILURE() << "no Video Renderer: is there no display (DISPLAY)?";
        }
        if (SUCCEEDED(hr))
            hr = m_grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_grabber));
        if (FAILED(hr)) return hr;
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = MEDIASUBTYPE_RGB24;
        EXPECT_EQ(m_grabber->SetMediaType(&wanted), S_OK);
        EXPECT_EQ(m_grabber->SetCallback(&m_log, 0), S_OK);
        m_source = AviSourceFilter::Create(std::move(clip), options);
        if (!m_source) return E_OUTOFMEMORY;
        m_log.Watch(m_source);
        EXPECT_EQ(m_graph->AddFilter(m_source, L"source"), S_OK);
        EXPECT_EQ(m_graph->AddFilter(m_grabberFilter, L"grabber"), S_OK);
        EXPECT_EQ(m_graph->AddFilter(m_renderer, L"video renderer"), S_OK);
        EXPECT_EQ(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)), S_OK);
        EXPECT_EQ(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events)), S_OK);
        EXPECT_EQ(m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking)), S_OK);

        IPin* grabberInput = FirstPin(m_grabberFilter, PINDIR_INPUT);
        IPin* grabberOutput = FirstPin(m_grabberFilter, PINDIR_OUTPUT);
        IPin* rendererInput = FirstPin(m_renderer, PINDIR_INPUT);
        // The graph manager has to find a filter that turns the stream into the grabber's type.
        hr = m_graph->Connect(m_source->Pin(), grabberInput);
        if (SUCCEEDED(hr)) hr = m_graph->Connect(grabberOutput, rendererInput);
        for (IPin* pin : {grabberInput, grabberOutput, rendererInput})
            if (pin) pin->Release();
        return hr;
    }

    // The class of the filter intelligent connect put after the source.
    CLSID Decoder() {
        CLSID clsid = GUID_NULL;
        IPin* peer = nullptr;
        if (m_source->Pin()->ConnectedTo(&peer) != S_OK) return clsid;
        PIN_INFO info = {};
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
            info.pFilter->GetClassID(&clsid);
            info.pFilter->Release();
        }
        peer->Release();
        return clsid;
    }

    // Runs to the end of the stream; the seconds it took from Run on.
    double RunToCompletion() {
        LARGE_INTEGER frequency, begin;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&begin);
        EXPECT_TRUE(SUCCEEDED(m_control->Run()));
        return WaitForCompletion(begin, frequency);
    }
    double WaitForCompletion(LARGE_INTEGER begin, LARGE_INTEGER frequency) {
        long code = 0;
        EXPECT_EQ(m_events->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        // The renderer reports completion from inside the source's EndOfStream: the source's
        // records are complete once that call has come back.
        EXPECT_TRUE(m_source->WaitUntilDone(5000));
        return static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

    bool WaitForFrames(size_t count, DWORD milliseconds) {
        for (DWORD waited = 0; m_log.Count() < count; waited += 10) {
            if (waited >= milliseconds) return false;
            Sleep(10);
        }
        return true;
    }

    static HMODULE s_module;
    static AviClip s_clip;
    FrameLog m_log;
    IGraphBuilder* m_graph = nullptr;
    IBaseFilter* m_grabberFilter = nullptr;
    IBaseFilter* m_renderer = nullptr;
    ISampleGrabber* m_grabber = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaEvent* m_events = nullptr;
    IMediaSeeking* m_seeking = nullptr;
    AviSourceFilter* m_source = nullptr;
};

HMODULE PlaybackGraph::s_module = nullptr;
AviClip PlaybackGraph::s_clip;

// The same clip offered with each format block a splitter may give it.
class PlaybackFormats : public PlaybackGraph, public testing::WithParamInterface<bool> {};

// Paced by the clock, the 3 s clip takes 3 s from Run to EC_COMPLETE (a lower bound: it checks
// that frames wait for their time, not how fast they are decoded), and every frame arrives with
// the times, sync point and discontinuity its sample had.
TEST_P(PlaybackFormats, PlaysInRealTimeWithEverySamplesTimes) {
    AviSourceOptions options;
    options.videoInfo2 = GetParam();
    ASSERT_EQ(Build(s_clip, options), S_OK);
    EXPECT_EQ(Decoder(), kClsidMjpgDecoder);
    // The stream as a splitter offers it, and RGB24 frames of its size at the grabber.
    AM_MEDIA_TYPE type = {};
    ASSERT_EQ(m_source->Pin()->ConnectionMediaType(&type), S_OK);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_MJPG);
    EXPECT_EQ(type.formattype, options.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
    const BITMAPINFOHEADER input = BitmapOf(type);
    EXPECT_EQ(input.biCompression, MAKEFOURCC('M', 'J', 'P', 'G'));
    // Where both layouts keep it.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame, 333333);
    FreeMediaType(type);
    ASSERT_EQ(m_grabber->GetConnectedMediaType(&type), S_OK);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
    const BITMAPINFOHEADER output = BitmapOf(type);
    EXPECT_EQ(output.biWidth, input.biWidth);
    EXPECT_EQ(output.biHeight, input.biHeight);
    EXPECT_EQ(output.biBitCount, 24);
    FreeMediaType(type);

    const double seconds = RunToCompletion();
    EXPECT_GE(seconds, 2.8);
    const std::vector<AviSentSample> sent = m_source->Sent();
    ASSERT_EQ(sent.size(), s_clip.frames.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].frame, i);
        EXPECT_EQ(sent[i].start, s_clip.FrameTime(i));
    }
    ExpectSentFramesArrived(m_log.Frames(), sent, s_clip);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlaybackFormats, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "VideoInfo2" : "VideoInfo";
                         });

// The graph's IMediaSeeking reaches the source through the decoder: the clip's duration, and a
// seek while paused. The first frame after it is the keyframe at the new position, at time 0 of
// the new segment, and the clip's picture at that index; the rest of the clip follows with the
// source's times; the source sent one segment from the start and one from the new position.
TEST_F(PlaybackGraph, SeekWhilePausedStartsAtTheKeyframeThere) {
    ASSERT_EQ(Build(WithKeyframesEvery(15)), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3 * kSecond);
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                         AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration;
    EXPECT_EQ(m_seeking->CheckCapabilities(&capabilities), S_OK);

    ASSERT_TRUE(SUCCEEDED(m_control->Pause()));
    OAFilterState state = State_Stopped;
    // A paused renderer holds the first frame.
    EXPECT_EQ(m_control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    LONGLONG position = 3 * kSecond / 2;
    ASSERT_EQ(
        m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
        S_OK);
    RunToCompletion();

    const std::vector<AviSegment> segments = m_source->Segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].start, position);
    EXPECT_EQ(segments[1].stop, 3 * kSecond);
    EXPECT_EQ(segments[1].rate, 1.0);
    const std::vector<SeenFrame> seen = m_log.Frames();
    const std::vector<AviSentSample> after = OfSegment(m_source->Sent(), 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().frame, 45u);
    EXPECT_EQ(after.front().start, 0);
    EXPECT_TRUE(after.front().syncPoint && after.front().discontinuity);
    EXPECT_EQ(after.back().frame, 89u);
    ExpectSentFramesArrived(OfSegment(seen, 1), after, s_clip);
    // Before the seek at most the frames the paused graph had taken in, from the first on.
    const std::vector<SeenFrame> before = OfSegment(seen, 0);
    ASSERT_FALSE(before.empty());
    EXPECT_LT(before.size(), 10u);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].frame, static_cast<LONGLONG>(i));
}

// A seek back while running: the frames from the keyframe at or before the new position arrive
// with their times in the new segment (the first ones before its start), and no frame of the old
// segment arrives once the flush is over.
TEST_F(PlaybackGraph, SeekWhileRunningRestartsFromTheKeyframeBefore) {
    ASSERT_EQ(Build(WithKeyframesEvery(15)), S_OK);
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_TRUE(WaitForFrames(40, 10000));
    LONGLONG position = 6 * kSecond / 10; // frame 18; its keyframe is frame 15
    ASSERT_EQ(
        m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
        S_OK);
    LARGE_INTEGER frequency, begin;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    // 2.4 s of clip remain after the new position.
    EXPECT_GE(WaitForCompletion(begin, frequency), 2.2);

    const std::vector<SeenFrame> seen = m_log.Frames();
    const std::vector<AviSentSample> sent = m_source->Sent();
    const std::vector<AviSentSample> after = OfSegment(sent, 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().frame, 15u);
    EXPECT_EQ(after.front().start, s_clip.FrameTime(15) - position);
    EXPECT_EQ(after.back().frame, 89u);
    ExpectSentFramesArrived(OfSegment(seen, 1), after, s_clip);
    // Before the seek: the frames from the start, as they were sent.
    const std::vector<SeenFrame> before = OfSegment(seen, 0);
    ASSERT_GE(before.size(), 40u);
    std::vector<AviSentSample> sentBefore = OfSegment(sent, 0);
    ASSERT_GE(sentBefore.size(), before.size());
    sentBefore.resize(before.size());
    ExpectSentFramesArrived(before, sentBefore, s_clip);
}

} // namespace

namespace {

// A damaged frame behind a source that keeps to what Receive answers (S_FALSE: send nothing more
// until a flush or a stop) is dropped and the clip plays on to its end: every sample is taken and
// every other frame arrives.
TEST_F(PlaybackGraph, ADamagedFrameIsDroppedAndTheClipPlaysOn) {
    AviClip clip = s_clip;
    // Frame 10's frame header gives a sample precision no baseline frame has: it cannot be decoded.
    const size_t begin = clip.frames[10].offset, end = begin + clip.frames[10].size;
    size_t sof = begin;
    while (sof + 4 < end && !(clip.file[sof] == 0xFF && clip.file[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 4, end) << "no frame header in frame 10";
    clip.file[sof + 4] = 9;
    ASSERT_EQ(Build(clip), S_OK);
    RunToCompletion();
    const std::vector<AviSentSample> sent = m_source->Sent();
    ASSERT_EQ(sent.size(), clip.frames.size());
    for (const AviSentSample& sample : sent) EXPECT_EQ(sample.result, S_OK) << "frame " << sample.frame;
    std::vector<AviSentSample> shown = sent;
    shown.erase(shown.begin() + 10);
    ExpectSentFramesArrived(m_log.Frames(), shown, s_clip);
}

} // namespace
