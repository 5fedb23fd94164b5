// Decode throughput of our frame decoder against libjpeg-turbo on the same JPEG files.
//
// Both decoders get the same bytes in memory and write packed B, G, R rows of the same stride.
// Ours is one long-lived instance, as the filter keeps one for a stream, and runs at every dispatch
// level this processor can execute; libjpeg-turbo runs with accurate integer IDCT and fancy
// upsampling, the algorithms closest to ours. The decodes of one repetition alternate (every
// level, then libjpeg-turbo) so that clock and cache drift reach all columns alike; the table
// shows the median of each column in megapixels per second.
//
//   decode_bench [--budget SECONDS] [--min-reps N] [--max-reps N] [--threads N[,N...]]
//                [--clip FOLDER]... [FILE_OR_FOLDER...]
//   decode_bench --latency [--frames N] [--cpus LIST] [--threads N[,N...]] [--clip FOLDER]... [FILE...]
//
// Each thread count of --threads (default 4) adds a column: ours at the selected level on a second
// instance that decodes each frame on that many threads, timed in the same repetitions, and its
// speed-up over the selected level's own column. A count above the processors this process may
// run on is not measured (the header says so): on fewer cores the column would only show how
// the scheduler shares them.
//
// A second libjpeg-turbo column shows its SSE2 path: each image decoded by a child process of this
// program started with JSIMD_FORCESSE2=1 (and --turbo-only), so that the setting, which
// libjpeg-turbo reads once per process, cannot reach the column of its selected path. The child
// runs right after the image's other columns, so that the columns of a row are measured in the
// same minute on a host whose speed drifts.
//
// Where the build found libavcodec and libswscale, an "av" column times a player's usual path in
// the same repetitions: avcodec's mjpeg decoder on one thread (it has no threads of its own), then
// swscale to packed B, G, R rows of the same stride, default (bilinear) chroma filter.
//
// A clip (--clip: a folder of a Motion-JPEG stream's frames, *.jpg in name order, as bench/make-clips
// writes them) is one row: repetition r decodes its frame r modulo the frame count in every
// column, so the row's columns see the same frames of a stream, one after another.
//
// --latency times a stream instead of a rate: every clip (and image, a clip of one frame) is
// decoded N frames back to back (--frames, default 1000) by one instance per thread count of
// --threads (default 1,4), after a short untimed warm-up, with the whole process pinned to a set
// of cores (--cpus, e.g. 2-5; default the first cores this process may run on, as many as the
// largest thread count). It prints the median, p90, p99 and largest per-frame time and p99 over
// the median: the figure a capture pipeline with a frame deadline lives by.
//
// --scale N (2, 4 or 8) times reduced-size decoding instead: per image, ours at level 0 on one
// thread at full size and at 1/N, libjpeg-turbo's tjDecompress2 to the 1/N size (its reduced
// transforms), in alternating repetitions (--min-reps, the best of each); the entropy decoding alone of the
// same frame (entropy_bench beside this program, level 0, baseline frames only), and the rest of
// each decode (decode - entropy), with the rest at 1/N as a share of the rest at full size. Pin it
// (taskset -c N) for steady figures.
//
// A folder stands for its *.jpg files in name order. Nothing here judges the speeds.
#include "bench/bench_files.h"
#include "decoder/jpeg_decoder.h"
#include "primitives/primitives.h"

#include <sched.h>
#include <turbojpeg.h>
#ifdef MJPGDEC_BENCH_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}
#endif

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
#include <vector>

#ifndef MJPGDEC_TURBOJPEG_VERSION
#define MJPGDEC_TURBOJPEG_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One row of the table: an image, or a clip of frames (a folder given with --clip).
struct Input {
    std::filesystem::path path;
    bool clip = false;
};

// A frame's bytes, followed by zeroed padding that avcodec may read past the end of its input.
constexpr size_t kFramePadding = 64;
struct Frame {
    std::vector<uint8_t> bytes;
    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size() - kFramePadding; }
};

struct Options {
    double budgetSeconds = 1.0; // per image, all columns together
    int minReps = 7;
    int maxReps = 200;
    bool turboOnly = false; // the child's part: libjpeg-turbo alone, one rate per line
    std::vector<int32_t> threads = {4};
    bool threadsGiven = false;
    bool latency = false;
    int32_t scale = 0; // --scale: reduced-size mode (0: off)
    int32_t latencyFrames = 1000;
    std::vector<int32_t> cpus; // --cpus; empty: chosen from the allowed set
    std::vector<Input> inputs;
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
    // Chroma alike and a whole multiple of it in luma: the ratio names the subsampling, however
    // the factors spell it (some encoders write 4:2:2 as luma 2x2 over chroma 1x2).
    if (components == 3 && h[1] == h[2] && v[1] == v[2] && h[1] > 0 && v[1] > 0 && h[0] % h[1] == 0 &&
        v[0] % v[1] == 0) {
        const int32_t x = h[0] / h[1], y = v[0] / v[1];
        if (x == 2 && y == 2) return "4:2:0";
        if (x == 2 && y == 1) return "4:2:2";
        if (x == 1 && y == 1) return "4:4:4";
        // Any other ratio, e.g. 4x1.
        char name[16];
        std::snprintf(name, sizeof name, "%dx%d", x, y);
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

bool ParseList(const char* text, int32_t low, int32_t high, bool ranges, std::vector<int32_t>* values) {
    values->clear();
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < low || first > high) return false;
        long last = first;
        if (ranges && *end == '-') {
            p = end + 1;
            last = std::strtol(p, &end, 10);
            if (end == p || last < first || last > high) return false;
        }
        for (long n = first; n <= last; ++n) values->push_back(static_cast<int32_t>(n));
        if (*end && *end != ',') return false;
        p = *end == ',' ? end + 1 : end;
    }
    return !values->empty();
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
            if (!ParseList(argv[++i], 1, kJpegMaxThreads, false, &options->threads)) return false;
            options->threadsGiven = true;
        } else if (arg == "--latency") {
            options->latency = true;
        } else if (arg == "--scale" && hasValue) {
            options->scale = std::atoi(argv[++i]);
            if (options->scale != 2 && options->scale != 4 && options->scale != 8) return false;
        } else if (arg == "--frames" && hasValue) {
            options->latencyFrames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--cpus" && hasValue) {
            if (!ParseList(argv[++i], 0, CPU_SETSIZE - 1, true, &options->cpus)) return false;
        } else if (arg == "--clip" && hasValue) {
            options->inputs.push_back({argv[++i], true});
        } else if (arg == "--turbo-only") {
            options->turboOnly = true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            std::vector<std::filesystem::path> files;
            AddJpegFiles(arg, &files);
            for (const std::filesystem::path& file : files) options->inputs.push_back({file, false});
        }
    }
    options->maxReps = std::max(options->maxReps, options->minReps);
    if (options->latency && !options->threadsGiven) options->threads = {1, 4};
    return !options->inputs.empty();
}

// The frames of an input (one for an image), padded; empty when a file cannot be read.
std::vector<Frame> LoadFrames(const Input& input) {
    std::vector<std::filesystem::path> files;
    if (input.clip)
        AddJpegFiles(input.path, &files);
    else
        files.push_back(input.path);
    std::vector<Frame> frames;
    for (const std::filesystem::path& file : files) {
        std::optional<std::vector<uint8_t>> data = ReadFile(file);
        if (!data) return {};
        data->resize(data->size() + kFramePadding, 0);
        frames.push_back({std::move(*data)});
    }
    return frames;
}

// The processors this process may run on, in number order.
std::vector<int32_t> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int32_t> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// The table's name column: a file name up to its first '-' (the benchmark's own images carry
// their encoding after it), cut to fit; a clip's folder name whole, up to its rst part.
std::string ShortName(const Input& input) {
    std::string name = input.clip ? input.path.filename().string() : input.path.stem().string();
    if (name.empty()) name = input.path.parent_path().filename().string();
    name = input.clip ? name.substr(0, name.rfind("-rst")) : name.substr(0, name.find('-'));
    return name.size() > 14 ? name.substr(0, 14) : name;
}

#ifdef MJPGDEC_BENCH_AVCODEC
// avcodec's mjpeg decoder and a swscale conversion to packed B, G, R, as a player built on them
// decodes a frame.
class AvDecoder {
  public:
    bool Open() {
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) return false;
        context_ = avcodec_alloc_context3(codec);
        if (!context_) return false;
        context_->thread_count = 1;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return frame_ && packet_ && avcodec_open2(context_, codec, nullptr) == 0;
    }
    ~AvDecoder() {
        sws_freeContext(scaler_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    bool Decode(const Frame& frame, uint8_t* out, int32_t width, int32_t height, size_t stride) {
        packet_->data = const_cast<uint8_t*>(frame.data());
        packet_->size = static_cast<int>(frame.size());
        if (avcodec_send_packet(context_, packet_) != 0) return false;
        if (avcodec_receive_frame(context_, frame_) != 0) return false;
        const bool ok = frame_->width == width && frame_->height == height && Convert(out, stride);
        av_frame_unref(frame_);
        return ok;
    }

  private:
    bool Convert(uint8_t* out, size_t stride) {
        // The full-range ("J") formats are the plain ones with the range set apart, which is how
        // swscale wants them.
        AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
        int fullRange = frame_->color_range == AVCOL_RANGE_JPEG;
        switch (format) {
        case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P, fullRange = 1; break;
        case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P, fullRange = 1; break;
        case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P, fullRange = 1; break;
        case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P, fullRange = 1; break;
        default: break;
        }
        if (!scaler_ || format != format_ || frame_->width != width_ || frame_->height != height_) {
            sws_freeContext(scaler_);
            scaler_ = sws_getContext(frame_->width, frame_->height, format, frame_->width, frame_->height,
                                     AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!scaler_) return false;
            const int* matrix = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(scaler_, matrix, fullRange, matrix, 1, 0, 1 << 16, 1 << 16);
            format_ = format;
            width_ = frame_->width;
            height_ = frame_->height;
        }
        uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        return sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) ==
               frame_->height;
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    int width_ = 0, height_ = 0;
};
#endif

// libjpeg-turbo's median rate (megapixels per second) on an input, or NAN when it cannot decode it.
double TurboRate(tjhandle turbo, const std::vector<Frame>& frames, const ImageInfo& info,
                 const Options& options) {
    if (frames.empty() || !info.hasFrame || info.width <= 0 || info.height <= 0 ||
        int64_t{info.width} * info.height > (int64_t{1} << 28))
        return NAN;
    const size_t stride = (3 * size_t(info.width) + 3) & ~size_t{3};
    std::vector<uint8_t> out(stride * info.height);
    auto decode = [&](const Frame& frame) {
        return tjDecompress2(turbo, frame.data(), static_cast<unsigned long>(frame.size()), out.data(),
                             info.width, static_cast<int>(stride), info.height, TJPF_BGR, 0) == 0 ||
               tjGetErrorCode(turbo) == TJERR_WARNING;
    };
    if (!decode(frames[0])) return NAN;
    std::vector<double> seconds;
    const Clock::time_point start = Clock::now();
    while (seconds.size() < size_t(options.maxReps) &&
           (seconds.size() < size_t(options.minReps) ||
            std::chrono::duration<double>(Clock::now() - start).count() < options.budgetSeconds / 2)) {
        const Frame& frame = frames[seconds.size() % frames.size()];
        const Clock::time_point t0 = Clock::now();
        decode(frame);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return double(info.width) * info.height / 1e6 / Median(seconds);
}

// The child's part: libjpeg-turbo's rate on every input, one line each ("nan" when it fails).
int RunTurboOnly(const Options& options) {
    tjhandle turbo = tjInitDecompress();
    if (!turbo) return 1;
    for (const Input& input : options.inputs) {
        const std::vector<Frame> frames = LoadFrames(input);
        const double rate =
            frames.empty() ? NAN : TurboRate(turbo, frames, DescribeImage(frames[0].bytes), options);
        std::printf("%.3f\n", rate);
    }
    tjDestroy(turbo);
    return 0;
}

std::string Quote(const std::string& text) {
    std::string quoted(1, '\'');
    for (char c : text) {
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// libjpeg-turbo's SSE2 rate on one input, from a child process of this program with
// JSIMD_FORCESSE2=1; NAN when it could not give one.
double TurboSse2Rate(const char* self, const Options& options, const Input& input) {
    std::string command = "JSIMD_FORCESSE2=1 " + Quote(self) + " --turbo-only --budget " +
                          std::to_string(options.budgetSeconds) + " --min-reps " +
                          std::to_string(options.minReps) + " --max-reps " + std::to_string(options.maxReps);
    command.append(input.clip ? " --clip " : " ");
    command.append(Quote(input.path.string()));
    double rate = NAN;
    FILE* child = popen(command.c_str(), "r");
    if (!child) return rate;
    char line[64];
    if (std::fgets(line, sizeof line, child)) rate = std::atof(line);
    pclose(child);
    return rate;
}

// The table's columns that say what an input is.
void PrintDescription(const Input& input, const ImageInfo& info) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", info.width, info.height);
    std::printf("%-14s %-9s %-5s %3s %3s %3s", ShortName(input).c_str(), size, info.sampling.c_str(),
                info.quality ? std::to_string(info.quality).c_str() : "?",
                info.restartInterval ? std::to_string(info.restartInterval).c_str() : "-",
                info.arithmetic ? "ari"
                : info.hasDht   ? "yes"
                                : "no");
}

// Whether frames can be decoded at all, and the reason printed when not.
bool Decodable(const std::vector<Frame>& frames, const ImageInfo& info) {
    if (frames.empty() || !info.hasFrame || info.width <= 0 || info.height <= 0) {
        std::printf("  not a JPEG image this benchmark can read\n");
        return false;
    }
    for (const Frame& frame : frames) {
        if (frame.size() == 0 || frame.size() > size_t{INT32_MAX}) {
            std::printf("  not a JPEG image this benchmark can read\n");
            return false;
        }
    }
    // Two pictures of this size must fit in memory next to each other.
    if (int64_t{info.width} * info.height > (int64_t{1} << 28)) {
        std::printf("  too large for this benchmark\n");
        return false;
    }
    return true;
}

// --latency: per-frame times of a stream, per thread count.
int RunLatency(const Options& options) {
    const std::vector<int32_t> allowed = AllowedCpus();
    const int32_t cores = static_cast<int32_t>(allowed.size());
    const int32_t widest = *std::max_element(options.threads.begin(), options.threads.end());
    // One set for the whole run: the pool's workers inherit the mask of the thread that starts them,
    // so every row runs on the same cores however the pool grew.
    std::vector<int32_t> pinned = options.cpus;
    if (pinned.empty())
        pinned.assign(allowed.begin(), allowed.begin() + std::min(cores, std::max(widest, 1)));
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int32_t cpu : pinned) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "decode_bench: cannot pin to the processors asked for\n");
        return 1;
    }
    std::string cpuList;
    for (int32_t cpu : pinned) {
        if (!cpuList.empty()) cpuList.push_back(',');
        cpuList.append(std::to_string(cpu));
    }
    std::printf("Per-frame decode time to packed BGR, milliseconds: %d frames back to back per row after a\n"
                "warm-up, one instance per row at the selected level on n threads; pinned to processors %s\n"
                "(%d cores available to this process).\n\n",
                options.latencyFrames, cpuList.c_str(), cores);
    std::printf("%-14s %-9s %-5s %3s %3s %3s %2s %7s %7s %7s %7s %7s\n", "clip", "size", "samp", "q", "rst",
                "dht", "n", "p50", "p90", "p99", "max", "p99/p50");
    int failures = 0;
    for (const Input& input : options.inputs) {
        const std::vector<Frame> frames = LoadFrames(input);
        const ImageInfo info = frames.empty() ? ImageInfo{} : DescribeImage(frames[0].bytes);
        for (int32_t n : options.threads) {
            PrintDescription(input, info);
            std::printf(" %2d", n);
            if (!Decodable(frames, info)) {
                ++failures;
                break;
            }
            if (n > static_cast<int32_t>(pinned.size())) {
                std::printf(" not measured (%zu cores)\n", pinned.size());
                continue;
            }
            JpegDecoder* decoder = nullptr;
            if (JpegDecoderCreate(&decoder) != 1 || JpegDecoderSetThreads(decoder, n) != 0) {
                std::printf(" no decoder instance\n");
                JpegDecoderDestroy(decoder);
                ++failures;
                continue;
            }
            const int32_t width = info.width, height = info.height;
            const size_t stride = (3 * size_t(width) + 3) & ~size_t{3};
            std::vector<uint8_t> out(stride * height);
            auto decode = [&](const Frame& frame) {
                return JpegDecodeFrame(static_cast<int32_t>(frame.size()), frame.data(), out.data(), width,
                                       height, JpegFormatPackedBgr, decoder) == 0;
            };
            bool ok = true;
            for (size_t i = 0; i < std::min<size_t>(frames.size(), 16) && ok; ++i) ok = decode(frames[i]);
            std::vector<double> seconds;
            seconds.reserve(options.latencyFrames);
            for (int32_t i = 0; i < options.latencyFrames && ok; ++i) {
                const Frame& frame = frames[i % frames.size()];
                const Clock::time_point t0 = Clock::now();
                ok = decode(frame);
                seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            JpegDecoderDestroy(decoder);
            if (!ok) {
                std::printf(" fail\n");
                ++failures;
                continue;
            }
            std::sort(seconds.begin(), seconds.end());
            auto percentile = [&](double p) {
                const size_t rank = static_cast<size_t>(std::ceil(p * seconds.size()));
                return 1e3 * seconds[std::clamp<size_t>(rank, 1, seconds.size()) - 1];
            };
            std::printf(" %7.3f %7.3f %7.3f %7.3f %7.2f\n", percentile(0.5), percentile(0.9),
                        percentile(0.99), 1e3 * seconds.back(), percentile(0.99) / percentile(0.5));
            std::fflush(stdout);
        }
    }
    return failures ? 1 : 0;
}

} // namespace

// The entropy decoding alone of a baseline file, in milliseconds (entropy_bench's best time at
// level 0), or NAN where that program is missing or passes the file over.
double EntropyMilliseconds(const char* self, const std::filesystem::path& file, int reps) {
    const std::filesystem::path program = std::filesystem::path(self).parent_path() / "entropy_bench";
    std::string command = "'";
    command.append(program.string()).append("' --level 0 --reps ").append(std::to_string(reps));
    command.append(" '").append(file.string()).append("' 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return NAN;
    char line[512];
    double ms = NAN;
    const std::string name = file.filename().string();
    while (std::fgets(line, sizeof line, pipe)) {
        char image[256];
        long symbols = 0;
        double time = 0, perSymbol = 0;
        if (std::sscanf(line, "%255s %ld %lf %lf", image, &symbols, &time, &perSymbol) == 4 && image == name)
            ms = time;
    }
    pclose(pipe);
    return ms;
}

int RunScaled(const char* self, const Options& options) {
    const int32_t scale = options.scale;
    JpegDecoder* full = nullptr;
    JpegDecoder* reduced = nullptr;
    tjhandle turbo = tjInitDecompress();
    if (JpegDecoderCreate(&full) != 1 || JpegDecoderCreate(&reduced) != 1 ||
        JpegDecoderSetScale(reduced, scale) != 0 || !turbo) {
        std::fprintf(stderr, "decode_bench: no decoder instance\n");
        return 1;
    }
    ForceDispatchLevel(0);
    std::printf("Reduced-size decoding at 1/%d, level 0, one thread: milliseconds a frame, best of %d\n"
                "(ours full, ours 1/%d, libjpeg-turbo %s 1/%d); ratio: tj 1/%d time / ours 1/%d time; entropy:\n"
                "entropy_bench's time (baseline frames only); rest: decode - entropy, ours full and 1/%d, and\n"
                "the rest at 1/%d as a share of the rest at full size\n",
                scale, options.minReps, scale, MJPGDEC_TURBOJPEG_VERSION, scale, scale, scale, scale, scale);
    std::printf("%-44s %9s %8s %8s %8s %6s %8s %8s %8s %6s\n", "image", "size", "full", "1/N", "tj 1/N", "ratio",
                "entropy", "rest", "rest 1/N", "share");
    for (const Input& input : options.inputs) {
        if (input.clip) continue;
        const std::vector<Frame> frames = LoadFrames(input);
        if (frames.empty()) continue;
        const Frame& frame = frames.front();
        const ImageInfo info = DescribeImage(frame.bytes);
        if (!info.hasFrame || info.width <= 0 || info.height <= 0) continue;
        const int32_t w = info.width, h = info.height;
        const int32_t sw = JpegScaledSide(w, scale), sh = JpegScaledSide(h, scale);
        const size_t stride = (3 * size_t(w) + 3) & ~size_t{3};
        const size_t scaledStride = (3 * size_t(sw) + 3) & ~size_t{3};
        std::vector<uint8_t> out(stride * h);
        const auto length = static_cast<int32_t>(frame.size());
        const auto oursFull = [&] {
            return JpegDecodeFrame(length, frame.data(), out.data(), w, h, JpegFormatPackedBgr, full) == 0;
        };
        const auto oursReduced = [&] {
            return JpegDecodeFrame(length, frame.data(), out.data(), sw, sh, JpegFormatPackedBgr, reduced) == 0;
        };
        const auto theirsReduced = [&] {
            return tjDecompress2(turbo, frame.data(), static_cast<unsigned long>(frame.size()), out.data(), sw,
                                 static_cast<int>(scaledStride), sh, TJPF_BGR, 0) == 0;
        };
        if (!oursFull() || !oursReduced() || !theirsReduced()) {
            std::printf("%-44s not decoded by every column\n", input.path.filename().string().c_str());
            continue;
        }
        std::vector<double> seconds[3];
        const auto time = [](const auto& decode, std::vector<double>* into) {
            const auto start = Clock::now();
            decode();
            into->push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        for (int rep = 0; rep < options.minReps; ++rep) {
            time(oursFull, &seconds[0]);
            time(oursReduced, &seconds[1]);
            time(theirsReduced, &seconds[2]);
        }
        // The best of the repetitions, as entropy_bench gives its time: the rest of a decode is the
        // difference of two such figures.
        const auto best = [](const std::vector<double>& s) { return 1e3 * *std::min_element(s.begin(), s.end()); };
        const double fullMs = best(seconds[0]), reducedMs = best(seconds[1]), theirMs = best(seconds[2]);
        const double entropyMs = EntropyMilliseconds(self, input.path, options.minReps);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::printf("%-44s %9s %8.3f %8.3f %8.3f %6.2f %8.3f %8.3f %8.3f %5.1f%%\n",
                    input.path.filename().string().c_str(), size, fullMs, reducedMs, theirMs, theirMs / reducedMs,
                    entropyMs, fullMs - entropyMs, reducedMs - entropyMs,
                    100.0 * (reducedMs - entropyMs) / (fullMs - entropyMs));
        std::fflush(stdout);
    }
    tjDestroy(turbo);
    JpegDecoderDestroy(full);
    JpegDecoderDestroy(reduced);
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--budget SECONDS] [--min-reps N] [--max-reps N] [--threads N[,N...]] "
                     "[--clip FOLDER]... [FILE_OR_FOLDER...]\n"
                     "       %s --latency [--frames N] [--cpus LIST] [--threads N[,N...]] [--clip FOLDER]... "
                     "[FILE...]\n"
                     "       %s --scale 2|4|8 [--min-reps N] [FILE_OR_FOLDER...]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    if (options.turboOnly) return RunTurboOnly(options);
    if (options.latency) return RunLatency(options);
    if (options.scale) return RunScaled(argv[0], options);

    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) {
        std::fprintf(stderr, "decode_bench: no decoder instance\n");
        return 1;
    }
    // Creating the instance selected the level this processor gets in the filter.
    const int32_t selected = DispatchLevel.load();
    const int32_t cores = static_cast<int32_t>(AllowedCpus().size());
    // A thread count beyond the cores is a column of its own that is not measured.
    std::vector<bool> threadsRun(options.threads.size());
    std::vector<JpegDecoder*> threaded(options.threads.size(), nullptr);
    for (size_t t = 0; t < threaded.size(); ++t) {
        threadsRun[t] = options.threads[t] <= cores;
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
#ifdef MJPGDEC_BENCH_AVCODEC
    AvDecoder avDecoder;
    const bool avOpen = avDecoder.Open();
#endif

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
                "selected level on one.\n",
                MJPGDEC_TURBOJPEG_VERSION);
#ifdef MJPGDEC_BENCH_AVCODEC
    std::printf("av: libavcodec %s mjpeg on one thread + swscale %s to BGR24 (bilinear chroma; fail: a\n"
                "frame it cannot decode, e.g. arithmetic-coded); avdB: its PSNR against tj.\n",
                AV_STRINGIFY(LIBAVCODEC_VERSION), AV_STRINGIFY(LIBSWSCALE_VERSION));
#endif
    std::printf("Clips (clip-*): one frame of the stream per repetition, in order; the first frame's\n"
                "encoding is shown and checked.\n"
                "Budget %.1f s per image, %d to %d repetitions; %d cores available to this process.\n",
                options.budgetSeconds, options.minReps, options.maxReps, cores);
    for (size_t t = 0; t < options.threads.size(); ++t)
        if (!threadsRun[t]) std::printf("T%d: not measured (%d cores)\n", options.threads[t], cores);
    std::printf("\n%-14s %-9s %-5s %3s %3s %3s", "image", "size", "samp", "q", "rst", "dht");
    for (int32_t level : levels) {
        char label[8];
        std::snprintf(label, sizeof label, "L%d%s", level, level == selected ? "*" : "");
        std::printf(" %5s", label);
    }
    std::printf(" %5s %6s %5s", "tj", "tjsse2", "ratio");
#ifdef MJPGDEC_BENCH_AVCODEC
    std::printf(" %5s %4s", "av", "avdB");
#endif
    for (int32_t n : options.threads) {
        const std::string label = "T" + std::to_string(n), gain = "xT" + std::to_string(n);
        std::printf(" %6s %4s", label.c_str(), gain.c_str());
    }
    std::printf(" %4s %4s\n", "dB", "reps");

    int failures = 0, mismatches = 0;
    for (const Input& input : options.inputs) {
        const std::vector<Frame> frames = LoadFrames(input);
        const ImageInfo info = frames.empty() ? ImageInfo{} : DescribeImage(frames[0].bytes);
        PrintDescription(input, info);
        if (!Decodable(frames, info)) {
            ++failures;
            continue;
        }
        const int32_t width = info.width, height = info.height;
        const size_t stride = (3 * size_t(width) + 3) & ~size_t{3};
        std::vector<uint8_t> ours(stride * height), theirs(stride * height);
        auto decodeWith = [&](const Frame& frame, JpegDecoder* instance) {
            return JpegDecodeFrame(static_cast<int32_t>(frame.size()), frame.data(), ours.data(), width,
                                   height, JpegFormatPackedBgr, instance) == 0;
        };
        auto decodeTheirs = [&](const Frame& frame) {
            if (tjDecompress2(turbo, frame.data(), static_cast<unsigned long>(frame.size()), theirs.data(),
                              width, static_cast<int>(stride), height, TJPF_BGR, 0) == 0)
                return true;
            // A warning still leaves a complete picture.
            return tjGetErrorCode(turbo) == TJERR_WARNING;
        };

        // One untimed decode of each column checks that it succeeds and warms the caches; a failed
        // column is reported and left out of the timing. Every level must give the first one's
        // picture bit for bit: a level that does not is marked in its column.
        const Frame& firstFrame = frames[0];
        const bool theirsOk = decodeTheirs(firstFrame);
        std::vector<uint8_t> first;
        std::vector<bool> oursOk(levels.size()), sameAsFirst(levels.size(), true);
        double psnr = NAN;
        for (size_t i = 0; i < levels.size(); ++i) {
            oursOk[i] = ForceDispatchLevel(levels[i]) && decodeWith(firstFrame, decoder);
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
        if (selectedRuns && ForceDispatchLevel(selected) && decodeWith(firstFrame, decoder)) single = ours;
        for (size_t t = 0; t < threaded.size() && !single.empty(); ++t) {
            if (!threadsRun[t]) continue;
            threadedOk[t] = decodeWith(firstFrame, threaded[t]);
            threadedSame[t] = threadedOk[t] && ours == single;
        }
        first = {};
        single = {};
        const bool anyOurs = std::find(oursOk.begin(), oursOk.end(), true) != oursOk.end();
#ifdef MJPGDEC_BENCH_AVCODEC
        std::vector<uint8_t> av(stride * height);
        const bool avOk = avOpen && avDecoder.Decode(firstFrame, av.data(), width, height, stride);
        const double avPsnr = avOk && theirsOk ? Psnr(av, theirs, width, height, stride) : NAN;
        std::vector<double> avSeconds;
#endif

        std::vector<std::vector<double>> seconds(levels.size());
        std::vector<double> theirSeconds;
        std::vector<std::vector<double>> threadedSeconds(threaded.size());
        const Clock::time_point start = Clock::now();
        int reps = 0;
        while (reps < options.maxReps &&
               (reps < options.minReps ||
                std::chrono::duration<double>(Clock::now() - start).count() < options.budgetSeconds)) {
            const Frame& frame = frames[reps % frames.size()];
            for (size_t i = 0; i < levels.size(); ++i) {
                if (!oursOk[i]) continue;
                ForceDispatchLevel(levels[i]);
                const Clock::time_point t0 = Clock::now();
                decodeWith(frame, decoder);
                seconds[i].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            for (size_t t = 0; t < threaded.size(); ++t) {
                if (!threadedOk[t]) continue;
                ForceDispatchLevel(selected);
                const Clock::time_point t0 = Clock::now();
                decodeWith(frame, threaded[t]);
                threadedSeconds[t].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            if (theirsOk) {
                const Clock::time_point t0 = Clock::now();
                decodeTheirs(frame);
                theirSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
#ifdef MJPGDEC_BENCH_AVCODEC
            if (avOk) {
                const Clock::time_point t0 = Clock::now();
                avDecoder.Decode(frame, av.data(), width, height, stride);
                avSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
#endif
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
        const double sse2Rate = TurboSse2Rate(argv[0], options, input);
        if (std::isnan(sse2Rate))
            std::printf(" %6s", "-");
        else
            std::printf(" %6.1f", sse2Rate);
        if (selectedRuns && !std::isnan(selectedRate) && theirsOk)
            std::printf(" %5.2f", selectedRate / theirRate);
        else
            std::printf(" %5s", "-");
#ifdef MJPGDEC_BENCH_AVCODEC
        if (avOk)
            std::printf(" %5.1f", megapixels / Median(avSeconds));
        else
            std::printf(" %5s", avOpen ? "fail" : "-");
        if (std::isnan(avPsnr))
            std::printf(" %4s", "-");
        else if (std::isinf(avPsnr))
            std::printf(" %4s", "same");
        else
            std::printf(" %4.0f", avPsnr);
#endif
        for (size_t t = 0; t < threaded.size(); ++t) {
            if (!threadsRun[t]) {
                std::printf(" %6s %4s", "nm", "-");
                continue;
            }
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
