// The frame report: which frames were concealed and how many MCU rows, for frames of every coding
// process cut and damaged where the rows they lose are known, identical on 1, 3 and 8 threads, and
// all zero after a call that failed. libjpeg re-encodes a frame of known rows as progressive and
// arithmetic-coded frames (jpeg_write_coefficients keeps its coefficients), which is why this file
// is built with the oracle's programs.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <jpeglib.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/baseline_encoder.h"
#include "tests/support/test_files.h"

namespace {

// 4:2:0, 8 MCUs across and 10 MCU rows.
constexpr int kWidth = 128, kHeight = 160, kMcusPerRow = 8, kMcuRows = 10;

BaselineImage Picture() {
    BaselineImage image(kWidth, kHeight, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}});
    FillRandom(image, 7);
    return image;
}

struct Failure {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnFailure(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }

// The frame's coefficients written again by libjpeg: progressive (its default script) and/or
// arithmetic-coded, with a restart every `interval` MCUs. Empty when libjpeg refuses.
std::vector<uint8_t> Transcode(const std::vector<uint8_t>& jpeg, bool progressive, bool arithmetic,
                               int interval) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    Failure failure{};
    in.err = out.err = jpeg_std_error(&failure.base);
    failure.base.error_exit = OnFailure;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> result;
    if (setjmp(failure.jump) == 0) {
        jpeg_create_decompress(&in);
        jpeg_create_compress(&out);
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
        jpeg_copy_critical_parameters(&in, &out);
        if (progressive) jpeg_simple_progression(&out);
        out.arith_code = arithmetic ? TRUE : FALSE;
        out.restart_interval = static_cast<unsigned int>(interval);
        jpeg_mem_dest(&out, &buffer, &size);
        jpeg_write_coefficients(&out, coefficients);
        jpeg_finish_compress(&out);
        jpeg_finish_decompress(&in);
        result.assign(buffer, buffer + size);
    }
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
}

struct Outcome {
    int32_t result = -1;
    JpegFrameReport report{-1, -1};
};

// The frame call on 1, 3 and 8 threads, each on an instance that decoded a concealed frame just
// before (its report must not leak into this one's): the same result, bytes and report on every
// count, which is returned.
Outcome DecodeEverywhere(const std::vector<uint8_t>& bytes, const std::string& what) {
    static const std::vector<uint8_t> concealed = [] {
        std::vector<uint8_t> b = EncodeBaseline(Picture()).bytes;
        b.resize(b.size() / 2);
        return b;
    }();
    Outcome first;
    std::vector<uint8_t> firstOut;
    for (const int32_t threads : {1, 3, 8}) {
        Instance instance;
        EXPECT_EQ(JpegDecoderSetThreads(instance.decoder, threads), 0);
        std::vector<uint8_t> out(static_cast<size_t>(PackedStride(kWidth)) * kHeight, 0xA5);
        EXPECT_EQ(JpegDecodeFrame(static_cast<int32_t>(concealed.size()), concealed.data(), out.data(),
                                  kWidth, kHeight, JpegFormatPackedBgr, instance.decoder),
                  0);
        out.assign(out.size(), 0xA5);
        Outcome got;
        got.result = JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), out.data(), kWidth,
                                     kHeight, JpegFormatPackedBgr, instance.decoder);
        EXPECT_EQ(JpegDecoderGetFrameReport(instance.decoder, &got.report), 0);
        EXPECT_EQ(got.report.concealed, got.report.rowsConcealed > 0 ? 1 : 0) << what;
        EXPECT_GE(got.report.rowsConcealed, 0) << what;
        EXPECT_LE(got.report.rowsConcealed, kMcuRows) << what;
        if (threads == 1) {
            first = got;
            firstOut = out;
            continue;
        }
        EXPECT_EQ(got.result, first.result) << what << ", " << threads << " threads";
        EXPECT_TRUE(out == firstOut) << what << ", " << threads << " threads";
        EXPECT_EQ(got.report.concealed, first.report.concealed) << what << ", " << threads << " threads";
        EXPECT_EQ(got.report.rowsConcealed, first.report.rowsConcealed)
            << what << ", " << threads << " threads";
    }
    return first;
}

// Where each scan's entropy-coded data starts (just past its header) and ends (its next marker
// other than RSTn), found by walking the segments.
struct ScanSpan {
    size_t header, data, end;
};

std::vector<ScanSpan> Scans(const std::vector<uint8_t>& b) {
    std::vector<ScanSpan> scans;
    size_t pos = 2;
    while (pos + 4 <= b.size() && b[pos] == 0xFF) {
        const int code = b[pos + 1];
        if (code == 0xD9) break;
        const size_t length = static_cast<size_t>(b[pos + 2] << 8 | b[pos + 3]);
        if (code != 0xDA) {
            pos += 2 + length;
            continue;
        }
        ScanSpan scan{pos, pos + 2 + length, pos + 2 + length};
        while (scan.end + 1 < b.size() &&
               !(b[scan.end] == 0xFF && b[scan.end + 1] != 0 && (b[scan.end + 1] & 0xF8) != 0xD0))
            ++scan.end;
        scans.push_back(scan);
        pos = scan.end;
    }
    return scans;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

struct Coded {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The picture in every coding process the report covers, with and without restart intervals.
std::vector<Coded> CodedFrames() {
    BaselineOptions row;
    row.restartInterval = kMcusPerRow;
    const std::vector<uint8_t> plain = EncodeBaseline(Picture()).bytes;
    std::vector<Coded> frames = {
        {"sequential", plain},
        {"sequential, a restart every row", EncodeBaseline(Picture(), row).bytes},
        {"progressive", Transcode(plain, true, false, 0)},
        {"progressive, a restart every 5 MCUs", Transcode(plain, true, false, 5)},
        {"arithmetic", Transcode(plain, false, true, 0)},
        {"arithmetic, a restart every row", Transcode(plain, false, true, kMcusPerRow)},
        {"arithmetic progressive", Transcode(plain, true, true, 0)},
    };
    for (const Coded& frame : frames) EXPECT_FALSE(frame.bytes.empty()) << frame.name;
    return frames;
}

TEST(FrameReport, CleanFramesReportNothing) {
    for (const Coded& frame : CodedFrames()) {
        const Outcome got = DecodeEverywhere(frame.bytes, frame.name);
        EXPECT_EQ(got.result, 0) << frame.name;
        EXPECT_EQ(got.report.concealed, 0) << frame.name;
        EXPECT_EQ(got.report.rowsConcealed, 0) << frame.name;
        // An end marker left out, as some cameras do, is no damage either.
        const Outcome open =
            DecodeEverywhere(Cut(frame.bytes, frame.bytes.size() - 2), frame.name + ", no EOI");
        EXPECT_EQ(open.result, 0) << frame.name;
        EXPECT_EQ(open.report.rowsConcealed, 0) << frame.name << ", no EOI";
    }
    // The fixtures of the other processes and shapes, lossless included, on their own sizes.
    for (const char* name :
         {"fixtures/ycc422_33x17.jpg", "fixtures/scans_each_420_33x17.jpg",
          "fixtures/progressive422_successive_restart_33x17.jpg",
          "fixtures/arith_progressive422_restart_13x9.jpg", "fixtures/lossless/p8_sv7_pt3.jpg"}) {
        const std::vector<uint8_t> bytes = ReadTestFile(name);
        ASSERT_FALSE(bytes.empty()) << name;
        Instance instance;
        int32_t x = 0, y = 0;
        ASSERT_EQ(
            JpegReadFrameSize(static_cast<int32_t>(bytes.size()), bytes.data(), &x, &y, instance.decoder), 0);
        std::vector<uint8_t> out(static_cast<size_t>(PackedStride(x)) * y);
        EXPECT_EQ(JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), out.data(), x, y,
                                  JpegFormatPackedBgr, instance.decoder),
                  0)
            << name;
        JpegFrameReport report{-1, -1};
        EXPECT_EQ(JpegDecoderGetFrameReport(instance.decoder, &report), 0);
        EXPECT_EQ(report.concealed, 0) << name;
        EXPECT_EQ(report.rowsConcealed, 0) << name;
    }
}

// A sequential frame cut inside MCU row r (past the byte of its first MCU's first bit, before its
// second MCU's) loses that row and every one below, with or without restart intervals.
TEST(FrameReport, CutSequentialFramesCountTheRowsFromTheCut) {
    for (const int interval : {0, kMcusPerRow, 3}) {
        BaselineOptions options;
        options.restartInterval = interval;
        const EncodedJpeg jpeg = EncodeBaseline(Picture(), options);
        ASSERT_EQ(jpeg.mcuByte.size(), size_t{kMcusPerRow} * kMcuRows);
        for (const int r : {0, 1, 4, kMcuRows - 1}) {
            const std::string what =
                "interval " + std::to_string(interval) + ", cut in row " + std::to_string(r);
            const Outcome got = DecodeEverywhere(Cut(jpeg.bytes, jpeg.mcuByte[r * kMcusPerRow + 1]), what);
            EXPECT_EQ(got.result, 0) << what;
            EXPECT_EQ(got.report.concealed, 1) << what;
            EXPECT_EQ(got.report.rowsConcealed, kMcuRows - r) << what;
        }
        const Outcome header = DecodeEverywhere(Cut(jpeg.bytes, jpeg.scanStart), "no entropy-coded data");
        EXPECT_EQ(header.result, 0);
        EXPECT_EQ(header.report.rowsConcealed, kMcuRows);
    }
}

// A Huffman-coded scan gathered with others that is cut loses its rows from the cut down: all of
// them when its data is cut away whole, fewer the later the cut falls. A cut between two scans is
// no damage the decoder can tell from an image that ends there.
TEST(FrameReport, CutGatheredScansCountTheRowsTheyLeave) {
    for (const Coded& frame : CodedFrames()) {
        const std::vector<ScanSpan> scans = Scans(frame.bytes);
        if (scans.size() < 2 || frame.name.find("arithmetic") != std::string::npos) continue;
        for (size_t s = 0; s < scans.size(); ++s) {
            const ScanSpan& scan = scans[s];
            const std::string what = frame.name + ", scan " + std::to_string(s);
            const Outcome none =
                DecodeEverywhere(Cut(frame.bytes, scan.data), what + " cut after its header");
            EXPECT_EQ(none.result, 0) << what;
            EXPECT_EQ(none.report.rowsConcealed, kMcuRows) << what;
            if (s > 0) {
                const Outcome between = DecodeEverywhere(Cut(frame.bytes, scan.header), what + " left out");
                EXPECT_EQ(between.result, 0) << what;
                EXPECT_EQ(between.report.rowsConcealed, 0) << what;
            }
            int32_t last = kMcuRows;
            for (int k = 1; k <= 8; ++k) {
                const size_t at = scan.data + (scan.end - scan.data) * k / 9;
                const Outcome got =
                    DecodeEverywhere(Cut(frame.bytes, at), what + " cut at " + std::to_string(at));
                EXPECT_EQ(got.result, 0) << what;
                EXPECT_LE(got.report.rowsConcealed, last) << what << " cut at " << at;
                last = got.report.rowsConcealed;
            }
        }
    }
}

// Arithmetic-coded frames cut short: past the end of the data the process takes in zero bytes and
// decodes on from them until a block needs too many, so where the rows are lost does not follow
// the cut (each restart interval starts a fresh allowance); the frame still succeeds, every thread
// count reports the same (DecodeEverywhere), and some cuts lose rows.
TEST(FrameReport, CutArithmeticFramesAreConcealed) {
    for (const Coded& frame : CodedFrames()) {
        if (frame.name.find("arithmetic") == std::string::npos) continue;
        int32_t concealedCuts = 0, cuts = 0;
        for (const ScanSpan& scan : Scans(frame.bytes)) {
            for (int k = 0; k <= 4; ++k, ++cuts) {
                const size_t at = scan.data + (scan.end - scan.data) * k / 5;
                const std::string what = frame.name + ", cut at " + std::to_string(at);
                const Outcome got = DecodeEverywhere(Cut(frame.bytes, at), what);
                EXPECT_EQ(got.result, 0) << what;
                concealedCuts += got.report.concealed;
            }
        }
        EXPECT_GT(concealedCuts, 0) << frame.name << ": none of " << cuts << " cuts lost rows";
    }
}

// Flipped bytes: whatever they do, every thread count reports the same (DecodeEverywhere checks
// it, and the bounds), the frame still succeeds, and bits that match no code in row r lose row r.
TEST(FrameReport, DamagedFramesReportTheSameOnEveryThreadCount) {
    int32_t concealedFrames = 0;
    for (const Coded& frame : CodedFrames()) {
        const std::vector<ScanSpan> scans = Scans(frame.bytes);
        ASSERT_FALSE(scans.empty());
        const ScanSpan scan = scans[scans.size() / 2];
        for (int k = 1; k <= 6; ++k) {
            for (const uint8_t mask : {uint8_t{0x08}, uint8_t{0xA5}}) {
                std::vector<uint8_t> b = frame.bytes;
                const size_t at = scan.data + (scan.end - scan.data) * k / 7;
                if (b[at] == 0xFF || b[at - 1] == 0xFF || (b[at] ^ mask) == 0xFF) continue;
                b[at] ^= mask;
                const Outcome got =
                    DecodeEverywhere(b, frame.name + ", byte " + std::to_string(at) + " flipped");
                EXPECT_EQ(got.result, 0);
                concealedFrames += got.report.concealed;
            }
        }
    }
    EXPECT_GT(concealedFrames, 10) << "hardly any damage was concealed";
    for (const int interval : {0, kMcusPerRow}) {
        BaselineOptions options;
        options.restartInterval = interval;
        const EncodedJpeg jpeg = EncodeBaseline(Picture(), options);
        for (const int r : {0, 5, kMcuRows - 1}) {
            std::vector<uint8_t> b = jpeg.bytes;
            const size_t at = jpeg.mcuByte[r * kMcusPerRow + 2];
            b.insert(b.begin() + static_cast<long>(at), {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0});
            const std::string what =
                "interval " + std::to_string(interval) + ", no code in row " + std::to_string(r);
            const Outcome got = DecodeEverywhere(b, what);
            EXPECT_EQ(got.result, 0) << what;
            EXPECT_GE(got.report.rowsConcealed, 1) << what;
            EXPECT_LE(got.report.rowsConcealed, kMcuRows - r) << what;
        }
    }
}

// Restart markers bound the damage: a block that cannot be decoded gives up the rest of its
// interval only (the MCUs up to the interval's end, which may lie in the next rows), decoding takes
// up again at the next marker, and the rows below come out as in the undamaged frame.
TEST(FrameReport, DamageInARestartIntervalLosesThatIntervalOnly) {
    struct Case {
        int interval, row, rows; // the rows the lost MCUs lie in
    };
    const Case cases[] = {{kMcusPerRow, 0, 1}, {kMcusPerRow, 5, 1}, {3, 0, 1},
                          {3, 5, 1},           {12, 0, 2},          {12, 5, 1}};
    for (const Case& c : cases) {
        BaselineOptions options;
        options.restartInterval = c.interval;
        const EncodedJpeg jpeg = EncodeBaseline(Picture(), options);
        std::vector<uint8_t> b = jpeg.bytes;
        // Bits that are no code from the third MCU of the row on (the second's last bits too).
        const size_t at = jpeg.mcuByte[c.row * kMcusPerRow + 2];
        b.insert(b.begin() + static_cast<long>(at), {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0});
        const std::string what = "interval " + std::to_string(c.interval) + ", row " + std::to_string(c.row);
        const Outcome got = DecodeEverywhere(b, what);
        EXPECT_EQ(got.result, 0) << what;
        EXPECT_EQ(got.report.rowsConcealed, c.rows) << what;
        // Below the lost rows (and the next one, whose chroma is blended with theirs) every pixel is the
        // undamaged frame's.
        const size_t stride = static_cast<size_t>(PackedStride(kWidth));
        std::vector<uint8_t> clean(stride * kHeight), damaged(stride * kHeight);
        Instance one, other;
        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.bytes.size()), jpeg.bytes.data(), clean.data(), kWidth,
                                  kHeight, JpegFormatPackedBgr, one.decoder),
                  0);
        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(b.size()), b.data(), damaged.data(), kWidth, kHeight,
                                  JpegFormatPackedBgr, other.decoder),
                  0);
        const size_t firstSame = static_cast<size_t>(c.row + c.rows + 1) * 16;
        for (size_t y = firstSame; y < static_cast<size_t>(kHeight); ++y)
            ASSERT_EQ(std::memcmp(&clean[y * stride], &damaged[y * stride], 3 * kWidth), 0) << what << ", row " << y;
    }
}

// A call that fails reports nothing, whatever the frame before it concealed; a size query leaves
// the last frame's report alone.
TEST(FrameReport, FailedCallsReportNothing) {
    const std::vector<uint8_t> plain = EncodeBaseline(Picture()).bytes;
    const std::vector<uint8_t> cut = Cut(plain, plain.size() / 2);
    Instance instance;
    std::vector<uint8_t> out(static_cast<size_t>(PackedStride(kWidth)) * kHeight);
    const auto decode = [&](const std::vector<uint8_t>& bytes, int32_t width) {
        return JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), out.data(), width, kHeight,
                               JpegFormatPackedBgr, instance.decoder);
    };
    const auto report = [&] {
        JpegFrameReport r{-1, -1};
        EXPECT_EQ(JpegDecoderGetFrameReport(instance.decoder, &r), 0);
        return r;
    };
    JpegFrameReport r = report();
    EXPECT_EQ(r.concealed, 0) << "before the first frame";
    EXPECT_EQ(r.rowsConcealed, 0);

    ASSERT_EQ(decode(cut, kWidth), 0);
    const JpegFrameReport concealed = report();
    EXPECT_EQ(concealed.concealed, 1);
    EXPECT_GT(concealed.rowsConcealed, 0);
    int32_t x = 0, y = 0;
    EXPECT_EQ(JpegReadFrameSize(static_cast<int32_t>(plain.size()), plain.data(), &x, &y, instance.decoder),
              0);
    EXPECT_EQ(report().rowsConcealed, concealed.rowsConcealed) << "a size query";

    const std::vector<std::pair<std::string, std::function<int32_t()>>> failures = {
        {"another frame size", [&] { return decode(cut, kWidth - 16); }},
        {"no data",
         [&] {
             return JpegDecodeFrame(0, plain.data(), out.data(), kWidth, kHeight, JpegFormatPackedBgr,
                                    instance.decoder);
         }},
        {"headers cut", [&] { return decode(Cut(plain, 40), kWidth); }},
    };
    for (const auto& [what, call] : failures) {
        ASSERT_EQ(decode(cut, kWidth), 0);
        EXPECT_EQ(call(), 1) << what;
        r = report();
        EXPECT_EQ(r.concealed, 0) << what;
        EXPECT_EQ(r.rowsConcealed, 0) << what;
    }
    // A lossless frame conceals nothing: cut short, the call fails.
    const std::vector<uint8_t> lossless = ReadTestFile("fixtures/lossless/p8_sv7_pt3.jpg");
    ASSERT_FALSE(lossless.empty());
    ASSERT_EQ(
        JpegReadFrameSize(static_cast<int32_t>(lossless.size()), lossless.data(), &x, &y, instance.decoder),
        0);
    std::vector<uint8_t> grey(static_cast<size_t>(PackedStride(x)) * y);
    ASSERT_EQ(decode(cut, kWidth), 0);
    EXPECT_EQ(JpegDecodeFrame(static_cast<int32_t>(lossless.size() / 2), lossless.data(), grey.data(), x, y,
                              JpegFormatPackedBgr, instance.decoder),
              1);
    r = report();
    EXPECT_EQ(r.concealed, 0);
    EXPECT_EQ(r.rowsConcealed, 0);

    EXPECT_EQ(JpegDecoderGetFrameReport(nullptr, &r), 1);
    EXPECT_EQ(JpegDecoderGetFrameReport(instance.decoder, nullptr), 1);
}

} // namespace
