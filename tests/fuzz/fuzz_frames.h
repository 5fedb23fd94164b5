// What the decoder's fuzzers share: the frame call as the filter makes it, on buffers of exactly
// the size an image's header gives, and the good frames every input is followed by, which must
// decode on the long-lived instance to exactly the bytes a fresh instance made of them before
// any input ran.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/jpeg_internal.h"
#include "tests/support/layout_frame.h"
#include "tests/support/test_files.h"

namespace fuzz {

// Frames above this many (padded) pixels are only offered at a size they do
// not have, which refuses them: under the fuzzer's instrumentation a 512x512
// frame with four components takes about half a second in both layouts, and
// the search wants many small frames rather than a few large ones.
constexpr int64_t kMaxPixels = int64_t{1} << 18;

// The good frames take turns. The first has its own tables, a restart
// interval and 4:2:0 sampling, so the per-frame state that most easily
// outlives a frame (restart countdown, saved chroma rows, line buffers) is all
// in use; the second has no DHT, so it decodes with the standard tables that
// the instance keeps for its whole life. Both bring their quantisation
// tables, which carry over from frame to frame by design. The third is arithmetic-coded, with
// restarts: its statistics and conditioning must not outlive it either.
constexpr const char* kGoodFrames[] = {"fixtures/ycc420_restart_48x32.jpg", "fixtures/ycc420_nodht_48x32.jpg",
                                       "fixtures/arith420_restart_33x17.jpg"};
constexpr int kGoodFrameCount = sizeof(kGoodFrames) / sizeof(kGoodFrames[0]);

// The current input's turn, for the abort message.
inline size_t g_turn = 0;

[[noreturn]] inline void Fail(const char* what, const char* frame, const char* layout, int32_t level) {
    std::fprintf(stderr, "fuzzer: %s (good frame %s, %s, dispatch level %d, turn %zu)\n", what, frame, layout,
                 level, g_turn);
    std::fflush(stderr);
    std::abort();
}

inline void ForceLevel(int32_t level) {
    if (!ForceDispatchLevel(level)) Fail("a supported level cannot be forced", "-", "-", level);
}

// An exact-size heap block, so that the sanitizers catch a write one byte past
// what the frame call may touch. Filled with a pattern: bytes the call must not
// write (row padding) compare equal between two decodes only if both leave them.
inline std::unique_ptr<uint8_t[]> Buffer(size_t size) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::memset(buffer.get(), 0xA5, size);
    return buffer;
}

inline size_t PackedSize(int64_t width, int64_t height) {
    return static_cast<size_t>(((3 * width + 3) & ~3) * height);
}

// Width times height padded to whole MCUs, as the frame call's contract sizes
// the planar buffer.
inline int64_t PaddedPixels(int64_t width, int64_t height, int32_t sampling) {
    const int64_t mcuWidth = sampling == Sampling444 ? 8 : 16;
    const int64_t mcuHeight = sampling == Sampling420 ? 16 : 8;
    return (width + mcuWidth - 1) / mcuWidth * mcuWidth * ((height + mcuHeight - 1) / mcuHeight * mcuHeight);
}

inline size_t PlanarSize(int64_t width, int64_t height, int32_t sampling) {
    return static_cast<size_t>(PaddedPixels(width, height, sampling) * 3 / 2);
}

// The image's own size and sampling from the header pass, as the filter learns
// them when it negotiates; false when the headers are refused.
inline bool ReadSize(JpegDecoder* decoder, const uint8_t* data, int32_t length, int32_t* x, int32_t* y,
                     int32_t* sampling) {
    JpegResetFrame(decoder);
    decoder->reader = JpegByteReader{data, length, 0};
    const int32_t status = JpegReadHeaders(decoder, x, y, nullptr, nullptr, sampling, nullptr);
    JpegReleaseFrame(decoder);
    return status == JpegOk;
}

struct Layout {
    int32_t format;
    const char* name;
    size_t size;
};

struct GoodFrame {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t width = 0, height = 0;
    Layout layouts[2] = {{JpegFormatPackedBgr, "packed", 0}, {JpegFormatPlanar420, "planar", 0}};
    // The frame as a fresh instance decodes it, per layout.
    std::unique_ptr<uint8_t[]> expected[2];
};

struct Fuzzer {
    JpegDecoder* decoder = nullptr;
    GoodFrame good[kGoodFrameCount];
    std::vector<int32_t> levels;
    size_t next = 0;
};

inline std::unique_ptr<uint8_t[]> Decode(const GoodFrame& frame, const Layout& layout, JpegDecoder* decoder,
                                         const char* failure, int32_t level) {
    auto out = Buffer(layout.size);
    if (JpegDecodeFrame(static_cast<int32_t>(frame.bytes.size()), frame.bytes.data(), out.get(), frame.width,
                        frame.height, layout.format, decoder) != 0)
        Fail(failure, frame.name, layout.name, level);
    return out;
}

// Loads a good frame and decodes it on a fresh instance at every level: the
// reference that the long-lived instance is held to, taken before any input
// has run. Every level must give the same bytes.
inline void LoadGoodFrame(GoodFrame& frame, const char* name, const std::vector<int32_t>& levels) {
    frame.name = name;
    frame.bytes = ReadTestFile(name);
    if (frame.bytes.empty()) Fail("cannot read the good frame", name, "-", -1);
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) Fail("no instance", name, "-", -1);
    int32_t sampling = 0;
    if (!ReadSize(decoder, frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()), &frame.width,
                  &frame.height, &sampling))
        Fail("the good frame's headers are refused", name, "-", -1);
    JpegDecoderDestroy(decoder);
    frame.layouts[0].size = PackedSize(frame.width, frame.height);
    frame.layouts[1].size = PlanarSize(frame.width, frame.height, sampling);

    for (int32_t level : levels) {
        JpegDecoder* fresh = nullptr;
        if (JpegDecoderCreate(&fresh) != 1) Fail("no fresh instance", name, "-", level);
        ForceLevel(level); // creation selected again
        for (int i = 0; i < 2; ++i) {
            const Layout& layout = frame.layouts[i];
            auto out = Decode(frame, layout, fresh, "the good frame fails on a fresh instance", level);
            if (!frame.expected[i])
                frame.expected[i] = std::move(out);
            else if (std::memcmp(out.get(), frame.expected[i].get(), layout.size) != 0)
                Fail("the good frame differs from what the lowest level makes of it", name, layout.name,
                     level);
        }
        JpegDecoderDestroy(fresh);
    }
}

inline void CheckGoodFrame(const GoodFrame& frame, JpegDecoder* decoder, int32_t level) {
    for (int i = 0; i < 2; ++i) {
        const Layout& layout = frame.layouts[i];
        auto out = Decode(frame, layout, decoder,
                          "the good frame fails on the instance that decoded the input", level);
        if (std::memcmp(out.get(), frame.expected[i].get(), layout.size) != 0)
            Fail("the good frame differs on the instance that decoded the input from a fresh instance's",
                 frame.name, layout.name, level);
    }
}

// What the frame call made of an input in each layout: its results and the buffers. The third is
// one of the video layouts, picked by the input's length.
struct Decoded {
    int32_t result[3] = {-1, -1, -1};
    size_t size[3] = {0, 0, 0};
    std::unique_ptr<uint8_t[]> out[3];
    // What each call reported concealing (its rows; -1: the report broke its own rules).
    int32_t rowsConcealed[3] = {0, 0, 0};

    bool operator==(const Decoded& other) const {
        for (int i = 0; i < 3; ++i) {
            if (result[i] != other.result[i] || size[i] != other.size[i]) return false;
            if (rowsConcealed[i] != other.rowsConcealed[i]) return false;
            if (size[i] != 0 && std::memcmp(out[i].get(), other.out[i].get(), size[i]) != 0) return false;
        }
        return true;
    }
};

// The rows the last call reported concealed: all zero after a failed call, concealed exactly when
// some rows were; -1 when not so.
inline int32_t ReportedRows(const JpegDecoder* decoder, int32_t result) {
    JpegFrameReport report{-1, -1};
    if (JpegDecoderGetFrameReport(decoder, &report) != 0) return -1;
    if (report.rowsConcealed < 0 || report.concealed != (report.rowsConcealed > 0 ? 1 : 0)) return -1;
    if (result != 0 && report.rowsConcealed != 0) return -1;
    return report.rowsConcealed;
}

inline Decoded FeedInput(JpegDecoder* decoder, const uint8_t* data, int32_t length) {
    Decoded d;
    int32_t x = 0, y = 0, sampling = 0;
    if (!ReadSize(decoder, data, length, &x, &y, &sampling) || PaddedPixels(x, y, sampling) > kMaxPixels) {
        // A frame the filter negotiated at another size: refused before any write.
        d.size[0] = PackedSize(4, 4);
        d.out[0] = Buffer(d.size[0]);
        d.result[0] = JpegDecodeFrame(length, data, d.out[0].get(), 4, 4, JpegFormatPackedBgr, decoder);
        d.rowsConcealed[0] = ReportedRows(decoder, d.result[0]);
        return d;
    }
    constexpr int32_t kVideoFormats[3] = {JpegFormatPackedBgrx, JpegFormatYuy2, JpegFormatNv12};
    const int32_t formats[3] = {JpegFormatPackedBgr, JpegFormatPlanar420, kVideoFormats[length % 3]};
    d.size[0] = PackedSize(x, y);
    d.size[1] = PlanarSize(x, y, sampling);
    d.size[2] = LayoutBytes(formats[2], static_cast<size_t>(x), static_cast<size_t>(y));
    for (int i = 0; i < 3; ++i) {
        d.out[i] = Buffer(d.size[i]);
        d.result[i] = JpegDecodeFrame(length, data, d.out[i].get(), x, y, formats[i], decoder);
        d.rowsConcealed[i] = ReportedRows(decoder, d.result[i]);
    }
    return d;
}

// The levels this processor supports, the good frames decoded on fresh instances, and the
// long-lived instance every input goes to.
inline void StartFuzzer(Fuzzer& fuzzer, const char* name) {
    for (int32_t level = 0; level < kDispatchLevelCount; ++level)
        if (DispatchLevelSupported(level)) fuzzer.levels.push_back(level);
    if (const char* turn = std::getenv("MJPGDEC_FUZZ_TURN")) fuzzer.next = std::strtoull(turn, nullptr, 10);
    for (int i = 0; i < kGoodFrameCount; ++i) LoadGoodFrame(fuzzer.good[i], kGoodFrames[i], fuzzer.levels);
    if (JpegDecoderCreate(&fuzzer.decoder) != 1) Fail("no instance", "-", "-", -1);

    std::fprintf(stderr, "%s: dispatch levels", name);
    for (int32_t level : fuzzer.levels) std::fprintf(stderr, " %d", level);
    std::fprintf(stderr, "; good frames");
    for (const GoodFrame& frame : fuzzer.good) std::fprintf(stderr, " %s", frame.name);
    std::fprintf(stderr, "\n");
}

// Starts the next input's turn: every level meets every good frame, the frame changing after a
// full round of levels. Forces the turn's level and gives its good frame.
inline const GoodFrame& NextTurn(Fuzzer& f, int32_t* level) {
    const size_t turn = g_turn = f.next++;
    *level = f.levels[turn % f.levels.size()];
    ForceLevel(*level);
    return f.good[turn / f.levels.size() % kGoodFrameCount];
}

} // namespace fuzz
