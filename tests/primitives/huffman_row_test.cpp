#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "primitives/primitives.h"
#include "tests/support/huffman_encoder.h"

namespace {

// Mostly sparse blocks as photographs give them (DC only, a few low frequencies), with some dense
// ones reaching position 63.
void SparseBlock(int16_t* coef, std::mt19937& rng) {
    std::fill(coef, coef + 64, int16_t{0});
    coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 2047) - 1023);
    const int kind = static_cast<int>(rng() % 4);
    const int n = kind == 0   ? 0
                  : kind == 3 ? 1 + static_cast<int>(rng() % 63)
                              : 1 + static_cast<int>(rng() % 6);
    const int reach = kind == 3 ? 63 : 12;
    for (int i = 0; i < n; ++i) {
        const int v = static_cast<int>(rng() % 15) - 7;
        coef[kTestZigzag[1 + rng() % reach]] = static_cast<int16_t>(v == 0 ? 300 : v);
    }
}

enum Damage { Clean, Marker, Flipped, Truncated, LoneFF, Stuffing, FillAndMarker };

struct Scan {
    std::vector<uint8_t> data;
    HuffmanDecodeTable dc[2], ac[2];
    alignas(8) uint32_t dcLookup[2][kCodeLookupTableWords], acLookup[2][kCodeLookupTableWords];
};

constexpr int kMcus = 12;

// Blocks of each component per MCU, and which table pair it uses.
struct Layout {
    int blocks[3];
    int tables[3];
    int count;
};

// With shortCodes, the AC tables give the small coefficients and the end of block codes short
// enough that two of them often share one code lookup, also at the end of dense blocks.
Scan MakeScan(const Layout& layout, Damage damage, std::mt19937& rng, bool shortCodes = false) {
    Scan scan;
    std::vector<HuffmanCodes> dcCodes, acCodes;
    const std::vector<int> common = {0x00, 0x01, 0x02, 0x03, 0x11, 0x12, 0x21, 0x31, 0xF0};
    for (int t = 0; t < 2; ++t) {
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable =
            RandomHuffmanTable(AcSymbols(), rng, shortCodes ? common : std::vector<int>{});
        EXPECT_EQ(DecodeTableBuild(dcTable.bits, dcTable.huffval, &scan.dc[t]), StatusOk);
        EXPECT_EQ(DecodeTableBuild(acTable.bits, acTable.huffval, &scan.ac[t]), StatusOk);
        EXPECT_EQ(CodeLookupTableBuild(&scan.dc[t], scan.dcLookup[t]), StatusOk);
        EXPECT_EQ(CodeLookupTableBuild(&scan.ac[t], scan.acLookup[t]), StatusOk);
        dcCodes.emplace_back(dcTable);
        acCodes.emplace_back(acTable);
    }
    BitWriter w;
    int16_t pred[3] = {}, block[64];
    // Three rows of MCUs, so that runs after a failure have data to go on with.
    for (int m = 0; m < 3 * kMcus; ++m)
        for (int c = 0; c < layout.count; ++c)
            for (int b = 0; b < layout.blocks[c]; ++b) {
                SparseBlock(block, rng);
                EncodeBlock(w, block, pred[c], dcCodes[layout.tables[c]], acCodes[layout.tables[c]]);
            }
    w.Flush();
    std::vector<uint8_t>& data = scan.data;
    data = w.bytes;
    auto at = [&] { return data.empty() ? size_t{0} : rng() % data.size(); };
    auto insert = [&](std::initializer_list<uint8_t> bytes) {
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at()), bytes);
    };
    switch (damage) {
    case Clean: break;
    case Marker: insert({0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)}); break;
    case Flipped:
        for (int i = 0; i < 3; ++i) data[at()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
    case Truncated: data.resize(at()); break;
    case LoneFF: data.push_back(0xFF); return scan;
    case Stuffing: insert({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}); break;
    case FillAndMarker: insert({0xFF, 0xFF, 0xFF, static_cast<uint8_t>(0xC0 + rng() % 0x3F)}); break;
    }
    data.insert(data.end(), {0xFF, 0xD9});
    return scan;
}

// Everything a run of MCUs reads and writes.
struct Decoding {
    std::vector<int16_t> coef;
    std::vector<uint8_t> ends;
    int16_t pred[3] = {};
    EntropyCursor cursor{};
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    BitReaderState& state = cursor.bits;
};

TEST(SequentialMcus, SameAsBlockByBlockOnCleanAndDamagedScans) {
    struct Case {
        const char* name;
        Layout layout;
        Damage damage;
        bool nullTable; // the last component's AC table is missing
        bool shortCodes = false;
    };
    const Case cases[] = {
        {"4:2:0, clean", {{4, 1, 1}, {0, 1, 1}, 3}, Clean, false},
        {"4:2:2, clean", {{2, 1, 1}, {0, 1, 1}, 3}, Clean, false},
        {"grey, clean", {{1}, {0}, 1}, Clean, false},
        {"4:4:4, restart marker mid-scan", {{1, 1, 1}, {0, 1, 1}, 3}, Marker, false},
        {"4:2:0, flipped bytes", {{4, 1, 1}, {0, 1, 1}, 3}, Flipped, false},
        {"4:2:2, truncated", {{2, 1, 1}, {0, 1, 1}, 3}, Truncated, false},
        {"4:2:0, a lone 0xFF at the end", {{4, 1, 1}, {0, 1, 1}, 3}, LoneFF, false},
        {"4:4:4, stuffed bytes", {{1, 1, 1}, {0, 1, 1}, 3}, Stuffing, false},
        {"4:2:0, fill bytes and a marker", {{4, 1, 1}, {0, 1, 1}, 3}, FillAndMarker, false},
        {"4:2:0, a missing table", {{4, 1, 1}, {0, 1, 1}, 3}, Clean, true},
        {"4:2:0, short codes, clean", {{4, 1, 1}, {0, 1, 1}, 3}, Clean, false, true},
        {"4:2:2, short codes, flipped bytes", {{2, 1, 1}, {0, 1, 1}, 3}, Flipped, false, true},
        {"4:4:4, short codes, truncated", {{1, 1, 1}, {0, 1, 1}, 3}, Truncated, false, true},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            std::mt19937 rng(seed);
            const Scan scan = MakeScan(c.layout, c.damage, rng, c.shortCodes);
            const int32_t size = static_cast<int32_t>(scan.data.size());
            const uint8_t* data = scan.data.data();
            int perMcu = 0;
            for (int k = 0; k < c.layout.count; ++k) perMcu += c.layout.blocks[k];
            const int rowBlocks = perMcu * kMcus;

            const int32_t level = static_cast<int32_t>(seed % kDispatchLevelCount);
            const bool forced = ForceDispatchLevel(level);
            Decoding expected, actual;
            for (Decoding* d : {&expected, &actual}) {
                d->cursor.data = data;
                d->cursor.size = size;
            }
            expected.coef.assign(64 * rowBlocks, 0);
            actual.coef.assign(64 * rowBlocks, 0);
            actual.ends.assign(rowBlocks, 0);

            // Rows as the decoder runs them: a failure gives up the rest of the row, a pending
            // marker is taken for a restart before the next row.
            for (int row = 0; row < 5; ++row) {
                SCOPED_TRACE(::testing::Message() << "row " << row);
                for (Decoding* d : {&expected, &actual})
                    if (d->marker != 0) {
                        d->marker = 0;
                        d->state = BitReaderState{};
                        std::fill(d->pred, d->pred + 3, int16_t{0});
                    }
                int32_t expectedStatus = StatusOk, expectedDone = 0;
                for (int m = 0; m < kMcus && expectedStatus == StatusOk; ++m)
                    for (int k = 0; k < c.layout.count && expectedStatus == StatusOk; ++k) {
                        const int t = c.layout.tables[k];
                        const HuffmanDecodeTable* ac =
                            c.nullTable && k == c.layout.count - 1 ? nullptr : &scan.ac[t];
                        for (int b = 0; b < c.layout.blocks[k]; ++b) {
                            expectedStatus =
                                DecodeBlockSequential(&expected.cursor, &expected.coef[64 * expectedDone],
                                                      &expected.pred[k], &scan.dc[t], ac);
                            if (expectedStatus != StatusOk) break;
                            ++expectedDone;
                        }
                    }

                // Odd seeds take the code lookups, even ones the plain symbol steps.
                SequentialMcuComponent components[3];
                for (int k = 0; k < c.layout.count; ++k) {
                    const int t = c.layout.tables[k];
                    const bool missing = c.nullTable && k == c.layout.count - 1;
                    components[k] = {&scan.dc[t],
                                     missing ? nullptr : &scan.ac[t],
                                     &actual.pred[k],
                                     c.layout.blocks[k],
                                     seed % 2 == 0 ? nullptr : scan.dcLookup[t],
                                     missing || seed % 2 == 0 ? nullptr : scan.acLookup[t]};
                }
                int32_t done = -1;
                const int32_t status = DecodeMcusSequential(&actual.cursor, actual.coef.data(), actual.ends.data(),
                                                            kMcus, components, c.layout.count, &done);
                ASSERT_EQ(status, expectedStatus);
                ASSERT_EQ(done, expectedDone);
                ASSERT_EQ(actual.coef, expected.coef) << "stale blocks after a failure are kept too";
                ASSERT_EQ(std::memcmp(actual.pred, expected.pred, sizeof actual.pred), 0);
                ASSERT_EQ(actual.pos, expected.pos);
                ASSERT_EQ(actual.marker, expected.marker);
                ASSERT_EQ(std::memcmp(&actual.state, &expected.state, sizeof actual.state), 0);
                for (int b = 0; b < rowBlocks; ++b) {
                    int last = 0;
                    for (int i = 1; i < 64; ++i)
                        if (actual.coef[64 * b + kTestZigzag[i]] != 0) last = i;
                    if (b <= done && !(b == done && status == StatusNullPointer))
                        ASSERT_EQ(actual.ends[b], last) << "block " << b;
                    else
                        ASSERT_GE(actual.ends[b], last) << "block " << b;
                }
                if (status != StatusOk && expected.pos >= size && expected.marker == 0) break;
            }
            if (forced) AutoSelectDispatchLevel();
        }
    }
}

TEST(SequentialMcus, ArgumentChecksAndEmptyRuns) {
    const uint8_t data[4] = {};
    int32_t done = -1;
    int16_t coef[64] = {}, pred = 0;
    HuffmanDecodeTable spec{};
    const SequentialMcuComponent one{&spec, &spec, &pred, 1, nullptr, nullptr};
    EXPECT_EQ(DecodeMcusSequential(nullptr, coef, nullptr, 1, &one, 1, &done), StatusNullPointer);
    EntropyCursor cursor{nullptr, 4, 0, 0, {}, {}};
    EXPECT_EQ(DecodeMcusSequential(&cursor, coef, nullptr, 1, &one, 1, &done), StatusNullPointer);
    cursor = EntropyCursor{data, -1, 0, 0, {}, {}};
    EXPECT_EQ(DecodeMcusSequential(&cursor, coef, nullptr, 1, &one, 1, &done), StatusBadRange);
    cursor.size = 4;
    EXPECT_EQ(DecodeMcusSequential(&cursor, coef, nullptr, 1, nullptr, 1, &done), StatusNullPointer);
    EXPECT_EQ(DecodeMcusSequential(&cursor, coef, nullptr, 1, &one, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(DecodeMcusSequential(&cursor, coef, nullptr, 0, &one, 1, &done), StatusOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(cursor.pos, 0);
    int32_t lookupSize = 0;
    EXPECT_EQ(CodeLookupTableSize(&lookupSize), StatusOk);
    EXPECT_EQ(lookupSize, 4 * kCodeLookupTableWords);
    EXPECT_EQ(CodeLookupTableSize(nullptr), StatusNullPointer);
    alignas(8) uint32_t lookup[kCodeLookupTableWords];
    EXPECT_EQ(CodeLookupTableBuild(nullptr, lookup), StatusNullPointer);
    EXPECT_EQ(CodeLookupTableBuild(&spec, nullptr), StatusNullPointer);
}

} // namespace
