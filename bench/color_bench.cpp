// Time of the 4:2:0 band output (ConvertYCbCr2x2ToBgr) over whole frames, at every dispatch level
// this processor can execute: milliseconds per frame, median of many frames.
//
//   color_bench [--reps N] [--level L] [WIDTHxHEIGHT...]     (default 1920x1080 3840x2160)
//
// Two ways of feeding it, one column each:
//   band   as the decoder does: 16 output rows a call from one band's planes, which stay in the
//          cache, into a frame-sized output that does not;
//   frame  one call over the whole frame's planes, so the sources stream from memory as well.
// Pin it to one core (taskset -c N) for stable figures. Nothing here judges the speeds.
#include "primitives/primitives.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Planes of a width x height picture: luma, and Cb and Cr at half size with the one-sample
// margin left and right and the margin rows above and below that the filters read.
struct Planes {
    int32_t width, height, lumaStride, chromaStride;
    std::vector<uint8_t> luma, cb, cr;

    Planes(int32_t w, int32_t h, std::mt19937& rng) : width(w), height(h) {
        lumaStride = w;
        chromaStride = (w + 1) / 2 + 2;
        const int32_t chromaRows = (h + 1) / 2 + 2;
        luma.resize(static_cast<size_t>(lumaStride) * h);
        cb.resize(static_cast<size_t>(chromaStride) * chromaRows);
        cr.resize(cb.size());
        // Smooth content, as decoded pictures are, with some noise on top.
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>((i / 7 + rng() % 16) & 0xFF);
        for (size_t i = 0; i < cb.size(); ++i) {
            cb[i] = static_cast<uint8_t>(96 + (i / 5) % 64 + rng() % 8);
            cr[i] = static_cast<uint8_t>(200 - (i / 3) % 96 - rng() % 8);
        }
    }
    const uint8_t* Chroma(const std::vector<uint8_t>& plane, int32_t chromaRow) const {
        return plane.data() + static_cast<size_t>(chromaRow + 1) * chromaStride + 1;
    }
};

constexpr int32_t kBandRows = 16;

// One frame, a band at a time, from the first band's planes (the decoder reuses its band buffers).
void FrameByBands(const Planes& p, std::vector<uint8_t>& out) {
    const uint8_t* chroma[2] = {p.Chroma(p.cb, 0), p.Chroma(p.cr, 0)};
    const int32_t stride = 3 * p.width;
    for (int32_t row = 0; row < p.height; row += kBandRows) {
        const int32_t rows = std::min(kBandRows, p.height - row);
        ConvertYCbCr2x2ToBgr(p.luma.data(), p.lumaStride, chroma, p.chromaStride,
                             out.data() + static_cast<size_t>(row) * stride, stride, {p.width, rows});
    }
}

void WholeFrame(const Planes& p, std::vector<uint8_t>& out) {
    const uint8_t* chroma[2] = {p.Chroma(p.cb, 0), p.Chroma(p.cr, 0)};
    ConvertYCbCr2x2ToBgr(p.luma.data(), p.lumaStride, chroma, p.chromaStride, out.data(), 3 * p.width,
                         {p.width, p.height});
}

template <typename F> double MedianMs(int reps, F&& f) {
    f(); // warm up
    std::vector<double> ms;
    ms.reserve(reps);
    for (int i = 0; i < reps; ++i) {
        const Clock::time_point t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(ms);
}

} // namespace

int main(int argc, char** argv) {
    int reps = 301, onlyLevel = -1;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int w = 0, h = 0;
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--level" && i + 1 < argc) {
            onlyLevel = std::atoi(argv[++i]);
        } else if (std::sscanf(arg.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            sizes.emplace_back(w, h);
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--level L] [WIDTHxHEIGHT...]\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    std::mt19937 rng(2024);
    std::printf("ConvertYCbCr2x2ToBgr, ms per frame, median of %d frames\n", reps);
    std::printf("%-10s %-12s %8s %8s\n", "size", "level", "band", "frame");
    for (const auto& [w, h] : sizes) {
        const Planes planes(w, h, rng);
        std::vector<uint8_t> out(size_t{3} * w * h);
        for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
            if (!DispatchLevelSupported(level) || (onlyLevel >= 0 && level != onlyLevel)) continue;
            ForceDispatchLevel(level);
            const double band = MedianMs(reps, [&] { FrameByBands(planes, out); });
            const double frame = MedianMs(reps, [&] { WholeFrame(planes, out); });
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            std::printf("%-10s %-12s %8.3f %8.3f\n", size.c_str(), DispatchLevelName(level), band, frame);
            std::fflush(stdout);
        }
    }
    return 0;
}
