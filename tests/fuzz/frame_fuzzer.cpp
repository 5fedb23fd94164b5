// Feeds arbitrary bytes to the frame call the way the filter does: one instance
// for every input, the caller's buffer sized from the image's own header, in
// both layouts and one of the video layouts, at every dispatch level this processor supports, each of which
// must give the lowest level's results and bytes, and so must two long-lived instances that
// decode on three and on four threads (at the level of the input's turn: three is the fewest that
// decode a scan without restart intervals in pieces, and four cut it elsewhere). After each input
// a known good frame must decode on those instances to exactly the bytes a fresh instance made
// of it before any input ran: nothing a damaged stream leaves behind may reach
// the next frame. The levels take turns at that check, one per input.
//
// Which level and good frame an input meets follows from its turn, the count
// of inputs before it. To replay a finding under the conditions it was found
// in, give its turn (the abort message names it) as MJPGDEC_FUZZ_TURN=<n>.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tests/fuzz/fuzz_frames.h"

using namespace fuzz;

namespace {

Fuzzer* g_fuzzer = nullptr;
constexpr int32_t kThreadCounts[] = {3, 4};
JpegDecoder* g_threaded[2] = {};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static Fuzzer fuzzer;
    g_fuzzer = &fuzzer;
    StartFuzzer(fuzzer, "frame_fuzzer");
    for (size_t t = 0; t < 2; ++t)
        if (JpegDecoderCreate(&g_threaded[t]) != 1 ||
            JpegDecoderSetThreads(g_threaded[t], kThreadCounts[t]) != 0)
            Fail("no instance", "-", "-", -1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    int32_t level = 0;
    const GoodFrame& frame = NextTurn(*g_fuzzer, &level);
    // Every level must make the same of the input, whatever it is: results and every byte.
    Decoded first;
    for (size_t i = 0; i < g_fuzzer->levels.size(); ++i) {
        ForceLevel(g_fuzzer->levels[i]);
        Decoded decoded = FeedInput(g_fuzzer->decoder, data, static_cast<int32_t>(size));
        if (i == 0)
            first = std::move(decoded);
        else if (!(decoded == first))
            Fail("the input decodes differently from the lowest level", "-", "-", g_fuzzer->levels[i]);
    }
    for (const int32_t rows : first.rowsConcealed)
        if (rows < 0) Fail("the frame report breaks its rules", "-", "-", g_fuzzer->levels[0]);
    ForceLevel(level);
    for (size_t t = 0; t < 2; ++t)
        if (!(FeedInput(g_threaded[t], data, static_cast<int32_t>(size)) == first))
            Fail(kThreadCounts[t] == 3 ? "the input decodes differently on three threads"
                                       : "the input decodes differently on four threads",
                 "-", "-", level);
    CheckGoodFrame(frame, g_fuzzer->decoder, level);
    // The same history for all: a frame without its own tables takes those of the one before.
    for (JpegDecoder* threaded : g_threaded) CheckGoodFrame(frame, threaded, level);
    return 0;
}
