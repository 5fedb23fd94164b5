// Decode throughput of our frame decoder against libjpeg-turbo on the same JPEG files.
//
// Both decoders get the same bytes in memory and write packed B, G, R rows of the same stride.
// Ours is one long-lived instance, as the filter keeps one for a stream, and runs at every dispatch
// level this processor can execute; libjpeg-turbo runs with accurate integer IDCT and fancy
// upsampling, the algorithms closest to ours. The decodes of one repetition alternate (every
// level, then libjpeg-turbo) so that clock and cache drift reach all columns alike; the table
// shows the median of each column in megapixels per second.
//
//   decode_bench [--budget SECONDS] [--min-reps N] [--max-reps N] [--threads N[,N...]] FILE_OR_FOLDER...
//
// Each thread count of --threads (default 4) adds a column: ours at the selected level on a second
// instance that decodes each frame on that many threads, timed in the same repetitions, and its
// speed-up over the selected level's own column. The header names the processors the system
// reports: on fewer than the threads asked for, the column shows what they gave.
//
// A second libjpeg-turbo column shows its SSE2 path: each image decoded by a child process of this
// program started with JSIMD_FORCESSE2=1 (and --turbo-only), so that the setting, which
// libjpeg-turbo reads once per process, cannot reach the column of its selected path. The child
// runs right after the image's other columns, so that the columns of a row are measured in the
// same minute on a host whose speed drifts.
//
// A folder stands for its *.jpg files in name order. Nothing here judges the speeds.
#include "bench/bench_files.h"
#include "decoder/jpeg_decoder.h"
#include "primitives/primitives.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef MJPGDEC_TURBOJPEG_VERSION
#define MJPGDEC_TURBOJPEG_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double budgetSeconds = 1.0; // per image, all columns together
    int minReps = 7;
    int maxReps = 200;
    bool turboOnly = false; // the child's part: libjpeg-turbo alone, one rate per line
    std::vector<int32_t> threads = {4};
    std::vector<std::filesystem::path> files;
};

// What the table says about an image, read from its own headers.
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    std::string sampling = "?";
    int32_t quality = 0;         // 0 when the luma table is not one the usual quality scale makes
    int32_t restartInterval = 0; // in MCUs; 0 without restart markers
    bool hasDht = false;
    bool hasFrame = false;
    bool arithmetic = false; // SOF9 or SOF10
};

// The example luminance table of the JPEG standard (Annex K), in natural order, and the zigzag
// order in which DQT segments store coefficients.
constexpr std::array<int32_t, 64> kStandardLuma = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<int32_t, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quality setting whose scaled standard table equals this luma table (the common encoders'
// 1..100 scale, clamped to baseline values), or 0 when none does.
int32_t EstimateQuality(const std::array<int32_t, 64>& zigzagTable) {
    for (int32_t quality = 1; quality <= 100; ++quality) {
        const int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        bool same = true;
        for (int32_t k = 0; k < 64 && same; ++k) {
            const int32_t value = std::clamp((kStandardLuma[kZigzag[k]] * scale + 50) / 100, 1, 255);
            same = value == zigzagTable[k];
        }
        if (same) return quality;
    }
    return 0;
}

std::string SamplingName(int32_t components, const int32_t h[4], const int32_t v[4]) {
    if (components == 1) return "grey";
    if (components == 3 && h[1] == 1 && v[1] == 1 && h[2] == 1 && v[2] == 1) {
        if (h[0] == 2 && v[0] == 2) return "4:2:0";
        if (h[0] == 2 && v[0] == 1) return "4:2:2";
        if (h[0] == 1 && v[0] == 1) return "4:4:4";
        // Any other luma factors over full-block chroma, e.g. 4x1.
        char name[16];
        std::snprintf(name, sizeof name, "%dx%d", h[0], v[0]);
        return name;
    }
    return components == 4 ? "4 ch" : "other";
}

// Walks the marker segments up to the first SOS. Malformed input only leaves fields unset: the
// decoders themselves report whether the image is usable.
ImageInfo DescribeImage(const std::vector<uint8_t>& data) {
    ImageInfo info;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return info;
    size_t pos = 2;
    while (pos + 4 <= data.size()) {
        if (data[pos] != 0xFF) break;
        const uint8_t code = data[pos + 1];
        if (code == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (code == 0xDA || code == 0xD9) break;
        const size_t length = size_t{data[pos + 2]} << 8 | data[pos + 3];
        if (length < 2 || pos + 2 + length > data.size()) break;
        const uint8_t* p = data.data() + pos + 4;
        const size_t n = length - 2;
        if (code == 0xC4) info.hasDht = true;
        if (code == 0xDD && n >= 2) info.restartInterval = p[0] << 8 | p[1];
        if (code == 0xDB) {
            for (size_t i = 0; i < n;) {
                const int32_t precision = p[i] >> 4, id = p[i] & 15;
                const size_t size = precision ? 128 : 64;
                if (i + 1 + size > n) break;
                if (id == 0) {
                    std::array<int32_t, 64> table{};
                    for (int32_t k = 0; k < 64; ++k)
                        table[k] = precision ? p[i + 1 + 2 * k] << 8 | p[i + 2 + 2 * k] : p[i + 1 + k];
                    info.quality = EstimateQuality(table);
                }
                i += 1 + size;
            }
        }
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && n >= 6) {
            info.hasFrame = true;
            info.arithmetic = code == 0xC9 || code == 0xCA;
            info.height = p[1] << 8 | p[2];
            info.width = p[3] << 8 | p[4];
            const int32_t components = p[5];
            int32_t h[4] = {}, v[4] = {};
            for (int32_t c = 0; c < components && c < 4 && 9 + 3 * size_t(c) <= n; ++c) {
                h[c] = p[7 + 3 * c] >> 4;
                v[c] = p[7 + 3 * c] & 15;
            }
            info.sampling = SamplingName(components, h, v);
        }
        pos += 2 + length;
    }
    return info;
}

// Peak signal-to-noise ratio of our picture against libjpeg-turbo's over the 3 * width bytes of
// every row: a decoder that returns success with a wrong picture (concealment does) would
// otherwise look fast.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width, int32_t height,
            size_t stride) {
    double sum = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* ra = a.data() + y * stride;
        const uint8_t* rb = b.data() + y * stride;
        for (int32_t x = 0; x < 3 * width; ++x) {
            const double d = double(ra[x]) - double(rb[x]);
            sum += d * d;
        }
    }
    if (sum == 0) return INFINITY;
    const double mse = sum / (3.0 * width * height);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--budget" && hasValue) {
            options->budgetSeconds = std::atof(argv[++i]);
        } else if (arg == "--min-reps" && hasValue) {
            options->minReps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--max-reps" && hasValue) {
            options->maxReps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--threads" && hasValue) {
            options->threads.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1 || n > kJpegMaxThreads) return false;
                options->threads.push_back(static_cast<int32_t>(n));
                p = *end == ',' ? end + 1 : end;
                if (*end && *end != ',') return false;
            }
        } else if (arg == "--turbo-only") {
            options->turboOnly = true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            AddJpegFiles(arg, &options->files);
        }
    }
    options->maxReps = std::max(options->maxReps, options->minReps);
    return !options->files.empty();
}

// The table's name column: a file name up to its first '-' (the benchmark's own images carry
// their encoding after it), cut to fit.
std::string ShortName(const std::filesystem::path& path) {
    std::string name = path.stem().string();
    name = name.substr(0, name.find('-'));
    return name.size() > 12 ? name.substr(0, 12) : name;
}

// libjpeg-turbo's median rate (megapixels per second) on one image, or NAN when it cannot decode it.
double TurboRate(tjhandle turbo, const std::vector<uint8_t>& data, const ImageInfo& info,
                 const Options& options) {
    if (!info.hasFrame || info.width <= 0 || info.height <= 0 ||
        int64_t{info.width} * info.height > (int64_t{1} << 28))
        return NAN;
    const size_t stride = (3 * size_t(info.width) + 3) & ~size_t{3};
    std::vector<uint8_t> out(stride * info.height);
    auto decode = [&]() {
        return tjDecompress2(turbo, data.data(), static_cast<unsigned long>(data.size()), out.data(),
                             info.width, static_cast<int>(stride), info.height, TJPF_BGR, 0) == 0 ||
               tjGetErrorCode(turbo) == TJERR_WARNING;
    };
    if (!decode()) return NAN;
    std::vector<double> seconds;
    const Clock::time_point start = Clock::now();
    while (seconds.size() < size_t(options.maxReps) &&
           (seconds.size() < size_t(options.minReps) ||
            std::chrono::duration<double>(Clock::now() - start).count() < options.budgetSeconds / 2)) {
        const Clock::time_point t0 = Clock::now();
        decode();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return double(info.width) * info.height / 1e6 / Median(seconds);
}

// The child's part: libjpeg-turbo's rate on every file, one line each ("nan" when it fails).
int RunTurboOnly(const Options& options) {
    tjhandle turbo = tjInitDecompress();
    if (!turbo) return 1;
    for (const std::filesystem::path& path : options.files) {
        const std::optional<std::vector<uint8_t>> data = ReadFile(path);
        const double rate = data ? TurboRate(turbo, *data, DescribeImage(*data), options) : NAN;
        std::printf("%.3f\n", rate);
    }
    tjDestroy(turbo);
    return 0;
}

// libjpeg-turbo's SSE2 rate on one image, from a child process of this program with
// JSIMD_FORCESSE2=1; NAN when it could not give one.
double TurboSse2Rate(const char* self, const Options& options, const std::filesystem::path& path) {
    auto quote = [](const std::string& text) {
        std::string quoted(1, '\'');
        for (char c : text) {
            if (c == '\'')
                quoted.append("'\\''");
            else
                quoted.push_back(c);
        }
        quoted.push_back('\'');
        return quoted;
    };
    std::string command = "JSIMD_FORCESSE2=1 " + quote(self) + " --turbo-only --budget " +
                          std::to_string(options.budgetSeconds) + " --min-reps " +
                          std::to_string(options.minReps) + " --max-reps " + std::to_string(options.maxReps);
    command.push_back(' ');
    command.append(quote(path.string()));
    double rate = NAN;
    FILE* child = popen(command.c_str(), "r");
    if (!child) return rate;
    char line[64];
    if (std::fgets(line, sizeof line, child)) rate = std::atof(line);
    pclose(child);
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--budget SECONDS] [--min-reps N] [--max-reps N] [--threads N[,N...]] "
                     "FILE_OR_FOLDER...\n",
                     argv[0]);
        return 2;
    }
    if (options.turboOnly) return RunTurboOnly(options);

    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) {
        std::fprintf(stderr, "decode_bench: no decoder instance\n");
        return 1;
    }
    // Creating the instance selected the level this processor gets in the filter.
    const int32_t selected = DispatchLevel.load();
    std::vector<JpegDecoder*> threaded(options.threads.size(), nullptr);
    for (size_t t = 0; t < threaded.size(); ++t) {
        if (JpegDecoderCreate(&threaded[t]) != 1 ||
            JpegDecoderSetThreads(threaded[t], options.threads[t]) != 0) {
            std::fprintf(stderr, "decode_bench: no decoder instance\n");
            return 1;
        }
    }
    tjhandle turbo = tjInitDecompress();
    if (!turbo) {
        std::fprintf(stderr, "decode_bench: tjInitDecompress: %s\n", tjGetErrorStr2(nullptr));
        JpegDecoderDestroy(decoder);
        return 1;
    }

    std::vector<int32_t> levels;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level)
        if (DispatchLevelSupported(level)) levels.push_back(level);
    const bool selectedRuns = std::find(levels.begin(), levels.end(), selected) != levels.end();

    std::printf("Decode to packed BGR, megapixels per second, median of each column. L0..L5: ours at each\n"
                "dispatch level (* the one this processor selects; ! a picture that differs from the first\n"
                "level's); tj: libjpeg-turbo %s, accurate IDCT, fancy upsampling, its own SIMD choice;\n"
                "tjsse2: the same with JSIMD_FORCESSE2=1 (in a child process, after the row's other\n"
                "columns); ratio: ours at the selected level / tj; rst: restart interval in MCUs; dht:\n"
                "whether the frame carries its Huffman tables (ari: arithmetic-coded); dB: PSNR of ours\n"
                "against tj; Tn: ours at the selected level on n threads, xTn: its speed-up over the\n"
                "selected level on one.\n"
                "Budget %.1f s per image, %d to %d repetitions; %u processors.\n\n",
                MJPGDEC_TURBOJPEG_VERSION, options.budgetSeconds, options.minReps, options.maxReps,
                std::thread::hardware_concurrency());
    std::printf("%-12s %-9s %-5s %3s %3s %3s", "image", "size", "samp", "q", "rst", "dht");
    for (int32_t level : levels) {
        char label[8];
        std::snprintf(label, sizeof label, "L%d%s", level, level == selected ? "*" : "");
        std::printf(" %5s", label);
    }
    std::printf(" %5s %6s %5s", "tj", "tjsse2", "ratio");
    for (int32_t n : options.threads) {
        const std::string label = "T" + std::to_string(n), gain = "xT" + std::to_string(n);
        std::printf(" %6s %4s", label.c_str(), gain.c_str());
    }
    std::printf(" %4s %4s\n", "dB", "reps");

    int failures = 0, mismatches = 0;
    for (size_t fileIndex = 0; fileIndex < options.files.size(); ++fileIndex) {
        const std::filesystem::path& path = options.files[fileIndex];
        const std::optional<std::vector<uint8_t>> data = ReadFile(path);
        const ImageInfo info = data ? DescribeImage(*data) : ImageInfo{};
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", info.width, info.height);
        std::printf("%-12s %-9s %-5s %3s %3s %3s", ShortName(path).c_str(), size, info.sampling.c_str(),
                    info.quality ? std::to_string(info.quality).c_str() : "?",
                    info.restartInterval ? std::to_string(info.restartInterval).c_str() : "-",
                    info.arithmetic ? "ari"
                    : info.hasDht   ? "yes"
                                    : "no");
        if (!data || data->empty() || !info.hasFrame || info.width <= 0 || info.height <= 0 ||
            data->size() > size_t{INT32_MAX}) {
            std::printf("  not a JPEG image this benchmark can read\n");
            ++failures;
            continue;
        }
        // Two pictures of this size must fit in memory next to each other.
        if (int64_t{info.width} * info.height > (int64_t{1} << 28)) {
            std::printf("  too large for this benchmark\n");
            ++failures;
            continue;
        }
        const int32_t width = info.width, height = info.height;
        const int32_t length = static_cast<int32_t>(data->size());
        const size_t stride = (3 * size_t(width) + 3) & ~size_t{3};
        std::vector<uint8_t> ours(stride * height), theirs(stride * height);

        // One untimed decode of each column checks that it succeeds and warms the caches; a failed
        // column is reported and left out of the timing. Every level must give the first one's
        // picture bit for bit: a level that does not is marked in its column.
        auto decodeOurs = [&](int32_t level) {
            if (!ForceDispatchLevel(level)) return false;
            return JpegDecodeFrame(length, data->data(), ours.data(), width, height, JpegFormatPackedBgr,
                                   decoder) == 0;
        };
        auto decodeTheirs = [&]() {
            if (tjDecompress2(turbo, data->data(), static_cast<unsigned long>(data->size()), theirs.data(),
                              width, static_cast<int>(stride), height, TJPF_BGR, 0) == 0)
                return true;
            // A warning still leaves a complete picture.
            return tjGetErrorCode(turbo) == TJERR_WARNING;
        };
        const bool theirsOk = decodeTheirs();
        std::vector<uint8_t> first;
        std::vector<bool> oursOk(levels.size()), sameAsFirst(levels.size(), true);
        double psnr = NAN;
        for (size_t i = 0; i < levels.size(); ++i) {
            oursOk[i] = decodeOurs(levels[i]);
            if (!oursOk[i]) continue;
            if (first.empty()) {
                first = ours;
                if (theirsOk) psnr = Psnr(ours, theirs, width, height, stride);
            } else {
                for (int32_t y = 0; y < height && sameAsFirst[i]; ++y)
                    sameAsFirst[i] = std::memcmp(ours.data() + y * stride, first.data() + y * stride,
                                                 3 * size_t(width)) == 0;
            }
        }
        // The threaded instances at the selected level: the one-thread picture, bit for bit.
        std::vector<bool> threadedOk(threaded.size(), false), threadedSame(threaded.size(), true);
        std::vector<uint8_t> single;
        if (selectedRuns && ForceDispatchLevel(selected) &&
            JpegDecodeFrame(length, data->data(), ours.data(), width, height, JpegFormatPackedBgr, decoder) ==
                0)
            single = ours;
        for (size_t t = 0; t < threaded.size() && !single.empty(); ++t) {
            threadedOk[t] = JpegDecodeFrame(length, data->data(), ours.data(), width, height,
                                            JpegFormatPackedBgr, threaded[t]) == 0;
            threadedSame[t] = threadedOk[t] && ours == single;
        }
        first = {};
        single = {};
        const bool anyOurs = std::find(oursOk.begin(), oursOk.end(), true) != oursOk.end();

        std::vector<std::vector<double>> seconds(levels.size());
        std::vector<double> theirSeconds;
        std::vector<std::vector<double>> threadedSeconds(threaded.size());
        const Clock::time_point start = Clock::now();
        int reps = 0;
        while (reps < options.maxReps &&
               (reps < options.minReps ||
                std::chrono::duration<double>(Clock::now() - start).count() < options.budgetSeconds)) {
            for (size_t i = 0; i < levels.size(); ++i) {
                if (!oursOk[i]) continue;
                ForceDispatchLevel(levels[i]);
                const Clock::time_point t0 = Clock::now();
                JpegDecodeFrame(length, data->data(), ours.data(), width, height, JpegFormatPackedBgr,
                                decoder);
                seconds[i].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            for (size_t t = 0; t < threaded.size(); ++t) {
                if (!threadedOk[t]) continue;
                ForceDispatchLevel(selected);
                const Clock::time_point t0 = Clock::now();
                JpegDecodeFrame(length, data->data(), ours.data(), width, height, JpegFormatPackedBgr,
                                threaded[t]);
                threadedSeconds[t].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            if (theirsOk) {
                const Clock::time_point t0 = Clock::now();
                tjDecompress2(turbo, data->data(), static_cast<unsigned long>(data->size()), theirs.data(),
                              width, static_cast<int>(stride), height, TJPF_BGR, 0);
                theirSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            ++reps;
            if (!anyOurs && !theirsOk) break;
        }

        const double megapixels = double(width) * height / 1e6;
        double selectedRate = NAN;
        bool differs = false;
        for (size_t i = 0; i < levels.size(); ++i) {
            if (!oursOk[i]) {
                std::printf(" %5s", "fail");
                continue;
            }
            const double rate = megapixels / Median(seconds[i]);
            if (levels[i] == selected) selectedRate = rate;
            if (sameAsFirst[i])
                std::printf(" %5.1f", rate);
            else
                std::printf(" %4.0f!", rate);
            differs = differs || !sameAsFirst[i];
        }
        const double theirRate = theirsOk ? megapixels / Median(theirSeconds) : NAN;
        if (theirsOk)
            std::printf(" %5.1f", theirRate);
        else
            std::printf(" %5s", "fail");
        const double sse2Rate = TurboSse2Rate(argv[0], options, path);
        if (std::isnan(sse2Rate))
            std::printf(" %6s", "-");
        else
            std::printf(" %6.1f", sse2Rate);
        if (selectedRuns && !std::isnan(selectedRate) && theirsOk)
            std::printf(" %5.2f", selectedRate / theirRate);
        else
            std::printf(" %5s", "-");
        for (size_t t = 0; t < threaded.size(); ++t) {
            if (!threadedOk[t]) {
                std::printf(" %6s %4s", "fail", "-");
                continue;
            }
            const double rate = megapixels / Median(threadedSeconds[t]);
            if (threadedSame[t])
                std::printf(" %6.1f", rate);
            else
                std::printf(" %5.0f!", rate);
            differs = differs || !threadedSame[t];
            if (std::isnan(selectedRate))
                std::printf(" %4s", "-");
            else
                std::printf(" %4.2f", rate / selectedRate);
        }
        if (std::isnan(psnr))
            std::printf(" %4s", "-");
        else if (std::isinf(psnr))
            std::printf(" %4s", "same");
        else
            std::printf(" %4.0f", psnr);
        std::printf(" %4d\n", reps);
        std::fflush(stdout);
        if (!theirsOk || std::find(oursOk.begin(), oursOk.end(), false) != oursOk.end()) ++failures;
        if (differs) ++mismatches;
    }

    tjDestroy(turbo);
    JpegDecoderDestroy(decoder);
    for (JpegDecoder* instance : threaded) JpegDecoderDestroy(instance);
    if (failures) std::printf("\n%d image(s) with a failed decode (marked fail)\n", failures);
    if (mismatches)
        std::printf("%s%d image(s) whose picture differs between levels (marked !)\n", failures ? "" : "\n",
                    mismatches);
    return failures || mismatches ? 1 : 0;
}
