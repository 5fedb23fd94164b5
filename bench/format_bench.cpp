// Decode throughput of our frame decoder in each output layout, on the same JPEG files.
//
// One long-lived instance on one thread, as the filter keeps one for a stream, decodes each file in
// B, G, R (RGB24), B, G, R, 255 (RGB32), YUY2 and NV12 at every dispatch level this processor can
// execute, the YUV layouts also in full range (F), BT.709 (709) and both. The decodes of one
// repetition alternate (every level, every layout) so that clock and cache drift reach all columns
// alike; the table shows the median of each column in megapixels per second, how many times the
// RGB24 rate of the same level the default YUY2 and NV12 rates are, and how many times the default
// rate of the same layout their BT.709 (limited range) rates are.
//
//   format_bench [--budget SECONDS] [--min-reps N] [--max-reps N] FILE_OR_FOLDER...
//
// A folder stands for its *.jpg files in name order. Nothing here judges the speeds.
#include "bench/bench_files.h"
#include "decoder/jpeg_decoder.h"
#include "primitives/primitives.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Layout {
    const char* name;
    int32_t format;
    int32_t range, matrix;
};

constexpr int32_t kLimited = JpegVideoRangeLimited, kFull = JpegVideoRangeFull;
constexpr int32_t k601 = JpegVideoMatrixBt601, k709 = JpegVideoMatrixBt709;
constexpr Layout kLayouts[] = {
    {"RGB24", JpegFormatPackedBgr, kLimited, k601}, {"RGB32", JpegFormatPackedBgrx, kLimited, k601},
    {"YUY2", JpegFormatYuy2, kLimited, k601},       {"YUY2:F", JpegFormatYuy2, kFull, k601},
    {"YUY2:709", JpegFormatYuy2, kLimited, k709},   {"YUY2:F709", JpegFormatYuy2, kFull, k709},
    {"NV12", JpegFormatNv12, kLimited, k601},       {"NV12:F", JpegFormatNv12, kFull, k601},
    {"NV12:709", JpegFormatNv12, kLimited, k709},   {"NV12:F709", JpegFormatNv12, kFull, k709},
};
// The columns the ratios compare: the defaults of YUY2 and NV12, and their BT.709 columns.
constexpr size_t kYuy2 = 2, kNv12 = 6, kYuy2Bt709 = 4, kNv12Bt709 = 8;
constexpr size_t kLayoutCount = std::size(kLayouts);

size_t FrameBytes(int32_t format, int32_t w, int32_t h) {
    switch (format) {
    case JpegFormatPackedBgrx: return size_t{4} * w * h;
    case JpegFormatYuy2: return size_t{4} * ((w + 1) / 2) * h;
    case JpegFormatNv12: {
        const size_t step = (size_t(w) + 3) & ~size_t{3};
        return step * (h + (h + 1) / 2);
    }
    default: return ((size_t{3} * w + 3) & ~size_t{3}) * h;
    }
}

} // namespace

int main(int argc, char** argv) {
    double budget = 1.0;
    int minReps = 5, maxReps = 200;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--budget" && hasValue) {
            budget = std::atof(argv[++i]);
        } else if (arg == "--min-reps" && hasValue) {
            minReps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--max-reps" && hasValue) {
            maxReps = std::max(1, std::atoi(argv[++i]));
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr,
                         "usage: %s [--budget SECONDS] [--min-reps N] [--max-reps N] FILE_OR_FOLDER...\n",
                         argv[0]);
            return 2;
        } else {
            AddJpegFiles(arg, &files);
        }
    }
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) {
        std::fprintf(stderr, "format_bench: no decoder instance\n");
        return 1;
    }
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level)
        if (DispatchLevelSupported(level)) levels.push_back(level);

    std::printf("Decode to each output layout on one thread, megapixels per second, median of each column;\n"
                "xYUY2, xNV12: that layout's rate / RGB24's at the same level; 709/Y2, 709/NV: the layout's\n"
                "BT.709 rate / its default (limited-range BT.601) rate. :F full range, :709 BT.709. Budget\n"
                "%.1f s per image, %d to %d repetitions.\n\n",
                budget, minReps, maxReps);
    std::printf("%-44s %-10s", "image", "level");
    for (const Layout& layout : kLayouts) std::printf(" %9s", layout.name);
    std::printf(" %6s %6s %6s %6s\n", "xYUY2", "xNV12", "709/Y2", "709/NV");
    int failures = 0;
    for (const auto& path : files) {
        const std::vector<uint8_t> data = ReadFile(path).value_or(std::vector<uint8_t>{});
        int32_t w = 0, h = 0;
        if (data.empty() || data.size() > size_t{INT32_MAX} ||
            JpegReadFrameSize(static_cast<int32_t>(data.size()), data.data(), &w, &h, decoder) != 0) {
            std::printf("%-44s not a JPEG image this benchmark can read\n", path.filename().string().c_str());
            ++failures;
            continue;
        }
        const int32_t length = static_cast<int32_t>(data.size());
        std::vector<uint8_t> out[kLayoutCount];
        bool ok[kLayoutCount];
        for (size_t k = 0; k < kLayoutCount; ++k) {
            out[k].resize(FrameBytes(kLayouts[k].format, w, h));
            JpegDecoderSetVideoColour(decoder, kLayouts[k].range, kLayouts[k].matrix);
            ok[k] =
                JpegDecodeFrame(length, data.data(), out[k].data(), w, h, kLayouts[k].format, decoder) == 0;
        }
        std::vector<double> seconds[kDispatchLevelCount][kLayoutCount];
        const Clock::time_point start = Clock::now();
        for (int reps = 0;
             reps < maxReps &&
             (reps < minReps || std::chrono::duration<double>(Clock::now() - start).count() < budget);
             ++reps) {
            for (int32_t level : levels) {
                ForceDispatchLevel(level);
                for (size_t k = 0; k < kLayoutCount; ++k) {
                    if (!ok[k]) continue;
                    JpegDecoderSetVideoColour(decoder, kLayouts[k].range, kLayouts[k].matrix);
                    const Clock::time_point t0 = Clock::now();
                    JpegDecodeFrame(length, data.data(), out[k].data(), w, h, kLayouts[k].format, decoder);
                    seconds[level][k].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                }
            }
        }
        const double megapixels = double(w) * h / 1e6;
        for (int32_t level : levels) {
            std::printf("%-44s %-10s", path.filename().string().c_str(), DispatchLevelName(level));
            double rate[kLayoutCount] = {};
            for (size_t k = 0; k < kLayoutCount; ++k) {
                if (!ok[k]) {
                    std::printf(" %9s", "fail");
                    continue;
                }
                rate[k] = megapixels / Median(seconds[level][k]);
                std::printf(" %9.1f", rate[k]);
            }
            const size_t ratios[][2] = {{kYuy2, 0}, {kNv12, 0}, {kYuy2Bt709, kYuy2}, {kNv12Bt709, kNv12}};
            for (const auto& r : ratios) {
                if (ok[r[0]] && ok[r[1]])
                    std::printf(" %6.2f", rate[r[0]] / rate[r[1]]);
                else
                    std::printf(" %6s", "-");
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    JpegDecoderDestroy(decoder);
    return failures == 0 ? 0 : 1;
}
