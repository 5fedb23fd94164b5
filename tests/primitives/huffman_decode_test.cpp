#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "primitives/bit_reader.h"
#include "primitives/primitives.h"
#include "primitives/reference.h"
#include "tests/support/huffman_encoder.h"
#include "tests/support/reader_state.h"

namespace {

// Turns code counts and symbols into the lookup form the decoder takes. A failed build is reported
// but does not stop the test.
HuffmanDecodeTable Build(const HuffmanTableSpec& t) {
    HuffmanDecodeTable spec;
    EXPECT_EQ(DecodeTableBuild(t.bits, t.huffval, &spec), StatusOk);
    return spec;
}

// A table from (length, symbol) pairs in code order.
HuffmanTableSpec Table(std::initializer_list<std::pair<int, int>> codes) {
    HuffmanTableSpec t;
    for (auto [length, symbol] : codes) {
        // Counts the codes of each length while the symbols are stored in the order given, so the
        // pairs must come shortest code first. Lengths 1, 2 and 10 each add one, to bits[0],
        // bits[1] and bits[9].
        ++t.bits[length - 1];
        t.huffval[t.count++] = static_cast<uint8_t>(symbol);
    }
    return t;
}

struct Reader {
    std::vector<uint8_t> data;
    int32_t pos = 0;
    int32_t marker = 0;
    BitReaderState state{};
    // The stream holds pointers into this Reader, including its byte buffer. It is made afresh for
    // each call, so data may grow between calls but not while a stream is in use.
    BitStream Stream() { return {data.data(), static_cast<int32_t>(data.size()), &pos, &marker, &state}; }
};

// Bit index in the entropy-coded sequence of the next unconsumed bit.
int64_t NextBit(const std::vector<uint8_t>& data, int32_t pos, const BitReaderState& st) {
    // Counts the bytes fetched so far without the zero stuffed after each 0xFF, then takes off the
    // bits still pending. For FF 00 12 read to the end with 16 bits pending, that is 2 x 8 - 16 =
    // 0. Markers would be counted as data, so it suits only streams that have none before pos.
    int64_t bytes = 0;
    for (int32_t i = 0; i < pos; ++i)
        if (!(i > 0 && data[i] == 0x00 && data[i - 1] == 0xFF)) ++bytes;
    return bytes * 8 - st.bitCount;
}

struct FillCase {
    const char* name;
    std::vector<uint8_t> data;
    // The number of bits the caller cannot do without. More may be fetched, and running short is
    // an error only when fewer than this are pending, apart from the cases that end inside a run
    // of 0xFF.
    int need;
    int32_t status;
    int32_t bitCount;
    uint32_t pending; // the pending bits, right-aligned
    int32_t pos;
    int32_t marker;
};

TEST(BitReader, FillBitsCases) {
    const FillCase cases[] = {
        {"plain bytes stop once 25 bits are pending",
         {0x12, 0x34, 0x56, 0x78, 0x9A},
         16,
         StatusOk,
         32,
         0x12345678,
         4,
         0},
        {"0xFF 0x00 is the data byte 0xFF", {0xFF, 0x00, 0x12}, 16, StatusOk, 16, 0xFF12, 3, 0},
        {"fill bytes before a marker", {0xAB, 0xFF, 0xFF, 0xD0, 0x11}, 8, StatusOk, 8, 0xAB, 4, 0xD0},
        {"marker before the needed bits", {0xAB, 0xFF, 0xD9}, 16, StatusEndOfData, 8, 0xAB, 3, 0xD9},
        {"end of data before the needed bits", {0xAB}, 9, StatusEndOfData, 8, 0xAB, 1, 0},
        {"end of data with enough bits", {0xAB}, 8, StatusOk, 8, 0xAB, 1, 0},
        {"a lone 0xFF at the end fails whatever is needed", {0xAB, 0xFF}, 0, StatusEndOfData, 8, 0xAB, 2, 0},
        {"fill bytes running into the end", {0xFF, 0xFF, 0xFF}, 0, StatusEndOfData, 0, 0, 3, 0},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r{c.data};
        // In the first case 24 bits are pending after three bytes, so a fourth is taken; at 32 the
        // refill stops and the fifth byte stays unread. Where a marker is met, pos ends up just
        // past its code and the bits before it remain usable.
        EXPECT_EQ(FillBits(r.Stream(), c.need), c.status);
        EXPECT_EQ(r.state.bitCount, c.bitCount);
        EXPECT_EQ(PendingBits(&r.state, r.state.bitCount), c.pending);
        EXPECT_EQ(r.pos, c.pos);
        EXPECT_EQ(r.marker, c.marker);
    }
}

TEST(BitReader, PendingMarkerStopsFetching) {
    Reader r{{0x12, 0x34}};
    r.marker = 0xD3;
    EXPECT_EQ(FillBits(r.Stream(), 0), StatusOk);
    // A marker already pending gives StatusBadCode, whereas one met during the call gives
    // StatusEndOfData, as in the table above. Neither call may move pos.
    EXPECT_EQ(FillBits(r.Stream(), 1), StatusBadCode);
    EXPECT_EQ(r.pos, 0);
    EXPECT_EQ(r.state.bitCount, 0);
}

TEST(BitReader, ReceiveExtend) {
    // 0b101 -> 5, 0b010 -> 2 - 7 = -5, then s = 0 -> 0 without reading.
    Reader r{{0b10101000}};
    // A value no call below should return, so a result that was never written stands out.
    int32_t v = 99;
    ASSERT_EQ(ReceiveExtend(r.Stream(), 3, &v), StatusOk);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(ReceiveExtend(r.Stream(), 3, &v), StatusOk);
    EXPECT_EQ(v, -5);
    ASSERT_EQ(ReceiveExtend(r.Stream(), 0, &v), StatusOk);
    EXPECT_EQ(v, 0);
    // One byte was fetched and 3 + 3 bits were used; the zero-length read took none.
    EXPECT_EQ(r.state.bitCount, 2);
}

TEST(BitReader, ExtendMagnitudeEveryCategory) {
    // The branch-free form against the definition, for every category and every magnitude:
    // a top bit of 0 means v - (2^s - 1).
    for (int s = 0; s <= 15; ++s)
        for (int32_t v = 0; v < (1 << s); ++v) {
            // For s = 3 and v = 2 the top bit is 0, so the value is 2 - 8 + 1 = -5, while v = 5
            // stays 5. Category 0 has only v = 0 and is tested apart, to avoid a negative shift.
            const int32_t expected = s > 0 && v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
            ASSERT_EQ(ExtendMagnitude(v, s), expected) << "s " << s << ", v " << v;
        }
}

TEST(BitReader, DecodeSymbolShortLongAndUnmatched) {
    // 'a' = 0 (1 bit), 'b' = 10 (2), then a 10-bit code 1100000000 for 'c'; all ones after it.
    const HuffmanDecodeTable spec = Build(Table({{1, 'a'}, {2, 'b'}, {10, 'c'}}));
    Reader r{{0b01011000, 0b00000111}};
    // Forty one-bits, each 0xFF stuffed with a zero, so the failing lookup below runs out of codes
    // and not out of data.
    for (int i = 0; i < 5; ++i) r.data.insert(r.data.end(), {0xFF, 0x00});
    uint32_t s = 0;
    for (uint32_t expected : {'a', 'b', 'c'}) {
        ASSERT_EQ(DecodeSymbol(r.Stream(), &spec, &s), StatusOk);
        EXPECT_EQ(s, expected);
    }
    // The three codes take 1 + 2 + 10 bits. The reader has fetched further ahead, so the position
    // is compared in bits and not in bytes.
    EXPECT_EQ(NextBit(r.data, r.pos, r.state), 13);
    // No code matches the ones within 16 bits: the 17 bits examined are consumed.
    EXPECT_EQ(DecodeSymbol(r.Stream(), &spec, &s), StatusBadCode);
    // The symbol is cleared on failure, not left at the last one decoded.
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(NextBit(r.data, r.pos, r.state), 13 + 17);
}

TEST(BitReader, TableWithNoCodes) {
    const HuffmanDecodeTable spec = Build(HuffmanTableSpec{});
    std::vector<uint8_t> zeros(40, 0);
    EntropyCursor cursor{zeros.data(), 40, 0, 0, {}, {}};
    int16_t coef[64], pred = 0;
    EXPECT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &spec, &spec), StatusBadCode);
}

// Fixed tables for hand-made blocks: DC symbols 0..11 and 0x10 (category 0 with upper bits set);
// AC EOB, ZRL, and run/size 0x01, 0x0F... as needed by the cases.
class SequentialBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<int> dcSymbols = DcSymbols();
        dcSymbols.push_back(0x10);
        std::vector<int> acSymbols = AcSymbols();
        for (int r = 0; r < 16; ++r) acSymbols.push_back(r << 4 | 15);
        std::mt19937 rng(7);
        dcTable = RandomHuffmanTable(dcSymbols, rng);
        acTable = RandomHuffmanTable(acSymbols, rng);
        dc = Build(dcTable);
        ac = Build(acTable);
    }
    int32_t Decode(const std::vector<uint8_t>& data, int16_t* coef, int16_t& pred) {
        cursor.data = data.data();
        cursor.size = static_cast<int32_t>(data.size());
        return DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac);
    }
    HuffmanTableSpec dcTable, acTable;
    HuffmanDecodeTable dc, ac;
    EntropyCursor cursor{};
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    BitReaderState& state = cursor.bits;
};

TEST_F(SequentialBlock, ArgumentChecks) {
    uint8_t data[4] = {};
    int16_t coef[64], pred = 0;
    EXPECT_EQ(DecodeBlockSequential(nullptr, coef, &pred, &dc, &ac), StatusNullPointer);
    cursor = EntropyCursor{nullptr, -1, 0, 0, {}, {}};
    EXPECT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac), StatusNullPointer);
    cursor.data = data;
    EXPECT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac), StatusBadRange);
    cursor.size = 4;
    EXPECT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &dc, nullptr), StatusNullPointer);
    EXPECT_EQ(DecodeBlockSequential(&cursor, nullptr, &pred, &dc, &ac), StatusNullPointer);
    EXPECT_EQ(BitReaderStateReset(nullptr), StatusNullPointer);
    state.bitCount = 5;
    state.eobRun = 3;
    EXPECT_EQ(BitReaderStateReset(&state), StatusOk);
    EXPECT_EQ(state.bitCount, 0);
    EXPECT_EQ(state.eobRun, 0);
}

TEST_F(SequentialBlock, DcCategoryZeroWithUpperBitsAndPredictorWrap) {
    const HuffmanCodes dcCodes(dcTable), acCodes(acTable);
    BitWriter w;
    w.Put(dcCodes.code[0x10], dcCodes.length[0x10]); // category 0, upper bits set
    w.Put(acCodes.code[0x00], acCodes.length[0x00]);
    w.Put(dcCodes.code[1], dcCodes.length[1]); // diff +1
    // One magnitude bit: 1 stands for +1 and 0 for -1.
    w.Put(1, 1);
    w.Put(acCodes.code[0x00], acCodes.length[0x00]);
    w.Flush();
    int16_t coef[64], pred = 32767;
    ASSERT_EQ(Decode(w.bytes, coef, pred), StatusOk);
    // Symbol 0x10 has a low half of 0, so no magnitude bits follow and the predictor stays put.
    // Had the upper bits counted, the rest of the block would have been misread.
    EXPECT_EQ(pred, 32767);
    EXPECT_EQ(coef[0], 32767);
    ASSERT_EQ(Decode(w.bytes, coef, pred), StatusOk);
    // 32767 + 1 wraps to -32768 in 16 bits and is no error.
    EXPECT_EQ(pred, -32768);
    EXPECT_EQ(coef[0], -32768);
}

TEST_F(SequentialBlock, LastPositionWithoutEobAndRunsPastTheEnd) {
    const HuffmanCodes dcCodes(dcTable), acCodes(acTable);
    BitWriter w;
    // Block 1: a coefficient at zig-zag 63 after a run of 62 (three ZRLs and a run of 14): no EOB.
    w.Put(dcCodes.code[0], dcCodes.length[0]);
    // Each ZRL skips 16 positions, so k goes from 1 to 49, and the run of 14 that follows reaches
    // 63.
    for (int i = 0; i < 3; ++i) w.Put(acCodes.code[0xF0], acCodes.length[0xF0]);
    w.Put(acCodes.code[0xE1], acCodes.length[0xE1]);
    w.Put(1, 1);
    // Block 2: a run of 15 from k = 61 carries past the end; the value lands on position 63.
    w.Put(dcCodes.code[0], dcCodes.length[0]);
    for (int i = 0; i < 3; ++i) w.Put(acCodes.code[0xF0], acCodes.length[0xF0]);
    w.Put(acCodes.code[0xB1], acCodes.length[0xB1]); // k = 49 + 11 = 60
    // A size 1 magnitude of 0 decodes to -1.
    w.Put(0, 1);
    w.Put(acCodes.code[0xF2], acCodes.length[0xF2]); // k = 61 + 15
    w.Put(0b11, 2);
    w.Flush();
    int16_t coef[64], pred = 0;
    // A coefficient at position 63 ends the block by itself. A decoder that still waited for an
    // EOB would eat into the second block and fail the next call.
    ASSERT_EQ(Decode(w.bytes, coef, pred), StatusOk);
    for (int n = 0; n < 63; ++n) ASSERT_EQ(coef[n], 0) << n;
    EXPECT_EQ(coef[63], 1);
    ASSERT_EQ(Decode(w.bytes, coef, pred), StatusOk);
    // The table maps zig-zag positions to natural ones. Position 63 is the same in both orders, so
    // it needs no lookup.
    EXPECT_EQ(coef[kTestZigzag[60]], -1);
    EXPECT_EQ(coef[63], 3);
}

TEST(SequentialBlockMarker, RestartMarkerMetWhileFetchingAhead) {
    // DC: 00 -> category 0, 01 -> category 3; AC: 00 -> EOB. One block, DC 5: 01 101 00, padded
    // with a 1 to the byte 0x69, then RST0.
    const HuffmanDecodeTable dc = Build(Table({{2, 0}, {2, 3}}));
    const HuffmanDecodeTable ac = Build(Table({{2, 0x00}}));
    const std::vector<uint8_t> data{0x69, 0xFF, 0xD0};
    EntropyCursor cursor{data.data(), 3, 0, 0, {}, {}};
    const int32_t& pos = cursor.pos;
    const int32_t& marker = cursor.marker;
    int16_t coef[64], pred = 0;
    ASSERT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac), StatusOk);
    EXPECT_EQ(coef[0], 5);
    EXPECT_EQ(marker, 0xD0);
    EXPECT_EQ(pos, 3);
    // The one padding bit left cannot make a block, and nothing is read past the marker: the
    // data ends there for the block, whichever fetch met the marker.
    EXPECT_EQ(DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac), StatusEndOfData);
    EXPECT_EQ(pos, 3);
}

TEST(SequentialBlockRoutes, FastAndGeneralAgreeOnRandomBlocks) {
    int fastCompleted = 0, blocks = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(AcSymbols(), rng);
        const HuffmanDecodeTable dc = Build(dcTable), ac = Build(acTable);
        const HuffmanCodes dcCodes(dcTable), acCodes(acTable);

        constexpr int kBlocks = 40;
        std::vector<int16_t> blocksIn(64 * kBlocks);
        BitWriter w;
        int16_t encPred = 0;
        for (int b = 0; b < kBlocks; ++b) {
            RandomBlock(&blocksIn[64 * b], rng);
            EncodeBlock(w, &blocksIn[64 * b], encPred, dcCodes, acCodes);
        }
        w.Flush();
        std::vector<uint8_t> data = w.bytes;
        data.insert(data.end(), 32, 0x5A); // so that every block has at least 24 bytes ahead

        // The first block starts with no bits pending; later ones wherever the previous block
        // left the reader.
        EntropyCursor cursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
        int32_t& pos = cursor.pos;
        BitReaderState& st = cursor.bits;
        int16_t pred = 0;
        for (int b = 0; b < kBlocks; ++b) {
            EntropyCursor fastCursor = cursor, generalCursor = cursor;
            const int32_t& fastPos = fastCursor.pos;
            const int32_t& generalPos = generalCursor.pos;
            const BitReaderState& fastState = fastCursor.bits;
            const BitReaderState& generalState = generalCursor.bits;
            int16_t fastPred = pred, generalPred = pred;
            int16_t fastCoef[64], generalCoef[64];
            const bool fast = ref::DecodeBlockFast(&fastCursor, fastCoef, &fastPred, &dc, &ac);
            ASSERT_EQ(ref::DecodeBlockGeneral(&generalCursor, generalCoef, &generalPred, &dc, &ac), StatusOk);
            ASSERT_EQ(std::memcmp(generalCoef, &blocksIn[64 * b], sizeof generalCoef), 0) << "block " << b;
            ++blocks;
            if (fast) {
                ++fastCompleted;
                ASSERT_EQ(std::memcmp(fastCoef, generalCoef, sizeof fastCoef), 0) << "block " << b;
                ASSERT_EQ(fastPred, generalPred);
                // Not only the same next bit: the same state, whatever each route fetched ahead.
                ASSERT_EQ(fastPos, generalPos);
                ASSERT_EQ(fastCursor.marker, generalCursor.marker);
                ASSERT_EQ(std::memcmp(&fastState, &generalState, sizeof fastState), 0);
                ASSERT_EQ(NextBit(data, fastPos, fastState), NextBit(data, generalPos, generalState));
            } else {
                ASSERT_EQ(fastPred, pred) << "a fall back restores the predictor";
                ASSERT_EQ(fastPos, pos);
            }
            // Go on from one route or the other, so both hand their state to the next block.
            if (fast && (b % 2 == 0)) {
                pos = fastPos;
                st = fastState;
                pred = fastPred;
            } else {
                pos = generalPos;
                st = generalState;
                pred = generalPred;
            }
        }
    }
    EXPECT_GT(fastCompleted, blocks * 3 / 4) << "the fast route should finish most blocks";
}

// Blocks of two bits (DC category 0 and an end of block, both the code 0): the state after each
// block, for data that has the bits, a marker or the end within reach, stuffed and fill bytes.
TEST(SequentialState, CanonicalAfterABlock) {
    const HuffmanDecodeTable dc = Build(Table({{1, 0}, {2, 1}}));
    const HuffmanDecodeTable ac = Build(Table({{1, 0x00}, {2, 0x01}}));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int blocks;
        int32_t status; // of the last block
        int32_t bitCount;
        uint64_t accumulator;
        int32_t pos;
        int32_t marker;
    };
    const std::vector<uint8_t> plain{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x00, 0x00};
    const Case cases[] = {
        {"6 bits of a byte, then 3 whole bytes", plain, 1, StatusOk, 30, 0x123456, 4, 0},
        {"on a byte boundary: 4 whole bytes", plain, 4, StatusOk, 32, 0x12345678, 5, 0},
        {"a stuffed 0xFF among them", {0x00, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, 1, StatusOk,
         30, 0xFF1234, 5, 0},
        {"a marker within reach", {0x00, 0x12, 0xFF, 0xD0, 0x34}, 1, StatusOk, 14, 0x12, 4, 0xD0},
        {"fill bytes before the marker", {0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xD3, 0x34}, 1, StatusOk, 14, 0x12, 6,
         0xD3},
        {"the end of the data", {0x00, 0x12}, 1, StatusOk, 14, 0x12, 2, 0},
        {"a lone 0xFF at the end is the end", {0x00, 0x12, 0xFF}, 1, StatusOk, 14, 0x12, 3, 0},
        {"fill bytes at the end", {0x00, 0x00, 0xFF, 0xFF}, 8, StatusOk, 0, 0, 4, 0},
        {"a bit beyond the end", {0x00, 0x00, 0xFF}, 9, StatusEndOfData, 0, 0, 3, 0},
        {"a bit beyond a marker", {0x00, 0xFF, 0xD0, 0x00}, 5, StatusEndOfData, 0, 0, 3, 0xD0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntropyCursor cursor{c.data.data(), static_cast<int32_t>(c.data.size()), 0, 0, {}, {}};
        int16_t coef[64], pred = 0;
        int32_t status = StatusOk;
        for (int b = 0; b < c.blocks; ++b) {
            status = DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac);
            if (b + 1 < c.blocks) {
                ASSERT_EQ(status, StatusOk) << "block " << b;
            }
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(cursor.bits.bitCount, c.bitCount);
        EXPECT_EQ(cursor.bits.accumulator, c.accumulator);
        EXPECT_EQ(cursor.pos, c.pos);
        EXPECT_EQ(cursor.marker, c.marker);
    }
}

TEST(SequentialState, AFunctionOfTheNextBitAlone) {
    // Random blocks, then damage: stuffed bytes, a marker after fill bytes, a cut, a lone 0xFF at
    // the end. Each block is decoded from the state the block before left and from the same bit
    // with less fetched ahead (also with a marker not met yet): everything after it agrees, the
    // status included.
    int compared = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(AcSymbols(), rng);
        const HuffmanDecodeTable dc = Build(dcTable), ac = Build(acTable);
        const HuffmanCodes dcCodes(dcTable), acCodes(acTable);
        BitWriter w;
        int16_t encPred = 0, block[64];
        for (int b = 0; b < 30; ++b) {
            RandomBlock(block, rng);
            EncodeBlock(w, block, encPred, dcCodes, acCodes);
        }
        w.Flush();
        std::vector<uint8_t> data = w.bytes;
        const size_t at = rng() % data.size();
        switch (seed % 4) {
        case 0: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0x00, 0xFF, 0xFF, 0x00}); break;
        case 1: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xFF, 0xD4}); break;
        case 2: data.resize(at); break;
        case 3: data.push_back(0xFF); break;
        }
        EntropyCursor cursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
        int16_t pred = 0;
        for (int b = 0; b < 40; ++b) {
            SCOPED_TRACE(::testing::Message() << "block " << b);
            EntropyCursor less = FetchedLess(cursor);
            int16_t lessPred = pred, coef[64], lessCoef[64];
            const int32_t status = DecodeBlockSequential(&cursor, coef, &pred, &dc, &ac);
            const int32_t lessStatus = DecodeBlockSequential(&less, lessCoef, &lessPred, &dc, &ac);
            ASSERT_EQ(lessStatus, status);
            ASSERT_EQ(std::memcmp(lessCoef, coef, sizeof coef), 0);
            ASSERT_EQ(lessPred, pred);
            ASSERT_EQ(less.pos, cursor.pos);
            ASSERT_EQ(less.marker, cursor.marker);
            ASSERT_EQ(std::memcmp(&less.bits, &cursor.bits, sizeof less.bits), 0);
            ++compared;
            if (status != StatusOk) {
                if (cursor.marker == 0) break;
                cursor.marker = 0;
                BitReaderStateReset(&cursor.bits);
            }
        }
    }
    EXPECT_GT(compared, 600);
}

} // namespace
