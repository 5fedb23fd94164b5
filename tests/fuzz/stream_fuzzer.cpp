// A Motion-JPEG stream on one instance: the input is cut after every end-of-image marker into
// up to 16 frames, which go to the frame call one after the other the way the filter hands it
// one sample after another (and to the walk that finds the end of a sample's first image); then a known good
// frame must decode on that instance to exactly the bytes a fresh instance made of it. What one damaged frame
// leaves behind may reach neither the frames after it in the stream nor the good frame. Levels and good
// frames take turns as in frame_fuzzer (MJPGDEC_FUZZ_TURN=<n> replays a turn).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_frames.h"

using namespace fuzz;

namespace {

Fuzzer* g_fuzzer = nullptr;
constexpr int kMaxFrames = 16;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static Fuzzer fuzzer;
    g_fuzzer = &fuzzer;
    StartFuzzer(fuzzer, "stream_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    int32_t level = 0;
    const GoodFrame& frame = NextTurn(*g_fuzzer, &level);
    size_t start = 0;
    for (int frames = 0; frames < kMaxFrames && start < size; ++frames) {
        size_t end = start;
        while (end + 1 < size && !(data[end] == 0xFF && data[end + 1] == 0xD9)) ++end;
        end = end + 1 < size ? end + 2 : size;
        if (frames == kMaxFrames - 1) end = size;
        // Each frame in a block of its own, so a read past its end is caught.
        std::vector<uint8_t> sample(data + start, data + end);
        FeedInput(g_fuzzer->decoder, sample.data(), static_cast<int32_t>(sample.size()));
        // The walk that finds where a two-field sample's first image ends stays inside it.
        int32_t first = 0, polarity = 0;
        if (JpegFindImageEnd(static_cast<int32_t>(sample.size()), sample.data(), &first, &polarity) == 0 &&
            (first <= 0 || static_cast<size_t>(first) > sample.size() || polarity < -1 || polarity > 255))
            std::abort();
        start = end;
    }
    CheckGoodFrame(frame, g_fuzzer->decoder, level);
    return 0;
}
