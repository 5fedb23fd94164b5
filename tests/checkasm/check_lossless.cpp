// The lossless primitives at every level: rows of every width up to a few vector widths, at
// every alignment, with samples anywhere in 16 bits; and difference decoding over damaged streams.
#include <memory>

#include "tests/checkasm/checkasm.h"
#include "tests/support/huffman_encoder.h"

namespace checkasm {
namespace {

// Samples that reach the wrap-around and the signed/unsigned boundary often.
int16_t RandomSample(std::mt19937& rng) {
    // Four kinds of sample, equally likely: any 16-bit word; -128 to 383, which overshoots the
    // byte range on both sides; 0x7F00 to 0x80FF, which crosses from 32767 to -32768; and 0 or -1,
    // where all bits change at once.
    switch (rng() % 4) {
    case 0: return static_cast<int16_t>(rng());
    case 1: return static_cast<int16_t>(static_cast<int32_t>(rng() % 512) - 128);
    case 2: return static_cast<int16_t>(0x7F00 + rng() % 0x200);
    default: return static_cast<int16_t>(rng() % 2 ? 0 : -1);
    }
}

std::vector<int32_t> RowWidths() {
    std::vector<int32_t> widths;
    // Widths 1 to 33 cover each remainder around one and two vectors of 16 samples. The longer
    // ones below sit at and beside 64, or are odd, so that a main loop is followed by a tail.
    for (int32_t n = 1; n <= 2 * 16 + 1; ++n) widths.push_back(n);
    for (int32_t n : {63, 64, 65, 255, 1921}) widths.push_back(n);
    return widths;
}

// Writes count 16-bit samples, so g must hold at least 2 * count bytes and start at an even
// address.
void Fill(Guarded& g, int32_t count, std::mt19937& rng) {
    int16_t* p = reinterpret_cast<int16_t*>(g.data());
    for (int32_t i = 0; i < count; ++i) p[i] = RandomSample(rng);
}

// Samples start anywhere in 16 bits, so the sums wrap and the halvings of predictors 5 to 7 see
// words on both sides of 32768.
TEST(Checkasm, LosslessRows) {
    std::mt19937 rng = Rng("LosslessRows");
    const auto firstImpls =
        CheckedImplementations(variants::kLosslessReconstructFirstRow, ref::LosslessReconstructFirstRow,
                               "LosslessReconstructFirstRow");
    const auto rowImpls = CheckedImplementations(variants::kLosslessReconstructRow,
                                                 ref::LosslessReconstructRow, "LosslessReconstructRow");
    const auto shiftImpls =
        CheckedImplementations(variants::kLosslessShiftLeft, ref::LosslessShiftLeft, "LosslessShiftLeft");
    for (int32_t count : RowWidths()) {
        for (int round = 0; round < 3; ++round) {
            const size_t bytes = 2 * static_cast<size_t>(count);
            // Even offsets 0 to 30 keep the samples 2-byte aligned while trying each such position
            // within 32 bytes.
            const size_t offset = 2 * (rng() % 16);
            // The previous row gets an offset of its own, so the two inputs are usually misaligned
            // against each other; the outputs below reuse the offset of diff.
            Guarded diff(bytes, offset), prev(bytes, 2 * (rng() % 16));
            Fill(diff, count, rng);
            Fill(prev, count, rng);
            const auto* d = reinterpret_cast<const int16_t*>(diff.data());
            const auto* p = reinterpret_cast<const int16_t*>(prev.data());
            const auto words = [](Guarded& g) { return reinterpret_cast<int16_t*>(g.data()); };

            // 2 to 16, the whole accepted range; LosslessRowRefusals tests 1 and 17 just outside
            // it.
            const int32_t precision = 2 + static_cast<int32_t>(rng() % 15);
            // Point transforms past 15 clear the row, and past P leave no initial prediction.
            const int32_t pt = static_cast<int32_t>(rng() % 20);
            // Expected and actual buffers are made with the same size and offset, since SameBytes
            // compares them as whole Guarded objects.
            Guarded expectedFirst(bytes, offset);
            ASSERT_EQ(ref::LosslessReconstructFirstRow(d, words(expectedFirst), count, precision, pt),
                      StatusOk);
            for (const auto& impl : firstImpls) {
                ForcedLevel forced(impl.level);
                // A new buffer for each implementation, so correct output left by the previous one
                // cannot hide samples that this one fails to write.
                Guarded first(bytes, offset);
                ASSERT_EQ(impl.fn(d, words(first), count, precision, pt), StatusOk);
                ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedFirst, first, impl.level))
                    << "count " << count << ", P " << precision << ", Pt " << pt;
            }
            // The same two input rows serve all seven predictors, with one reference row computed
            // for each.
            for (int predictor = 1; predictor <= 7; ++predictor) {
                Guarded expected(bytes, offset);
                ASSERT_EQ(ref::LosslessReconstructRow(d, p, words(expected), count, predictor), StatusOk);
                for (const auto& impl : rowImpls) {
                    ForcedLevel forced(impl.level);
                    Guarded row(bytes, offset);
                    ASSERT_EQ(impl.fn(d, p, words(row), count, predictor), StatusOk);
                    ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, row, impl.level))
                        << "count " << count << ", predictor " << predictor;
                }
            }
            Guarded expectedShift(bytes, offset);
            // The shift works in place, so each buffer first gets its own copy of diff, and diff
            // itself stays intact as the source for the next one.
            std::memcpy(expectedShift.data(), diff.data(), bytes);
            ASSERT_EQ(ref::LosslessShiftLeft(pt, words(expectedShift), count), StatusOk);
            for (const auto& impl : shiftImpls) {
                ForcedLevel forced(impl.level);
                Guarded shifted(bytes, offset);
                std::memcpy(shifted.data(), diff.data(), bytes);
                ASSERT_EQ(impl.fn(pt, words(shifted), count), StatusOk);
                ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedShift, shifted, impl.level))
                    << "count " << count << ", Pt " << pt;
            }
        }
    }
}

TEST(Checkasm, LosslessClampToBytes) {
    std::mt19937 rng = Rng("LosslessClampToBytes");
    const auto impls = CheckedImplementations(variants::kLosslessClampToBytes, ref::LosslessClampToBytes,
                                              "LosslessClampToBytes");
    for (int32_t width : RowWidths()) {
        const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
        // Contiguous rows in both buffers (one long row) and padded ones.
        const bool contiguous = rng() % 2;
        // Strides are in bytes. The source padding is even, 0 to 16, to keep rows 2-byte aligned,
        // while the destination takes any padding from 0 to 8. For width 5 that gives strides of
        // 10 to 26 and 5 to 13.
        const int32_t srcStride = 2 * width + (contiguous ? 0 : 2 * static_cast<int32_t>(rng() % 9));
        const int32_t dstStride = width + (contiguous ? 0 : static_cast<int32_t>(rng() % 9));
        // The last row carries no padding, so the buffer ends right at its last sample: width 5,
        // height 3 and stride 14 need 14 * 2 + 10 = 38 bytes.
        const size_t srcBytes = static_cast<size_t>(srcStride) * (height - 1) + 2 * width;
        const size_t dstBytes = static_cast<size_t>(dstStride) * (height - 1) + width;
        Guarded src(srcBytes, 2 * (rng() % 16));
        // Fills the padding between rows too, so samples wrongly taken from there would usually
        // change the output.
        Fill(src, static_cast<int32_t>(srcBytes / 2), rng);
        // The destination holds bytes, so odd offsets are tried as well.
        const size_t offset = rng() % 32;
        Guarded expected(dstBytes, offset);
        const auto* s = reinterpret_cast<const int16_t*>(src.data());
        ASSERT_EQ(
            ref::LosslessClampToBytes(s, srcStride, expected.data(), dstStride, PlaneSize{width, height}),
            StatusOk);
        for (const auto& impl : impls) {
            ForcedLevel forced(impl.level);
            Guarded actual(dstBytes, offset);
            ASSERT_EQ(impl.fn(s, srcStride, actual.data(), dstStride, PlaneSize{width, height}), StatusOk);
            // The gaps between destination rows are part of the comparison, so an implementation
            // that writes into the padding fails unless the reference does the same.
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expected, actual, impl.level))
                << width << "x" << height << ", strides " << srcStride << " " << dstStride;
        }
    }
}

// Refused arguments: the reference's status, and not a byte written.
TEST(Checkasm, LosslessRowRefusals) {
    const int16_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Compares the output with a Guarded that has had no calls made on it. This works because new
    // Guarded objects of one size start with the same contents.
    const auto untouched = [](const Guarded& out, const std::string& name, int32_t level) {
        const Guarded fresh(16);
        return SameBytes(name.c_str(), fresh, out, level);
    };
    for (const auto& impl :
         Implementations(variants::kLosslessReconstructFirstRow, ref::LosslessReconstructFirstRow,
                         "LosslessReconstructFirstRow")) {
        Guarded out(16);
        auto* o = reinterpret_cast<int16_t*>(out.data());
        // EXPECT instead of ASSERT lets the remaining refusals run after one has failed. The
        // buffer is checked once after all of them, so a stray write by any of these calls is
        // seen.
        EXPECT_EQ(impl.fn(nullptr, o, 8, 8, 0), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(in, nullptr, 8, 8, 0), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(in, o, 0, 8, 0), StatusBadSize) << impl.name;
        // Precisions 1 and 17 are the nearest values outside 2 to 16. A point transform is refused
        // only when negative here; large ones are valid, as LosslessRows shows.
        EXPECT_EQ(impl.fn(in, o, 8, 1, 0), StatusBadRange) << impl.name;
        EXPECT_EQ(impl.fn(in, o, 8, 17, 0), StatusBadRange) << impl.name;
        EXPECT_EQ(impl.fn(in, o, 8, 8, -1), StatusBadRange) << impl.name;
        EXPECT_TRUE(untouched(out, impl.name, impl.level));
    }
    for (const auto& impl : Implementations(variants::kLosslessReconstructRow, ref::LosslessReconstructRow,
                                            "LosslessReconstructRow")) {
        Guarded out(16);
        auto* o = reinterpret_cast<int16_t*>(out.data());
        EXPECT_EQ(impl.fn(in, nullptr, o, 8, 1), StatusNullPointer) << impl.name;
        // A negative count gives the same status as a count of zero.
        EXPECT_EQ(impl.fn(in, in, o, -8, 1), StatusBadSize) << impl.name;
        // 0 and 8 lie directly outside the predictors 1 to 7.
        EXPECT_EQ(impl.fn(in, in, o, 8, 0), StatusBadRange) << impl.name;
        EXPECT_EQ(impl.fn(in, in, o, 8, 8), StatusBadRange) << impl.name;
        EXPECT_TRUE(untouched(out, impl.name, impl.level));
    }
    for (const auto& impl :
         Implementations(variants::kLosslessShiftLeft, ref::LosslessShiftLeft, "LosslessShiftLeft")) {
        Guarded out(16);
        auto* o = reinterpret_cast<int16_t*>(out.data());
        EXPECT_EQ(impl.fn(1, nullptr, 8), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(1, o, 0), StatusBadSize) << impl.name;
        // A negative shift has its own status, StatusBadShift, unlike the negative point transform
        // above, which gives StatusBadRange.
        EXPECT_EQ(impl.fn(-1, o, 8), StatusBadShift) << impl.name;
        EXPECT_EQ(impl.fn(0, o, 8), StatusOk) << impl.name; // no shift writes nothing
        EXPECT_TRUE(untouched(out, impl.name, impl.level));
    }
    for (const auto& impl : Implementations(variants::kLosslessClampToBytes, ref::LosslessClampToBytes,
                                            "LosslessClampToBytes")) {
        Guarded out(16);
        // A valid call would be one row of 8 samples: 16 bytes of source stride and 8 of
        // destination. Each line here spoils one argument of it.
        EXPECT_EQ(impl.fn(in, 16, nullptr, 8, {8, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(nullptr, 16, out.data(), 8, {8, 1}), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(in, 16, out.data(), 8, {8, 0}), StatusBadSize) << impl.name;
        EXPECT_EQ(impl.fn(in, 16, out.data(), 8, {-8, 1}), StatusBadSize) << impl.name;
        // Strides of zero or less are refused even for a single row, where no step to a next row
        // is needed.
        EXPECT_EQ(impl.fn(in, 0, out.data(), 8, {8, 1}), StatusBadStep) << impl.name;
        EXPECT_EQ(impl.fn(in, 16, out.data(), -8, {8, 1}), StatusBadStep) << impl.name;
        EXPECT_TRUE(untouched(out, impl.name, impl.level));
    }
}

// A 1920-sample row of 12-bit samples with small differences, as a lossless photograph gives.
struct LosslessBenchRow {
    static constexpr int32_t kCount = 1920;
    std::vector<int16_t> diff, prev, out;
    LosslessBenchRow() : diff(kCount), prev(kCount), out(kCount) {
        // The fixed seed gives each benchmark the same row, so their timings stay comparable
        // between runs.
        std::mt19937 rng(7);
        // Differences lie in -32 to 31, and the previous row below in 0 to 4095, the 12-bit range.
        for (auto& v : diff) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 64) - 32);
        for (auto& v : prev) v = static_cast<int16_t>(rng() % 4096);
    }
};

CHECKASM_BENCH(LosslessReconstructFirstRow) {
    LosslessBenchRow r;
    BenchImplementations(variants::kLosslessReconstructFirstRow, ref::LosslessReconstructFirstRow,
                         "LosslessReconstructFirstRow", "1920 samples", 1,
                         [&](auto* fn) { fn(r.diff.data(), r.out.data(), r.kCount, 12, 0); });
}

CHECKASM_BENCH(LosslessReconstructRow) {
    LosslessBenchRow r;
    for (int32_t predictor = 1; predictor <= 7; ++predictor) {
        // Each predictor is reported under its own label. The string must live until
        // BenchImplementations returns, as only its character pointer is passed.
        const std::string inputs = "1920 samples, predictor " + std::to_string(predictor);
        BenchImplementations(variants::kLosslessReconstructRow, ref::LosslessReconstructRow,
                             "LosslessReconstructRow", inputs.c_str(), 1, [&](auto* fn) {
                                 fn(r.diff.data(), r.prev.data(), r.out.data(), r.kCount, predictor);
                             });
    }
}

CHECKASM_BENCH(LosslessShiftLeft) {
    LosslessBenchRow r;
    // Works in place on the zero-filled out row, so repeated calls keep seeing the same input.
    BenchImplementations(variants::kLosslessShiftLeft, ref::LosslessShiftLeft, "LosslessShiftLeft",
                         "1920 samples", 1, [&](auto* fn) { fn(2, r.out.data(), r.kCount); });
}

CHECKASM_BENCH(LosslessClampToBytes) {
    LosslessBenchRow r;
    std::vector<uint8_t> bytes(LosslessBenchRow::kCount);
    BenchImplementations(variants::kLosslessClampToBytes, ref::LosslessClampToBytes, "LosslessClampToBytes",
                         "1920 samples", 1, [&](auto* fn) {
                             // One row, with strides in bytes: 3840 for the 16-bit source and 1920
                             // for the output. Only about one in 16 source values fits a byte, so
                             // most samples are clamped to 255.
                             fn(r.prev.data(), 2 * r.kCount, bytes.data(), r.kCount, PlaneSize{r.kCount, 1});
                         });
}

// Differences coded with a random table over categories 0..16, then damaged.
std::vector<uint8_t> DifferenceStream(std::mt19937& rng, const HuffmanCodes& codes, int categories) {
    BitWriter w;
    // At most 200 differences, fewer than the 260 calls the test allows, so decoding also reaches
    // the end of the stream.
    const int count = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < count; ++i) {
        const int s = static_cast<int>(rng() % categories);
        w.Put(codes.code[s], codes.length[s]);
        // Categories 0 and 16 are complete with their code alone: in lossless JPEG, 0 means no
        // difference and 16 means 32768, so neither is followed by magnitude bits.
        if (s > 0 && s < 16) {
            // Category s covers magnitudes 2^(s-1) to 2^s - 1. For s = 3 that is 4 + 0..3, so 4 to
            // 7, and the sign is then drawn to give -7 to -4 or 4 to 7.
            const int magnitude = (1 << (s - 1)) + static_cast<int>(rng() % (1u << (s - 1)));
            PutMagnitude(w, rng() % 2 ? magnitude : -magnitude, s);
        }
    }
    w.Flush();
    std::vector<uint8_t> data = w.bytes;
    auto at = [&] { return data.empty() ? size_t{0} : rng() % data.size(); };
    switch (rng() % 5) {
    case 0: break;
    // A restart marker in the middle of the data, at the latest before the last byte.
    case 1: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at()), {0xFF, 0xD5}); break;
    // The XOR value is 1 to 255, so the chosen byte does change.
    case 2: data[at()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
    case 3: data.resize(at()); break;
    case 4: data.push_back(0xFF); break;
    }
    // Truncation can remove everything. One zero byte then takes its place, so the decoder gets at
    // least one byte.
    if (data.empty()) data.push_back(0x00);
    if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9});
    return data;
}

TEST(Checkasm, DecodeDiffLossless) {
    std::mt19937 rng = Rng("DecodeDiffLossless");
    std::vector<int> symbols;
    // All 17 categories need a code in the table, because DifferenceStream draws from 0 to 16 and
    // looks codes up by category.
    for (int s = 0; s <= 16; ++s) symbols.push_back(s);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const HuffmanTableSpec table = RandomHuffmanTable(symbols, rng);
        HuffmanDecodeTable spec;
        ASSERT_EQ(ref::DecodeTableBuild(table.bits, table.huffval, &spec), StatusOk);
        const std::vector<uint8_t> data = DifferenceStream(rng, HuffmanCodes(table), 17);
        const int32_t size = static_cast<int32_t>(data.size());

        // Vectors grow with the number of calls, so comparing two runs also compares how many
        // calls each made.
        struct Run {
            std::vector<int32_t> status;
            std::vector<int16_t> diff;
            EntropyCursor cursor{};
        };
        const auto decodeAll = [&](auto decode) {
            Run r;
            r.cursor.data = data.data();
            r.cursor.size = size;
            int failures = 0;
            // Goes on after failures, up to three in total, so what a failed call leaves in the
            // cursor affects later results and is tested too.
            while (r.status.size() < 260 && failures < 3) {
                // The preset value shows whether a call wrote its output: if the reference leaves
                // diff alone on failure, each level must do so as well.
                int16_t diff = 0x5A5A;
                const int32_t s = decode(&r.cursor, &diff, &spec);
                r.status.push_back(s);
                r.diff.push_back(diff);
                if (s != StatusOk) ++failures;
            }
            return r;
        };
        // The same lambda drives the reference and the routed decoder, so both see identical
        // starting cursors and stopping rules.
        const Run expected = decodeAll(ref::DecodeDiffLossless);
        for (int32_t level : SupportedLevels()) {
            ForcedLevel forced(level);
            // The routed decoder takes no level argument, so forced has to stay in scope during
            // this whole run.
            const Run actual = decodeAll(DecodeDiffLossless);
            ASSERT_EQ(actual.status, expected.status) << Context(level);
            ASSERT_EQ(actual.diff, expected.diff) << Context(level);
            ASSERT_EQ(actual.cursor.pos, expected.cursor.pos) << Context(level);
            ASSERT_EQ(actual.cursor.marker, expected.cursor.marker) << Context(level);
            // Position and buffered bit count together tell how far a level has read, so a wrong
            // refill is noticed even when the differences are right.
            ASSERT_EQ(actual.cursor.bits.bitCount, expected.cursor.bits.bitCount) << Context(level);
        }
    }
}

} // namespace
} // namespace checkasm
