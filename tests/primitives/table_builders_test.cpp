/*
 * Checks the builders that turn JPEG-style Huffman code counts and quantization entries into the
 * tables used for decoding. MakeTable produces the input, DecodeTableBuild fills a
 * HuffmanDecodeTable, and the local Decode reads it back through the 8-bit lookup and then the
 * per-length limits. Other tests look at single fields, refused input and the reordering of the
 * dequantization table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/primitives.h"

namespace {

// bits[i] is the number of codes of length i + 1, and huffval lists their symbols in code order.
// Both start at zero, so a fresh Table has no codes.
struct Table {
    uint8_t bits[16] = {};
    uint8_t huffval[256] = {};
};

// A table from (length, symbol) pairs in code order.
Table MakeTable(const std::vector<std::pair<int, int>>& codes) {
    // Nothing is sorted here, so the pairs must come with lengths ascending from 1 to 16;
    // otherwise symbols would be matched with the wrong codes.
    Table t;
    int n = 0;
    for (auto [length, symbol] : codes) {
        ++t.bits[length - 1];
        t.huffval[n++] = static_cast<uint8_t>(symbol);
    }
    return t;
}

// The first matching (length, symbol) for the 16 bits at the top of word.
std::pair<int, int> Decode(const HuffmanDecodeTable& spec, uint16_t word) {
    // An entry holds the length in its upper half and the symbol in its lower half. Zero means
    // that no code of up to 8 bits matches; a real entry cannot be zero because its length is at
    // least 1.
    const uint32_t entry = spec.lookup[word >> 8];
    if (entry) return {static_cast<int>(entry >> 16), static_cast<int>(entry & 0xFFFF)};
    for (int length = 1; length <= 16; ++length) {
        const int code = word >> (16 - length);
        // -1 marks a length without codes. The cast keeps 16-bit codes from 0x8000 up positive in
        // the comparison. For word 0xB080 at length 9 the code is 0x161; with mincode 0x160 and
        // valptr 4 the symbol is huffval[5], 0x91.
        if (spec.maxcode[length] != -1 && code <= static_cast<uint16_t>(spec.maxcode[length]) &&
            code >= spec.mincode[length])
            return {length, spec.huffval[spec.valptr[length] + code - spec.mincode[length]]};
    }
    return {0, -1};
}

TEST(TableBuilders, SizesAndNullPointers) {
    int32_t size = 0;
    EXPECT_EQ(DecodeTableSize(&size), StatusOk);
    EXPECT_EQ(size, 1644);
    EXPECT_EQ(BitReaderStateSize(&size), StatusOk);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(DecodeTableSize(nullptr), StatusNullPointer);
    EXPECT_EQ(BitReaderStateSize(nullptr), StatusNullPointer);

    Table t = MakeTable({{1, 7}});
    HuffmanDecodeTable spec;
    // The fill pattern makes any write by a refused build visible.
    std::memset(&spec, 0xAB, sizeof(spec));
    EXPECT_EQ(DecodeTableBuild(nullptr, t.huffval, &spec), StatusNullPointer);
    EXPECT_EQ(DecodeTableBuild(t.bits, nullptr, &spec), StatusNullPointer);
    EXPECT_EQ(DecodeTableBuild(t.bits, t.huffval, nullptr), StatusNullPointer);
    EXPECT_EQ(spec.lookup[0], 0xABABABABu) << "a refused build writes nothing";

    uint8_t raw[64] = {};
    DequantTable table;
    EXPECT_EQ(DequantTableBuild(nullptr, &table), StatusNullPointer);
    EXPECT_EQ(DequantTableBuild(raw, nullptr), StatusNullPointer);
}

TEST(TableBuilders, CanonicalCodesDecodeEveryLength) {
    // Codes: 00 a, 01 b, 100 c, 1010 d, then 9- and 16-bit codes.
    Table t = MakeTable({{2, 0xA}, {2, 0xB}, {3, 0xC}, {4, 0xD}, {9, 0x90}, {9, 0x91}, {16, 0xF0}});
    HuffmanDecodeTable spec;
    ASSERT_EQ(DecodeTableBuild(t.bits, t.huffval, &spec), StatusOk);
    EXPECT_EQ(Decode(spec, 0x0000), (std::pair<int, int>{2, 0xA}));
    EXPECT_EQ(Decode(spec, 0x4000), (std::pair<int, int>{2, 0xB}));
    EXPECT_EQ(Decode(spec, 0x8000), (std::pair<int, int>{3, 0xC}));
    EXPECT_EQ(Decode(spec, 0xA000), (std::pair<int, int>{4, 0xD}));
    // After 1010 comes 1011 -> shifted to 9 bits: 101100000, 101100001.
    EXPECT_EQ(Decode(spec, 0xB000), (std::pair<int, int>{9, 0x90}));
    EXPECT_EQ(Decode(spec, 0xB080), (std::pair<int, int>{9, 0x91}));
    // 101100010 shifted by 7: 1011000100000000.
    EXPECT_EQ(Decode(spec, 0xB100), (std::pair<int, int>{16, 0xF0}));
    // All ones lies beyond every assigned code, so neither the lookup nor the length search may
    // match.
    EXPECT_EQ(Decode(spec, 0xFFFF), (std::pair<int, int>{0, -1}));

    // 0x3F is 00111111 and begins with code 00, so the bits after the code must not matter.
    EXPECT_EQ(spec.lookup[0x3F], (2u << 16) | 0xA);
    EXPECT_EQ(spec.lookup[0xB0], 0u) << "9-bit codes are not in the 8-bit lookup";
    EXPECT_EQ(spec.maxcode[1], -1);
    EXPECT_EQ(spec.maxcode[2], 1);
    EXPECT_EQ(spec.mincode[9], 0x160);
    // Four shorter codes come before the first 9-bit one.
    EXPECT_EQ(spec.valptr[9], 4);
    EXPECT_EQ(spec.maxcode[17], -1);
    EXPECT_EQ(spec.maxcode[0], 0);
    EXPECT_EQ(spec.huffval[7], 0) << "entries past the code count stay 0";
}

TEST(TableBuilders, CodeCountLimits) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> counts; // (length, how many)
        int32_t status;
    };
    // 255 codes of length 8 leave 256 possible 16-bit codes, so 257 codes would fit the code space
    // and are refused for their number alone. Two codes of length 1 already use all prefixes, so
    // any further code must fail.
    const Case cases[] = {
        {"exactly 256 codes", {{8, 255}, {16, 1}}, StatusOk},
        {"257 codes", {{8, 255}, {16, 2}}, StatusBadTable},
        {"three codes of length 1", {{1, 3}}, StatusBadTable},
        {"two of length 1 then one of length 8", {{1, 2}, {8, 1}}, StatusBadTable},
        {"two of length 1 then one of length 3", {{1, 2}, {3, 1}}, StatusBadTable},
        {"no codes", {}, StatusOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        for (auto [length, n] : c.counts) t.bits[length - 1] = static_cast<uint8_t>(n);
        HuffmanDecodeTable spec;
        EXPECT_EQ(DecodeTableBuild(t.bits, t.huffval, &spec), c.status);
    }
}

TEST(TableBuilders, EmptyTableAndReservedAllOnesCode) {
    Table empty;
    HuffmanDecodeTable spec;
    ASSERT_EQ(DecodeTableBuild(empty.bits, empty.huffval, &spec), StatusOk);
    for (int length = 1; length <= 17; ++length) EXPECT_EQ(spec.maxcode[length], -1) << length;
    for (uint32_t entry : spec.lookup) EXPECT_EQ(entry, 0u);

    // One code of each length 1..15 takes 0, 10, 110, ...; the second
    // 16-bit code is then all ones, the value the format reserves.
    Table t;
    for (int length = 1; length <= 15; ++length) t.bits[length - 1] = 1;
    t.bits[15] = 2;
    // spec still holds the empty table, so this build must also replace earlier contents.
    ASSERT_EQ(DecodeTableBuild(t.bits, t.huffval, &spec), StatusOk);
    // The last code, 0xFFFF, reads as -1, the same mark as a length without codes; mincode still
    // shows the first one, 0xFFFE.
    EXPECT_EQ(spec.maxcode[16], -1);
    EXPECT_EQ(spec.mincode[16], 0xFFFE);
}

TEST(TableBuilders, DequantTableIsNaturalOrder) {
    uint8_t raw[64];
    // Each entry equals its zigzag position, so the output shows where it went: values[2] is 5,
    // meaning that the sixth input entry lands in row 0, column 2.
    for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(i);
    DequantTable table;
    ASSERT_EQ(DequantTableBuild(raw, &table), StatusOk);
    const int16_t firstRow[8] = {0, 1, 5, 6, 14, 15, 27, 28};
    const int16_t lastRow[8] = {35, 36, 48, 49, 57, 58, 62, 63};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table.values[i], firstRow[i]) << i;
        EXPECT_EQ(table.values[56 + i], lastRow[i]) << i;
    }
    uint8_t high[64];
    // Sign extension would turn 0xFF into -1 instead of 255.
    std::memset(high, 0xFF, sizeof(high));
    ASSERT_EQ(DequantTableBuild(high, &table), StatusOk);
    EXPECT_EQ(table.values[10], 255) << "entries are widened without sign";
}

} // namespace
