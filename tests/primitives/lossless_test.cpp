// Known answers of the lossless primitives: the predictors and their
// wrap-around, the first-row prediction, the point transform, the clamp to
// bytes, difference decoding, and the argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/primitives.h"
#include "tests/support/huffman_encoder.h"

namespace {

int16_t W(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

TEST(Lossless, FirstRow) {
    struct Case {
        const char* name;
        std::vector<int16_t> diff;
        int32_t precision, pt;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {"one sample, P 8", {0}, 8, 0, {128}},
        {"point transform 2", {0, 1}, 8, 2, {32, 33}},
        {"predictor 1 along the row", {5, -3, 10}, 8, 0, {133, 130, 140}},
        {"16 bits", {0}, 16, 0, {W(32768)}},
        {"2 bits", {1}, 2, 0, {3}},
        {"point transform at the precision adds nothing", {7}, 8, 8, {7}},
        {"point transform above the precision", {7}, 8, 15, {7}},
        {"difference 32768 wraps", {W(32768), W(32768)}, 8, 0, {W(128 + 32768), 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> out(c.diff.size() + 1, 0x5A5A);
        ASSERT_EQ(LosslessReconstructFirstRow(c.diff.data(), out.data(), static_cast<int32_t>(c.diff.size()),
                                              c.precision, c.pt),
                  StatusOk);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end() - 1), c.expected);
        EXPECT_EQ(out.back(), 0x5A5A);
    }
}

// Two-sample rows: out[0] = prev[0] + diff[0] whatever the predictor, and with
// diff[1] = 0, out[1] is the prediction from Ra = out[0], Rb = prev[1], Rc = prev[0].
TEST(Lossless, Predictors) {
    struct Case {
        const char* name;
        int predictor;
        int32_t ra, rb, rc;
        int32_t expected;
    };
    const Case cases[] = {
        {"Ra", 1, 10, 2, 5, 10},
        {"Rb", 2, 10, 2, 5, 2},
        {"Rc", 3, 10, 2, 5, 5},
        {"Ra + Rb - Rc", 4, 10, 2, 5, 7},
        {"halving of -3 rounds down", 5, 10, 2, 5, 8},
        {"Rb + (Ra - Rc) / 2", 6, 10, 2, 5, 4},
        {"(Ra + Rb) / 2", 7, 3, 4, 0, 3},
        {"wraps below zero", 4, 10, 0, 20, 0xFFF6},
        // 16-bit samples are unsigned values: 32768 and above take part as themselves.
        {"16 bits, Ra + (Rb - Rc) / 2", 5, 2000, 60000, 1000, 31500},
        {"16 bits, Rb + (Ra - Rc) / 2", 6, 50000, 1000, 0, 26000},
        {"16 bits, (Ra + Rb) / 2", 7, 40000, 20000, 0, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t prev[2] = {W(c.rc), W(c.rb)};
        const int16_t diff[2] = {W(c.ra - c.rc), 0};
        int16_t out[3] = {0, 0, 0x5A5A};
        ASSERT_EQ(LosslessReconstructRow(diff, prev, out, 2, c.predictor), StatusOk);
        EXPECT_EQ(out[0], W(c.ra));
        EXPECT_EQ(static_cast<uint16_t>(out[1]), c.expected);
        EXPECT_EQ(out[2], 0x5A5A);
    }
    // One sample: Rb only.
    const int16_t prev[1] = {200}, diff[1] = {-7};
    int16_t out[1] = {};
    ASSERT_EQ(LosslessReconstructRow(diff, prev, out, 1, 6), StatusOk);
    EXPECT_EQ(out[0], 193);
}

TEST(Lossless, ShiftAndClamp) {
    int16_t row[4] = {1, 3, W(0x8001), -1};
    ASSERT_EQ(LosslessShiftLeft(0, row, 4), StatusOk);
    EXPECT_EQ(row[0], 1);
    ASSERT_EQ(LosslessShiftLeft(3, row, 4), StatusOk);
    EXPECT_EQ(row[0], 8);
    EXPECT_EQ(row[1], 24);
    EXPECT_EQ(row[2], 8); // the top bits leave the word
    EXPECT_EQ(row[3], W(0xFFF8));
    ASSERT_EQ(LosslessShiftLeft(16, row, 4), StatusOk);
    for (int16_t v : row) EXPECT_EQ(v, 0);

    // Two rows of three samples at a stride of four; the fourth sample and the
    // destination's padding are not touched. Samples are unsigned: 0xFFFF is bright.
    const int16_t src[8] = {0, 255, 256, 99, W(0xFFFF), W(0x8000), 17, 99};
    uint8_t dst[10];
    std::memset(dst, 0xEE, sizeof dst);
    ASSERT_EQ(LosslessClampToBytes(src, 8, dst, 5, PlaneSize{3, 2}), StatusOk);
    const uint8_t expected[10] = {0, 255, 255, 0xEE, 0xEE, 255, 255, 17, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(dst, expected, sizeof dst), 0);
}

TEST(Lossless, ArgumentChecks) {
    int16_t a[4] = {}, b[4] = {}, c[4] = {};
    uint8_t bytes[4] = {};
    struct Case {
        const char* name;
        int32_t status, expected;
    };
    const Case cases[] = {
        {"first row: null diff", LosslessReconstructFirstRow(nullptr, b, 4, 8, 0), StatusNullPointer},
        {"first row: null out", LosslessReconstructFirstRow(a, nullptr, 4, 8, 0), StatusNullPointer},
        {"first row: count 0", LosslessReconstructFirstRow(a, b, 0, 8, 0), StatusBadSize},
        {"first row: P 1", LosslessReconstructFirstRow(a, b, 4, 1, 0), StatusBadRange},
        {"first row: P 17", LosslessReconstructFirstRow(a, b, 4, 17, 0), StatusBadRange},
        {"first row: Pt -1", LosslessReconstructFirstRow(a, b, 4, 8, -1), StatusBadRange},
        {"row: null prev", LosslessReconstructRow(a, nullptr, c, 4, 1), StatusNullPointer},
        {"row: count -1", LosslessReconstructRow(a, b, c, -1, 1), StatusBadSize},
        {"row: predictor 0", LosslessReconstructRow(a, b, c, 4, 0), StatusBadRange},
        {"row: predictor 8", LosslessReconstructRow(a, b, c, 4, 8), StatusBadRange},
        {"shift: null", LosslessShiftLeft(1, nullptr, 4), StatusNullPointer},
        {"shift: count 0", LosslessShiftLeft(1, a, 0), StatusBadSize},
        {"shift: negative", LosslessShiftLeft(-1, a, 4), StatusBadShift},
        {"clamp: null dst", LosslessClampToBytes(a, 8, nullptr, 4, PlaneSize{4, 1}), StatusNullPointer},
        {"clamp: height 0", LosslessClampToBytes(a, 8, bytes, 4, PlaneSize{4, 0}), StatusBadSize},
        {"clamp: stride 0", LosslessClampToBytes(a, 0, bytes, 4, PlaneSize{4, 1}), StatusBadStep},
        {"clamp: negative dst stride", LosslessClampToBytes(a, 8, bytes, -4, PlaneSize{4, 1}), StatusBadStep},
    };
    for (const Case& k : cases) EXPECT_EQ(k.status, k.expected) << k.name;
    // A refused call writes nothing.
    for (int16_t v : b) EXPECT_EQ(v, 0);
    for (int16_t v : c) EXPECT_EQ(v, 0);
}

// A table with a code for every category 0..16 and one symbol above 16.
struct DiffCoder {
    HuffmanTableSpec table;
    HuffmanDecodeTable spec;
    DiffCoder() {
        const uint8_t counts[16] = {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0};
        std::memcpy(table.bits, counts, 16);
        for (int s = 0; s <= 17; ++s) table.huffval[table.count++] = static_cast<uint8_t>(s == 17 ? 40 : s);
        EXPECT_EQ(DecodeTableBuild(table.bits, table.huffval, &spec), StatusOk);
    }
};

TEST(Lossless, DecodeDifferences) {
    DiffCoder coder;
    const HuffmanCodes codes(coder.table);
    BitWriter w;
    const int diffs[] = {0, 1, -1, 255, -32767, 32767, 7};
    for (int d : diffs) {
        const int s = MagnitudeCategory(d);
        w.Put(codes.code[s], codes.length[s]);
        PutMagnitude(w, d, s);
    }
    w.Put(codes.code[16], codes.length[16]); // 32768, no extra bits
    w.Put(codes.code[40], codes.length[40]); // undefined symbol, taken for 16
    w.Put(codes.code[3], codes.length[3]);   // category 3 whose bits are missing
    std::vector<uint8_t> data = w.bytes;

    const int32_t size = static_cast<int32_t>(data.size());
    EntropyCursor cursor{data.data(), size, 0, 0, {}, {}};
    ASSERT_EQ(BitReaderStateReset(&cursor.bits), StatusOk);
    for (int d : diffs) {
        int16_t diff = 0x5A5A;
        ASSERT_EQ(DecodeDiffLossless(&cursor, &diff, &coder.spec), StatusOk);
        EXPECT_EQ(diff, d);
    }
    for (int i = 0; i < 2; ++i) {
        int16_t diff = 0;
        ASSERT_EQ(DecodeDiffLossless(&cursor, &diff, &coder.spec), StatusOk);
        EXPECT_EQ(static_cast<uint16_t>(diff), 0x8000);
    }
    int16_t diff = 0x5A5A;
    EXPECT_EQ(DecodeDiffLossless(&cursor, &diff, &coder.spec),
              StatusEndOfData);
    EXPECT_EQ(diff, 0x5A5A);

    // A marker ends the data as well, and is left for the caller.
    const uint8_t withMarker[] = {0xFF, 0xD3};
    cursor = EntropyCursor{withMarker, 2, 0, 0, {}, {}};
    EXPECT_LT(DecodeDiffLossless(&cursor, &diff, &coder.spec), 0);
    EXPECT_EQ(cursor.marker, 0xD3);
    EXPECT_EQ(diff, 0x5A5A);

    struct Case {
        const char* name;
        int32_t status, expected;
    };
    EntropyCursor noData{nullptr, 2, 0, 0, {}, {}}, empty{withMarker, 0, 0, 0, {}, {}};
    const Case checks[] = {
        {"null cursor", DecodeDiffLossless(nullptr, &diff, &coder.spec), StatusNullPointer},
        {"null data", DecodeDiffLossless(&noData, &diff, &coder.spec), StatusNullPointer},
        {"size 0", DecodeDiffLossless(&empty, &diff, &coder.spec), StatusBadSize},
        {"null diff", DecodeDiffLossless(&cursor, nullptr, &coder.spec), StatusNullPointer},
        {"null spec", DecodeDiffLossless(&cursor, &diff, nullptr), StatusNullPointer},
    };
    for (const Case& k : checks) EXPECT_EQ(k.status, k.expected) << k.name;
}

} // namespace
