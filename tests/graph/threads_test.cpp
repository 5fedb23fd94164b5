// The decoder's threads in the platform's filter graph manager: clips whose frames carry restart
// intervals (so that one frame is decoded on several cores) through the registered module, two
// graphs at once, stopping and running again mid-stream, unloading the module afterwards, a
// process that exits mid-stream, and the per-user cap on the thread count.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "filter/filter_settings.h"
#include "filter/mjpgdec_filter.h"
#include "tests/graph/graph_support.h"
#include "tests/support/bottom_up_frame.h"
#include "tests/support/layout_frame.h"
#include "tests/support/test_files.h"
#include "tools/mjpgplay/graph_parts.h"
#include "tools/mjpgplay/mjpg_source.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// 1920x1080 photographs with restart intervals of one MCU row, of 3 blocks (40 to a row) and of 7
// blocks (an interval starts a row only on every seventh row).
const char* const kClipFiles[] = {"blinds_420_q95_restart1", "storm_422_q60_restart3b",
                                  "meadow_420_q85_restart7b_optimize"};

struct Clip {
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<std::vector<uint8_t>> frames; // what one thread makes of each, bottom-up
};

const Clip& RestartClip() {
    static const Clip clip = [] {
        Clip made;
        for (const char* name : kClipFiles) {
            made.jpegs.push_back(ReadTestFile(std::string("fixtures/photos/") + name + ".jpg"));
            made.frames.push_back(BottomUpFrame(made.jpegs.back(), kWidth, kHeight));
        }
        return made;
    }();
    return clip;
}

// Checks every frame as it passes the grabber against the clip (frame i is image i modulo the
// clip's length, counted from each start of streaming), and can act on the frames' arrival.
class FrameChecker : public StackGrabberCallback {
  public:
    explicit FrameChecker(const Clip& clip)
        : m_clip(clip), m_arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~FrameChecker() { CloseHandle(m_arrived); }

    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        const long length = sample->GetActualDataLength();
        bool same = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const std::vector<uint8_t>& expected = m_clip.frames[m_sinceStart % m_clip.frames.size()];
            same = SUCCEEDED(sample->GetPointer(&data)) && static_cast<size_t>(length) == expected.size() &&
                   std::equal(expected.begin(), expected.end(), data);
            (same ? m_matched : m_mismatched) += 1;
            ++m_sinceStart;
            m_workersSeen.push_back(JpegWorkersRunning());
        }
        if (m_onFrame) m_onFrame(Total());
        SetEvent(m_arrived);
        return S_OK;
    }

    // The next frame counts from the clip's first image again.
    void Restart() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sinceStart = 0;
    }
    int Matched() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_matched;
    }
    int Mismatched() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_mismatched;
    }
    int Total() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_matched + m_mismatched;
    }
    // This program's own decoder workers alive as each frame arrived (only an in-process filter
    // of this program shows there).
    std::vector<int32_t> WorkersSeen() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_workersSeen;
    }
    // Waits until at least `count` frames arrived in all; false when none came for the timeout.
    bool WaitForTotal(int count, DWORD milliseconds) {
        while (Total() < count)
            if (WaitForSingleObject(m_arrived, milliseconds) != WAIT_OBJECT_0) return false;
        return true;
    }

    // Called on the streaming thread after each frame with the number of frames so far.
    void (*m_onFrame)(int total) = nullptr;

  private:
    const Clip& m_clip;
    HANDLE m_arrived;
    std::mutex m_lock;
    size_t m_sinceStart = 0;
    int m_matched = 0;
    int m_mismatched = 0;
    std::vector<int32_t> m_workersSeen;
};

// Source -> decoder -> Sample Grabber (RGB24) -> Null Renderer, with no clock. The decoder is the
// one intelligent connect finds, or the given filter connected directly.
class Graph {
  public:
    // A source of `count` samples that cycles through the clip's images.
    void Build(const Clip& clip, size_t count, FrameChecker* checker, IBaseFilter* decoder = nullptr) {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&m_graph)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&m_grabberFilter)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&m_renderer)),
                  S_OK);
        ASSERT_EQ(m_grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_grabber)),
                  S_OK);
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = m_subtype;
        ASSERT_EQ(m_grabber->SetMediaType(&wanted), S_OK);
        ASSERT_EQ(m_grabber->SetCallback(checker, 0), S_OK);

        size_t largest = 0;
        for (const auto& jpeg : clip.jpegs) largest = std::max(largest, jpeg.size());
        const Clip* source = &clip;
        m_source = MjpgSourceFilter::Create(MjpgSourceFilter::MakeType(kWidth, kHeight, 333333), count,
                                            largest, [source](size_t index, MjpgSample* sample) -> HRESULT {
                                                sample->jpeg = source->jpegs[index % source->jpegs.size()];
                                                return S_OK;
                                            });
        ASSERT_NE(m_source, nullptr);
        ASSERT_EQ(m_graph->AddFilter(m_source, L"source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_grabberFilter, L"grabber"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_renderer, L"null renderer"), S_OK);
        IPin* grabberInput = FirstPin(m_grabberFilter, PINDIR_INPUT);
        IPin* grabberOutput = FirstPin(m_grabberFilter, PINDIR_OUTPUT);
        IPin* rendererInput = FirstPin(m_renderer, PINDIR_INPUT);
        ASSERT_TRUE(grabberInput && grabberOutput && rendererInput);
        if (decoder) {
            ASSERT_EQ(m_graph->AddFilter(decoder, L"decoder"), S_OK);
            IPin* decoderInput = FirstPin(decoder, PINDIR_INPUT);
            IPin* decoderOutput = FirstPin(decoder, PINDIR_OUTPUT);
            ASSERT_TRUE(decoderInput && decoderOutput);
            EXPECT_EQ(m_graph->ConnectDirect(m_source->Pin(), decoderInput, nullptr), S_OK);
            EXPECT_EQ(m_graph->ConnectDirect(decoderOutput, grabberInput, nullptr), S_OK);
            decoderInput->Release();
            decoderOutput->Release();
        } else {
            EXPECT_EQ(m_graph->Connect(m_source->Pin(), grabberInput), S_OK);
        }
        EXPECT_EQ(m_graph->ConnectDirect(grabberOutput, rendererInput, nullptr), S_OK);
        IPin* decoderOutput = nullptr;
        if (grabberInput->ConnectedTo(&decoderOutput) == S_OK) {
            PIN_INFO info = {};
            if (SUCCEEDED(decoderOutput->QueryPinInfo(&info)) && info.pFilter) {
                info.pFilter->GetClassID(&m_decoderClass);
                info.pFilter->Release();
            }
            decoderOutput->Release();
        }
        grabberInput->Release();
        grabberOutput->Release();
        rendererInput->Release();

        IMediaFilter* graphFilter = nullptr;
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&graphFilter)), S_OK);
        EXPECT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
        graphFilter->Release();
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)), S_OK);
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events)), S_OK);
    }

    // Runs to the end of the stream; the event that ended the wait.
    long Play() {
        long completion = 0;
        EXPECT_TRUE(SUCCEEDED(m_control->Run()));
        EXPECT_EQ(m_events->WaitForCompletion(120000, &completion), S_OK);
        EXPECT_EQ(m_control->Stop(), S_OK);
        return completion;
    }

    // Everything released; the graph's last reference too.
    void Release() {
        if (m_events) m_events->Release();
        if (m_control) m_control->Release();
        if (m_grabber) {
            m_grabber->SetCallback(nullptr, 0);
            m_grabber->Release();
        }
        if (m_renderer) m_renderer->Release();
        if (m_grabberFilter) m_grabberFilter->Release();
        if (m_graph) {
            EXPECT_EQ(m_graph->Release(), 0u);
        }
        if (m_source) m_source->Release();
        m_events = nullptr;
        m_control = nullptr;
        m_grabber = nullptr;
        m_renderer = nullptr;
        m_grabberFilter = nullptr;
        m_graph = nullptr;
        m_source = nullptr;
    }
    ~Graph() { Release(); }

    IGraphBuilder* m_graph = nullptr;
    IBaseFilter* m_grabberFilter = nullptr;
    IBaseFilter* m_renderer = nullptr;
    ISampleGrabber* m_grabber = nullptr;
    MjpgSourceFilter* m_source = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaEvent* m_events = nullptr;
    CLSID m_decoderClass = GUID_NULL;
    // The type the grabber asks for; set before Build.
    GUID m_subtype = MEDIASUBTYPE_RGB24;
};

using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// DllCanUnloadNow of the module as it is loaded in this process; null when it is not loaded.
CanUnloadNowFunction LoadedCanUnloadNow() {
    HMODULE module = GetModuleHandleA(MJPGDEC_FILTER_MODULE);
    if (!module) return nullptr;
    return reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
}

constexpr UINT kChildExitCode = 42;

class DecoderThreads : public testing::Test {
  protected:
    // The module registered, and not held by this program: COM loads it for the graphs.
    static void SetUpTestSuite() {
        HMODULE module = LoadAndRegisterFilter();
        ASSERT_NE(module, nullptr);
        FreeLibrary(module);
    }
    void SetUp() override {
        for (size_t i = 0; i < std::size(kClipFiles); ++i)
            ASSERT_FALSE(RestartClip().frames[i].empty()) << kClipFiles[i];
    }
};

TEST_F(DecoderThreads, FramesWithRestartIntervalsArriveAsOneThreadDecodesThem) {
    FrameChecker checker(RestartClip());
    Graph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(RestartClip(), 6, &checker));
    EXPECT_EQ(graph.m_decoderClass, kClsidMjpgDecoder);
    EXPECT_EQ(graph.Play(), EC_COMPLETE);
    EXPECT_EQ(graph.m_source->ReceiveResults(), std::vector<HRESULT>(6, S_OK));
    EXPECT_EQ(checker.Matched(), 6);
    EXPECT_EQ(checker.Mismatched(), 0);
}

// The other output layouts are decoded on the same threads: each frame as one thread writes it.
TEST_F(DecoderThreads, EveryLayoutArrivesAsOneThreadDecodesIt) {
    const struct {
        const GUID* subtype;
        int32_t format;
        size_t stride;
        bool bottomUp;
    } layouts[] = {{&MEDIASUBTYPE_RGB32, JpegFormatPackedBgrx, 4 * kWidth, true},
                   {&MEDIASUBTYPE_YUY2, JpegFormatYuy2, 2 * kWidth, false},
                   {&MEDIASUBTYPE_NV12, JpegFormatNv12, kWidth, false}};
    for (const auto& layout : layouts) {
        Clip clip;
        clip.jpegs = RestartClip().jpegs;
        for (const auto& jpeg : clip.jpegs) {
            std::vector<uint8_t> frame = DecodedLayout(jpeg, kWidth, kHeight, layout.format, layout.stride);
            ASSERT_FALSE(frame.empty());
            if (layout.bottomUp) {
                std::vector<uint8_t> turned(frame.size());
                for (size_t row = 0; row < static_cast<size_t>(kHeight); ++row)
                    std::copy_n(
                        frame.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - row) * layout.stride),
                        layout.stride, turned.begin() + static_cast<std::ptrdiff_t>(row * layout.stride));
                frame = std::move(turned);
            }
            clip.frames.push_back(std::move(frame));
        }
        FrameChecker checker(clip);
        Graph graph;
        graph.m_subtype = *layout.subtype;
        ASSERT_NO_FATAL_FAILURE(graph.Build(clip, 3, &checker));
        EXPECT_EQ(graph.m_decoderClass, kClsidMjpgDecoder);
        EXPECT_EQ(graph.Play(), EC_COMPLETE);
        EXPECT_EQ(checker.Matched(), 3) << layout.format;
        EXPECT_EQ(checker.Mismatched(), 0) << layout.format;
    }
}

TEST_F(DecoderThreads, TwoGraphsStreamAtOnce) {
    constexpr int kFrames = 12;
    std::atomic<int> ready{0};
    int matched[2] = {}, mismatched[2] = {};
    long completion[2] = {};
    auto play = [&](int g) {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        {
            FrameChecker checker(RestartClip());
            Graph graph;
            graph.Build(RestartClip(), kFrames, &checker);
            // Both graphs built before either runs, so that their streams overlap.
            ++ready;
            while (ready < 2) Sleep(1);
            if (graph.m_control) completion[g] = graph.Play();
            matched[g] = checker.Matched();
            mismatched[g] = checker.Mismatched();
        }
        CoUninitialize();
    };
    std::thread first(play, 0), second(play, 1);
    first.join();
    second.join();
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(completion[g], EC_COMPLETE) << "graph " << g;
        EXPECT_EQ(matched[g], kFrames) << "graph " << g;
        EXPECT_EQ(mismatched[g], 0) << "graph " << g;
    }
}

TEST_F(DecoderThreads, StopAndRunAgainWhileFramesAreDecoded) {
    FrameChecker checker(RestartClip());
    Graph graph;
    // Far more samples than the test waits for: every stop comes mid-stream.
    ASSERT_NO_FATAL_FAILURE(graph.Build(RestartClip(), 100000, &checker));
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        checker.Restart();
        ASSERT_TRUE(SUCCEEDED(graph.m_control->Run()));
        ASSERT_TRUE(checker.WaitForTotal(checker.Total() + 2 + cycle, 60000));
        ASSERT_EQ(graph.m_control->Stop(), S_OK);
        ASSERT_TRUE(graph.m_source->WaitUntilDone(10000));
    }
    EXPECT_EQ(checker.Mismatched(), 0);
}

TEST_F(DecoderThreads, TheModuleUnloadsOnceAGraphThatRanIsReleased) {
    {
        FrameChecker checker(RestartClip());
        Graph graph;
        ASSERT_NO_FATAL_FAILURE(graph.Build(RestartClip(), 3, &checker));
        ASSERT_EQ(graph.m_decoderClass, kClsidMjpgDecoder);
        EXPECT_TRUE(SUCCEEDED(graph.m_control->Run()));
        ASSERT_TRUE(checker.WaitForTotal(2, 60000));
        // The filter, its decoder and the decoder's workers are alive: the module must stay.
        const CanUnloadNowFunction canUnloadNow = LoadedCanUnloadNow();
        ASSERT_NE(canUnloadNow, nullptr);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        long completion = 0;
        EXPECT_EQ(graph.m_events->WaitForCompletion(60000, &completion), S_OK);
        EXPECT_EQ(graph.m_control->Stop(), S_OK);
        EXPECT_EQ(checker.Matched(), 3);
    }
    const CanUnloadNowFunction canUnloadNow = LoadedCanUnloadNow();
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(GetModuleHandleA(MJPGDEC_FILTER_MODULE), nullptr);
}

// Run only by the next test, in a process of its own: exits from inside streaming, while the
// decoder's workers are decoding the frames that follow.
TEST_F(DecoderThreads, DISABLED_ExitFromInsideStreaming) {
    FrameChecker checker(RestartClip());
    checker.m_onFrame = [](int total) {
        if (total == 3) ExitProcess(kChildExitCode);
    };
    Graph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(RestartClip(), 100000, &checker));
    EXPECT_TRUE(SUCCEEDED(graph.m_control->Run()));
    checker.WaitForTotal(100000, 60000);
    ADD_FAILURE() << "still streaming";
}

TEST_F(DecoderThreads, AProcessExitingWhileAGraphStreamsEndsPromptly) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring commandLine = std::wstring(L"\"") + self +
                               L"\" --gtest_also_run_disabled_tests "
                               L"--gtest_filter=DecoderThreads.DISABLED_ExitFromInsideStreaming";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the exiting process hangs";
    EXPECT_EQ(code, kChildExitCode);
}

// The per-user cap, on a decoder filter of this program's own (whose workers it can count):
// frames decoded alike, on as many threads as the setting allows.
TEST_F(DecoderThreads, TheRegistryValueCapsTheThreads) {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const int32_t all = std::min(static_cast<int32_t>(system.dwNumberOfProcessors), kJpegMaxThreads);
    const struct {
        const char* what;
        bool set;
        DWORD value;
        int32_t workers; // besides the streaming thread
    } cases[] = {
        {"no value", false, 0, all - 1},      {"0", true, 0, all - 1},       {"1", true, 1, 0},
        {"2", true, 2, std::min(2, all) - 1}, {"1000", true, 1000, all - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_CURRENT_USER, kMjpgDecSettingsKey);
        if (c.set) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kMjpgDecSettingsKey, 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExW(key, kMjpgDecThreadsValue, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&c.value), sizeof(c.value)),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        HRESULT hr = E_FAIL;
        CUnknown* filter = CMjpgDecFilter::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder)),
                  S_OK);
        filter->NonDelegatingRelease();
        {
            FrameChecker checker(RestartClip());
            Graph graph;
            ASSERT_NO_FATAL_FAILURE(graph.Build(RestartClip(), 3, &checker, decoder));
            EXPECT_EQ(graph.m_decoderClass, kClsidMjpgDecoder);
            EXPECT_EQ(graph.Play(), EC_COMPLETE);
            EXPECT_EQ(checker.Matched(), 3);
            EXPECT_EQ(checker.WorkersSeen(), std::vector<int32_t>(3, c.workers));
        }
        EXPECT_EQ(decoder->Release(), 0u);
        EXPECT_FALSE(MjpgDecWorkersAlive()) << "workers outlive the last decoder";
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, kMjpgDecSettingsKey);
}

} // namespace
