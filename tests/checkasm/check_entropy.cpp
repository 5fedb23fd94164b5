// Sequential block decoding at every level.
#include "tests/checkasm/checkasm.h"
#include "tests/support/huffman_encoder.h"

namespace checkasm {
namespace {

// A stream of blocks from random tables, then damaged in one of several ways: stuffed bytes,
// fill bytes, markers mid-stream, flipped bytes, truncation.
std::vector<uint8_t> DamagedStream(std::mt19937& rng, const HuffmanCodes& dc, const HuffmanCodes& ac) {
    // One predictor runs through the whole stream, starting at 0, which matches the r.pred = 0
    // that DecodeAll starts from.
    BitWriter w;
    int16_t pred = 0, block[64];
    // Between 1 and 24 blocks, well under the 80 calls DecodeAll allows, so decoding also runs on
    // past the end of the data.
    const int blocks = 1 + static_cast<int>(rng() % 24);
    for (int b = 0; b < blocks; ++b) {
        RandomBlock(block, rng);
        EncodeBlock(w, block, pred, dc, ac);
    }
    w.Flush();
    std::vector<uint8_t> data = w.bytes;
    const int damage = static_cast<int>(rng() % 6);
    // Picks an index inside the data, or 0 when it is empty. The result is below size(), so an
    // insertion there lands before the last byte at the latest.
    auto at = [&] { return data.empty() ? size_t{0} : rng() % data.size(); };
    switch (damage) {
    case 0: break;
    case 1: { // a restart or other marker mid-stream, maybe after fill bytes
        const size_t p = at();
        // Half the time a restart marker 0xD0 to 0xD7, otherwise 0xC0 to 0xFE. The modulus 0x3F
        // stops at 0xC0 + 0x3E = 0xFE, because a code of 0xFF would read as another fill byte and
        // not as a marker.
        const uint8_t code = static_cast<uint8_t>(rng() % 2 ? 0xD0 + rng() % 8 : 0xC0 + rng() % 0x3F);
        std::vector<uint8_t> marker{0xFF, code};
        // The extra 0xFF in front makes FF FF code, a marker preceded by one fill byte.
        if (rng() % 2) marker.insert(marker.begin(), 0xFF);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(p), marker.begin(), marker.end());
        break;
    }
    case 2: // flipped bytes
        // The XOR value lies in 1 to 255, so each flip changes its byte. A flip may also produce a
        // new 0xFF and with it a marker or a stuffed pair.
        for (int i = 0; i < 3 && !data.empty(); ++i) data[at()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
    // Keeps 0 to size - 1 bytes, so at least one byte goes and the stream may end up empty.
    case 3: data.resize(at()); break;    // truncated
    // If the end marker is appended below, this 0xFF turns into a fill byte before it: FF FF D9.
    case 4: data.push_back(0xFF); break; // a lone 0xFF at the end
    case 5:                              // long runs of 0xFF 0x00 and of ones
        // Each FF 00 pair stands for one data byte of 0xFF, so the three pairs put 24 one-bits in
        // a row into the code stream.
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at()), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
        break;
    }
    // Bytes after the entropy-coded data, as an image carries its next marker and more.
    if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9});
    return data;
}

// What one pass over a stream leaves behind. The 80 entries match the call limit in DecodeAll, and
// only the first calls entries of status are written.
struct DecodeResult {
    int32_t status[80];
    int16_t coef[80][64];
    int16_t pred;
    EntropyCursor cursor;
    int calls;
};

// Decodes block after block until 80 calls or a failure that has stopped all progress.
template <typename Decode> void DecodeAll(const std::vector<uint8_t>& data, Decode decode, DecodeResult& r) {
    // Both passes start from the same 0xA5 pattern, not from zeros, so words a decoder leaves
    // alone keep it, and a level that writes a different set of words shows up in the comparison.
    // The fields set below must come after this fill.
    std::memset(&r, 0xA5, sizeof r);
    r.pred = 0;
    // The cursor points into data without copying it, so the vector has to outlive the run.
    r.cursor = EntropyCursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
    r.calls = 0;
    int failures = 0;
    // Decoding goes on after a failure, so the state a failed call leaves is tested as well. The
    // three failures are counted in total, not in a row, and the limit of 80 keeps the index
    // inside the arrays.
    while (r.calls < 80 && failures < 3) {
        const int32_t s = decode(&r.cursor, r.coef[r.calls], &r.pred);
        // The count goes up only here, after the decode call has used it, so status and
        // coefficients of a call share one index.
        r.status[r.calls++] = s;
        if (s != StatusOk) ++failures;
    }
}

TEST(Checkasm, DecodeBlockSequential) {
    std::mt19937 rng = Rng("DecodeBlockSequential");
    for (int iteration = 0; iteration < 400; ++iteration) {
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(AcSymbols(), rng);
        HuffmanDecodeTable dc, ac;
        // The reference builds the tables once for all passes, so a mismatch below comes from
        // block decoding and not from table building.
        ASSERT_EQ(ref::DecodeTableBuild(dcTable.bits, dcTable.huffval, &dc), StatusOk);
        ASSERT_EQ(ref::DecodeTableBuild(acTable.bits, acTable.huffval, &ac), StatusOk);
        const std::vector<uint8_t> data = DamagedStream(rng, HuffmanCodes(dcTable), HuffmanCodes(acTable));

        DecodeResult expected, actual;
        DecodeAll(
            data,
            [&](EntropyCursor* cursor, int16_t* coef, int16_t* pred) {
                return ref::DecodeBlockSequential(cursor, coef, pred, &dc, &ac);
            },
            expected);
        for (int32_t level : SupportedLevels()) {
            // The decoder call below takes no level argument, so this object must stay alive until
            // DecodeAll returns.
            ForcedLevel forced(level);
            DecodeAll(
                data,
                [&](EntropyCursor* cursor, int16_t* coef, int16_t* pred) {
                    return DecodeBlockSequential(cursor, coef, pred, &dc, &ac);
                },
                actual);
            // Checked before the loop, since expected.calls bounds it and both status arrays must
            // be filled that far.
            ASSERT_EQ(actual.calls, expected.calls) << Context(level);
            for (int c = 0; c < expected.calls; ++c) {
                ASSERT_EQ(actual.status[c], expected.status[c]) << "call " << c << ", " << Context(level);
                // Coefficients of a failed call are partial but still fixed.
                ASSERT_TRUE(SameBytes("coefficients", expected.coef[c], actual.coef[c],
                                      sizeof expected.coef[c], level))
                    << "call " << c;
            }
            ASSERT_EQ(actual.pred, expected.pred) << Context(level);
            ASSERT_EQ(actual.cursor.pos, expected.cursor.pos) << Context(level);
            ASSERT_EQ(actual.cursor.marker, expected.cursor.marker) << Context(level);
            ASSERT_EQ(actual.cursor.bits.bitCount, expected.cursor.bits.bitCount) << Context(level);
            // Keeps the low bitCount bits, the ones still to be read: with 5 bits left, ~0 >> 59 =
            // 0x1F. Bits above them may differ between levels. A count of 0 is handled apart
            // because shifting a 64-bit value by 64 is undefined.
            const uint64_t mask =
                expected.cursor.bits.bitCount ? (~uint64_t{0} >> (64 - expected.cursor.bits.bitCount)) : 0;
            ASSERT_EQ(actual.cursor.bits.accumulator & mask, expected.cursor.bits.accumulator & mask) << Context(level);
        }
    }
}

// Runs of MCUs in one call at every level against the reference block calls, on the same damaged
// streams: three blocks per MCU from two table pairs, runs of 1 to 8 MCUs as restart intervals
// cut rows, a failed run giving up the rest of its row.
TEST(Checkasm, DecodeMcusSequential) {
    std::mt19937 rng = Rng("DecodeMcusSequential");
    for (int iteration = 0; iteration < 300; ++iteration) {
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(AcSymbols(), rng);
        HuffmanDecodeTable dc, ac;
        ASSERT_EQ(ref::DecodeTableBuild(dcTable.bits, dcTable.huffval, &dc), StatusOk);
        ASSERT_EQ(ref::DecodeTableBuild(acTable.bits, acTable.huffval, &ac), StatusOk);
        // Every other iteration the code lookups go in, the other the plain symbol steps.
        alignas(8) uint32_t dcLookup[kCodeLookupTableWords], acLookup[kCodeLookupTableWords];
        // Built outside the level loop, so each level reads the same lookup tables.
        ASSERT_EQ(CodeLookupTableBuild(&dc, dcLookup), StatusOk);
        ASSERT_EQ(CodeLookupTableBuild(&ac, acLookup), StatusOk);
        const uint32_t* dcCodes = iteration % 2 ? dcLookup : nullptr;
        const uint32_t* acCodes = iteration % 2 ? acLookup : nullptr;
        const std::vector<uint8_t> data = DamagedStream(rng, HuffmanCodes(dcTable), HuffmanCodes(acTable));
        const int32_t size = static_cast<int32_t>(data.size());
        const int run = 1 + static_cast<int>(rng() % 8);

        // Room for the longest run, 8 MCUs of 3 blocks. Each call writes from block 0 again, so
        // what is compared is the state after the last call made.
        struct Result {
            int16_t coef[3 * 8][64];
            int16_t pred[2];
            EntropyCursor cursor;
            int32_t status, done;
        };
        // Two components: two blocks of the first, one of the second.
        auto decode = [&](bool rows, Result& r) {
            // Zeroing the whole struct also gives the bit state identical bytes in both passes,
            // which the memcmp at the end depends on.
            std::memset(&r, 0, sizeof r);
            r.cursor.data = data.data();
            r.cursor.size = size;
            uint8_t ends[3 * 8] = {};
            // Both components use the same table pair but have their own predictor. The block
            // counts 2 and 1 set the order within an MCU, which the reference loop below has to
            // follow.
            const SequentialMcuComponent components[2] = {{&dc, &ac, &r.pred[0], 2, dcCodes, acCodes},
                                                          {&dc, &ac, &r.pred[1], 1, dcCodes, acCodes}};
            // Up to six runs continue on one cursor and keep the predictors, as successive pieces
            // of a scan would.
            for (int call = 0; call < 6; ++call) {
                if (rows) {
                    r.status = DecodeMcusSequential(&r.cursor, &r.coef[0][0], ends, run, components, 2, &r.done);
                } else {
                    r.status = StatusOk;
                    r.done = 0;
                    // Stops at the first failed block, so done counts good blocks, not MCUs. The
                    // third block of each MCU takes the second predictor: b = 0 and 1 use pred[0],
                    // b = 2 uses pred[1].
                    for (int b = 0; b < 3 * run && r.status == StatusOk; ++b) {
                        r.status = ref::DecodeBlockSequential(&r.cursor, r.coef[b], &r.pred[b % 3 == 2], &dc, &ac);
                        if (r.status == StatusOk) ++r.done;
                    }
                }
                // A failure without a marker ends the pass. A failure at a marker does not: the
                // marker is cleared and the next run reads on behind it.
                if (r.status != StatusOk && r.cursor.marker == 0) break;
                r.cursor.marker = 0;
            }
        };
        Result expected, actual;
        decode(false, expected);
        for (int32_t level : SupportedLevels()) {
            ForcedLevel forced(level);
            decode(true, actual);
            ASSERT_EQ(actual.status, expected.status) << Context(level);
            ASSERT_EQ(actual.done, expected.done) << Context(level);
            // All 24 blocks are compared, including those behind a failed one, so a level that
            // leaves something else there is caught.
            ASSERT_TRUE(SameBytes("coefficients", expected.coef, actual.coef, sizeof expected.coef, level));
            ASSERT_EQ(actual.pred[0], expected.pred[0]) << Context(level);
            ASSERT_EQ(actual.pred[1], expected.pred[1]) << Context(level);
            ASSERT_EQ(actual.cursor.pos, expected.cursor.pos) << Context(level);
            ASSERT_EQ(actual.cursor.marker, expected.cursor.marker) << Context(level);
            // Stricter than the single-block test: the complete bit state must match, including
            // accumulator bits above bitCount.
            ASSERT_EQ(std::memcmp(&actual.cursor.bits, &expected.cursor.bits, sizeof actual.cursor.bits), 0) << Context(level);
        }
    }
}

TEST(Checkasm, BitReaderStateReset) {
    for (int32_t level : SupportedLevels()) {
        ForcedLevel forced(level);
        // The fields start out nonzero, so a reset that skipped one of those checked below would
        // be noticed.
        BitReaderState st{~uint64_t{0}, 17, 9, {5, 6}};
        ASSERT_EQ(BitReaderStateReset(&st), StatusOk);
        ASSERT_EQ(st.accumulator, 0u) << Context(level);
        ASSERT_EQ(st.bitCount, 0) << Context(level);
        ASSERT_EQ(st.eobRun, 0) << Context(level);
        ASSERT_EQ(BitReaderStateReset(nullptr), StatusNullPointer);
    }
}

// A photograph's blocks: a third DC-only, most with a few low frequencies.
struct EntropyBenchInputs {
    // 1920 pixels / 16 per MCU = 120 MCUs, and with four luma and two chroma blocks each that
    // makes 720 blocks.
    static constexpr int kMcus = 120; // a 1080p 4:2:0 row
    static constexpr int kBlocksPerMcu = 6;
    static constexpr int kBlocks = kMcus * kBlocksPerMcu;
    HuffmanDecodeTable dc, ac;
    alignas(8) uint32_t dcLookup[kCodeLookupTableWords], acLookup[kCodeLookupTableWords];
    std::vector<uint8_t> data;
    std::vector<int16_t> coefs = std::vector<int16_t>(64 * kBlocks);
    std::vector<uint8_t> ends = std::vector<uint8_t>(kBlocks, 63);
    int16_t pred[3] = {};

    EntropyBenchInputs() {
        std::mt19937 rng = Rng("EntropyBench");
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(AcSymbols(), rng);
        ref::DecodeTableBuild(dcTable.bits, dcTable.huffval, &dc);
        ref::DecodeTableBuild(acTable.bits, acTable.huffval, &ac);
        ref::CodeLookupTableBuild(&dc, dcLookup);
        ref::CodeLookupTableBuild(&ac, acLookup);
        const HuffmanCodes dcCodes(dcTable), acCodes(acTable);
        BitWriter w;
        int16_t encPred[3] = {}, block[64];
        for (int b = 0; b < kBlocks; ++b) {
            std::fill(block, block + 64, int16_t{0});
            block[0] = static_cast<int16_t>(static_cast<int>(rng() % 64) - 32);
            // Two blocks in three get 1 to 5 draws at zigzag positions 1 to 14 with values -4 to
            // 4. Draws may coincide or be zero, so a block can end up with fewer coefficients than
            // draws.
            if (rng() % 3 != 0)
                for (int n = 1 + static_cast<int>(rng() % 5); n > 0; --n)
                    block[kTestZigzag[1 + rng() % 14]] =
                        static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
            // Blocks 0 to 3 of an MCU use predictor 0, block 4 uses 1 and block 5 uses 2. Both
            // benchmarks must split the blocks the same way, or the decoded DC values come out
            // wrong.
            const int c = b % kBlocksPerMcu < 4 ? 0 : b % kBlocksPerMcu - 3;
            EncodeBlock(w, block, encPred[c], dcCodes, acCodes);
        }
        w.Flush();
        data = w.bytes;
        data.insert(data.end(), {0xFF, 0xD9});
    }
};

CHECKASM_BENCH(DecodeMcusSequential) {
    EntropyBenchInputs in;
    const int32_t size = static_cast<int32_t>(in.data.size());
    BenchImplementations(variants::kDecodeMcusSequential, ref::DecodeMcusSequential, "DecodeMcusSequential",
                         "4:2:0 row, 6 per MCU", EntropyBenchInputs::kBlocks, [&](auto* fn) {
                             const SequentialMcuComponent components[3] = {
                                 {&in.dc, &in.ac, &in.pred[0], 4, in.dcLookup, in.acLookup},
                                 {&in.dc, &in.ac, &in.pred[1], 1, in.dcLookup, in.acLookup},
                                 {&in.dc, &in.ac, &in.pred[2], 1, in.dcLookup, in.acLookup},
                             };
                             int32_t done = 0;
                             // Made anew inside the lambda so that each timed call decodes from
                             // the first byte; a cursor kept outside would already stand at the
                             // end on the second call.
                             EntropyCursor cursor{in.data.data(), size, 0, 0, {}, {}};
                             fn(&cursor, in.coefs.data(), in.ends.data(), EntropyBenchInputs::kMcus, components, 3,
                                &done);
                         });
    // The same blocks one call at a time, for comparison.
    BenchImplementations(variants::kDecodeBlockSequential, ref::DecodeBlockSequential,
                         "DecodeBlockSequential", "4:2:0 row, 6 per MCU", EntropyBenchInputs::kBlocks,
                         [&](auto* fn) {
                             EntropyCursor cursor{in.data.data(), size, 0, 0, {}, {}};
                             for (int b = 0; b < EntropyBenchInputs::kBlocks; ++b) {
                                 const int m = b % EntropyBenchInputs::kBlocksPerMcu;
                                 // The predictor index repeats the split used when encoding: m = 4
                                 // gives 1 and m = 5 gives 2.
                                 fn(&cursor, in.coefs.data() + 64 * b, &in.pred[m < 4 ? 0 : m - 3], &in.dc, &in.ac);
                             }
                         });
}

} // namespace
} // namespace checkasm
