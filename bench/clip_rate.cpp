// The decoder's own rate on a Motion-JPEG clip, for comparison with the rate of a graph that plays
// the same clip (bench/graph): every frame of the clip once, in order, decoded as the filter
// decodes it (one instance, bottom-up 24-bit rows straight into one output buffer), after the
// frames have been read into memory.
//
//   clip_rate CLIP [--rounds N] [--threads N]
//
// --threads is the instance's thread count; by default the filter's own default, the processor
// count up to the decoder's limit. Prints "fps: RATE" for each round (default 1) and exits non-zero when the
// clip cannot be read or a frame does not decode.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "tools/mjpgplay/mjpeg_input.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: clip_rate CLIP [--rounds N] [--threads N]\n");
        return 2;
    }
    int rounds = 1;
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    int threads = static_cast<int>(system.dwNumberOfProcessors);
    if (threads > kJpegMaxThreads) threads = kJpegMaxThreads;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    }
    MjpegClip clip;
    const std::string error = OpenMjpegInput(argv[1], 30.0, &clip);
    if (!error.empty()) {
        std::fprintf(stderr, "clip_rate: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::vector<uint8_t>> frames(clip.frames.size());
    {
        MjpegFrameReader reader(clip);
        for (size_t i = 0; i < frames.size(); ++i)
            if (!reader.Read(i, &frames[i])) {
                std::fprintf(stderr, "clip_rate: frame %zu cannot be read\n", i);
                return 1;
            }
    }
    if (frames.empty() || clip.width <= 0 || clip.height <= 0) {
        std::fprintf(stderr, "clip_rate: no frames\n");
        return 1;
    }
    const int32_t stride = (3 * clip.width + 3) & ~3;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * clip.height);
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1 || JpegDecoderSetThreads(decoder, threads < 1 ? 1 : threads) != 0)
        return 1;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        QueryPerformanceCounter(&start);
        for (const std::vector<uint8_t>& frame : frames)
            if (JpegDecodeFrameRows(static_cast<int32_t>(frame.size()), frame.data(),
                                    out.data() + static_cast<size_t>(stride) * (clip.height - 1), clip.width,
                                    clip.height, -stride, JpegFormatPackedBgr, decoder) != 0)
                status = 1;
        QueryPerformanceCounter(&end);
        const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
        std::printf("fps: %.1f\n", frames.size() / seconds);
    }
    JpegDecoderDestroy(decoder);
    if (status != 0) std::fprintf(stderr, "clip_rate: a frame did not decode\n");
    return status;
}
