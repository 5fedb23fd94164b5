// Progressive block decoding: argument checks, the coding models of the four decoders on
// hand-written bit strings, and the AC decoders against a plain bit-by-bit model on random
// streams, so that the 64-bit window and its refills change no result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/primitives.h"
#include "tests/support/huffman_encoder.h"
#include "tests/support/reader_state.h"

namespace {

// A table from (length, symbol) pairs in code order.
HuffmanTableSpec Table(std::initializer_list<std::pair<int, int>> codes) {
    HuffmanTableSpec t;
    for (auto [length, symbol] : codes) {
        ++t.bits[length - 1];
        t.huffval[t.count++] = static_cast<uint8_t>(symbol);
    }
    return t;
}

// Four-bit codes for the AC symbols the cases use: 0000 EOB0, 0001 EOB2, 0010 ZRL, 0011 run 0
// size 1, 0100 run 1 size 1, 0101 run 3 size 1, 0110 run 2 size 1, 0111 run 0 size 2.
const HuffmanTableSpec kAc =
    Table({{4, 0x00}, {4, 0x20}, {4, 0xF0}, {4, 0x01}, {4, 0x11}, {4, 0x31}, {4, 0x21}, {4, 0x02}});
// DC: 00 category 0, 01 category 2.
const HuffmanTableSpec kDc = Table({{2, 0x00}, {2, 0x02}});

HuffmanDecodeTable Build(const HuffmanTableSpec& t) {
    HuffmanDecodeTable spec;
    EXPECT_EQ(DecodeTableBuild(t.bits, t.huffval, &spec), StatusOk);
    return spec;
}

// Natural position of zig-zag index k.
int Nat(int k) { return kTestZigzag[k]; }

struct Stream {
    std::vector<uint8_t> data;
    EntropyCursor cursor{};
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    BitReaderState& state = cursor.bits;
    int16_t coef[64] = {};
    int16_t pred = 0;

    // bits as a string of '0' and '1', padded with ones and followed by EOI.
    explicit Stream(const char* bits) {
        BitWriter w;
        for (const char* p = bits; *p; ++p)
            if (*p == '0' || *p == '1') w.Put(*p == '1', 1);
        w.Flush();
        data = w.bytes;
        data.insert(data.end(), {0xFF, 0xD9});
    }
    Stream(const Stream&) = delete;
    // The cursor on the data as it is now (a case may replace the bytes).
    EntropyCursor* Cursor() {
        cursor.data = data.data();
        cursor.size = Size();
        return &cursor;
    }
    int32_t Size() const { return static_cast<int32_t>(data.size()); }
    int32_t DcFirst(int32_t al, const HuffmanDecodeTable* dc) {
        return DecodeDcFirst(Cursor(), coef, &pred, al, dc);
    }
    int32_t DcRefine(int32_t al) {
        return DecodeDcRefine(Cursor(), coef, al);
    }
    int32_t AcFirst(int32_t ss, int32_t se, int32_t al, const HuffmanDecodeTable* ac) {
        return DecodeAcFirst(Cursor(), coef, ss, se, al, ac);
    }
    int32_t AcRefine(int32_t ss, int32_t se, int32_t al, const HuffmanDecodeTable* ac) {
        return DecodeAcRefine(Cursor(), coef, ss, se, al, ac);
    }
    // Bits consumed so far: stuffed zero bytes and a marker met are no data.
    int64_t Consumed() const {
        int64_t bytes = pos - (marker ? 2 : 0);
        for (int32_t i = 1; i < pos; ++i) bytes -= data[i] == 0x00 && data[i - 1] == 0xFF;
        return bytes * 8 - state.bitCount;
    }
};

TEST(ProgressiveDecode, ArgumentChecks) {
    const HuffmanDecodeTable dc = Build(kDc), ac = Build(kAc);
    uint8_t data[16] = {};
    int16_t coef[64] = {}, pred = 0;
    EntropyCursor cursor{};
    struct Case {
        const char* name;
        int32_t dcFirst, dcRefine, acFirst, acRefine;
        const uint8_t* data = nullptr;
        int32_t size = 16;
        bool cursor = true;
        int16_t* coef = nullptr;
        int16_t* pred = nullptr;
        int32_t ss = 1, se = 63, al = 0;
        const HuffmanDecodeTable* dcSpec = nullptr;
        const HuffmanDecodeTable* acSpec = nullptr;
    };
    auto valid = [&](Case c) {
        c.data = data, c.coef = coef, c.pred = &pred, c.dcSpec = &dc, c.acSpec = &ac;
        return c;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, int32_t a, int32_t b, int32_t c, int32_t d, auto mutate) {
        Case k = valid({name, a, b, c, d});
        mutate(k);
        cases.push_back(k);
    };
    constexpr int32_t N = StatusNullPointer, S = StatusBadSize, R = StatusBadRange, O = StatusOk;
    add("null data before a bad size", N, N, N, N, [](Case& c) { c.data = nullptr, c.size = 0; });
    add("size 0", S, S, S, S, [](Case& c) { c.size = 0; });
    add("negative size", S, S, S, S, [](Case& c) { c.size = -1; });
    add("null cursor before a bad range", N, N, N, N, [](Case& c) { c.cursor = false, c.al = 14; });
    add("null block", N, N, N, N, [](Case& c) { c.coef = nullptr; });
    add("null predictor: only the first DC scan has one", N, O, O, O, [](Case& c) { c.pred = nullptr; });
    add("Al 13 is accepted", O, O, O, O, [](Case& c) { c.al = 13; });
    add("Al 14", R, R, R, R, [](Case& c) { c.al = 14; });
    add("Al -1", R, R, R, R, [](Case& c) { c.al = -1; });
    add("Ss 0 is no AC band", O, O, R, R, [](Case& c) { c.ss = 0; });
    add("Se below Ss", O, O, R, R, [](Case& c) { c.ss = 5, c.se = 4; });
    add("Se 64", O, O, R, R, [](Case& c) { c.se = 64; });
    add("band 63..63", O, O, O, O, [](Case& c) { c.ss = 63; });
    add("bad range before a null table", R, R, R, R,
        [](Case& c) { c.al = 14, c.dcSpec = c.acSpec = nullptr; });
    add("null table", N, O, N, N, [](Case& c) { c.dcSpec = c.acSpec = nullptr; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t expected[4] = {c.dcFirst, c.dcRefine, c.acFirst, c.acRefine};
        for (int which = 0; which < 4; ++which) {
            std::memset(data, 0, sizeof data);
            cursor = EntropyCursor{c.data, c.size, 0, 0, {}, {}};
            pred = 0;
            EntropyCursor* const cur = c.cursor ? &cursor : nullptr;
            std::memset(coef, 0x11, sizeof coef);
            int32_t result = 0;
            switch (which) {
            case 0: result = DecodeDcFirst(cur, c.coef, c.pred, c.al, c.dcSpec); break;
            case 1: result = DecodeDcRefine(cur, c.coef, c.al); break;
            case 2: result = DecodeAcFirst(cur, c.coef, c.ss, c.se, c.al, c.acSpec); break;
            case 3: result = DecodeAcRefine(cur, c.coef, c.ss, c.se, c.al, c.acSpec); break;
            }
            EXPECT_EQ(result, expected[which]) << "decoder " << which;
            if (result != StatusOk) {
                // Nothing is read or written when a check fails.
                EXPECT_EQ(cursor.pos, 0);
                EXPECT_EQ(cursor.bits.bitCount, 0);
                EXPECT_EQ(coef[0], 0x1111);
                EXPECT_EQ(coef[1], 0x1111);
            }
        }
    }
}

TEST(ProgressiveDecode, DcScans) {
    const HuffmanDecodeTable dc = Build(kDc);
    // Category 2, magnitude 00: -3, stored << 1.
    Stream s("01 00");
    s.coef[5] = 9;
    ASSERT_EQ(s.DcFirst(1, &dc), StatusOk);
    EXPECT_EQ(s.coef[0], -6);
    EXPECT_EQ(s.pred, -3);
    EXPECT_EQ(s.coef[5], 9) << "only the DC position is written";
    // Category 0 keeps the predictor and still writes it.
    Stream zero("00");
    zero.pred = 7;
    ASSERT_EQ(zero.DcFirst(2, &dc), StatusOk);
    EXPECT_EQ(zero.coef[0], 28);

    // Refinement bits 1, 0, 1: OR of bit Al into the 16-bit value.
    Stream r("1 0 1");
    r.coef[0] = -6;
    ASSERT_EQ(r.DcRefine(0), StatusOk);
    EXPECT_EQ(r.coef[0], -5);
    ASSERT_EQ(r.DcRefine(0), StatusOk);
    EXPECT_EQ(r.coef[0], -5);
    r.coef[0] = 0;
    ASSERT_EQ(r.DcRefine(13), StatusOk);
    EXPECT_EQ(r.coef[0], 1 << 13);
}

TEST(ProgressiveDecode, FirstAcScans) {
    const HuffmanDecodeTable ac = Build(kAc);
    {
        SCOPED_TRACE("EOB0 ends the block and leaves the rest of the band as it was");
        Stream s("0011 1  0000");
        for (auto& c : s.coef) c = 7;
        ASSERT_EQ(s.AcFirst(1, 63, 2, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(1)], 4) << "1 << Al";
        EXPECT_EQ(s.coef[Nat(2)], 7);
        EXPECT_EQ(s.coef[0], 7);
        EXPECT_EQ(s.state.eobRun, 0);
        EXPECT_EQ(s.Consumed(), 9);
    }
    {
        SCOPED_TRACE("EOB2 with extra bits 01: the next four blocks read nothing");
        Stream s("0001 01  0111 01");
        ASSERT_EQ(s.AcFirst(1, 63, 0, &ac), StatusOk);
        EXPECT_EQ(s.state.eobRun, 4);
        const int64_t consumed = s.Consumed();
        for (int block = 0; block < 4; ++block) {
            s.coef[Nat(3)] = 5;
            ASSERT_EQ(s.AcFirst(1, 63, 0, &ac), StatusOk);
            EXPECT_EQ(s.Consumed(), consumed);
            EXPECT_EQ(s.coef[Nat(3)], 5);
        }
        EXPECT_EQ(s.state.eobRun, 0);
        ASSERT_EQ(s.AcFirst(1, 1, 0, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(1)], -2) << "run 0 size 2, magnitude 01";
    }
    {
        SCOPED_TRACE("ZRL at the end of a band ends the block");
        Stream s("0010 0011 1");
        ASSERT_EQ(s.AcFirst(1, 16, 0, &ac), StatusOk);
        EXPECT_EQ(s.Consumed(), 4);
    }
    {
        SCOPED_TRACE("a run past the band writes outside it");
        Stream s("0101 1");
        ASSERT_EQ(s.AcFirst(1, 2, 0, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(4)], 1);
        Stream end("0101 0");
        ASSERT_EQ(end.AcFirst(61, 63, 0, &ac), StatusOk);
        EXPECT_EQ(end.coef[63], -1) << "index 64 lands on position 63";
    }
}

TEST(ProgressiveDecode, RefinementAcScans) {
    const HuffmanDecodeTable ac = Build(kAc);
    {
        SCOPED_TRACE("correction bits: 4 becomes 5, 5 stays, -4 becomes -5; zeros read nothing");
        Stream s("0000 1 1 1");
        s.coef[Nat(1)] = 4, s.coef[Nat(2)] = 5, s.coef[Nat(4)] = -4;
        ASSERT_EQ(s.AcRefine(1, 4, 0, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(1)], 5);
        EXPECT_EQ(s.coef[Nat(2)], 5);
        EXPECT_EQ(s.coef[Nat(3)], 0);
        EXPECT_EQ(s.coef[Nat(4)], -5);
        EXPECT_EQ(s.Consumed(), 7);
    }
    {
        SCOPED_TRACE("a run skips coefficients with history, reading a correction bit for each");
        // Run 1 size 1, sign 1; corrections 1 (index 1) and 0 (index 3); the new value lands on
        // index 4, the second zero-history coefficient; then EOB0.
        Stream s("0100 1  1 0  0000");
        s.coef[Nat(1)] = 8, s.coef[Nat(3)] = -8;
        ASSERT_EQ(s.AcRefine(1, 5, 2, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(1)], 12);
        EXPECT_EQ(s.coef[Nat(2)], 0);
        EXPECT_EQ(s.coef[Nat(3)], -8);
        EXPECT_EQ(s.coef[Nat(4)], 4);
        EXPECT_EQ(s.Consumed(), 11);
    }
    {
        SCOPED_TRACE("an end-of-band run corrects the band of each block it covers");
        Stream s("0001 00  1  1 0");
        s.coef[Nat(2)] = 2;
        ASSERT_EQ(s.AcRefine(1, 3, 0, &ac), StatusOk);
        EXPECT_EQ(s.state.eobRun, 3);
        EXPECT_EQ(s.coef[Nat(2)], 3);
        for (int16_t start : {-2, 6}) {
            s.coef[Nat(2)] = start;
            ASSERT_EQ(s.AcRefine(1, 3, 0, &ac), StatusOk);
        }
        EXPECT_EQ(s.coef[Nat(2)], 6);
        EXPECT_EQ(s.state.eobRun, 1);
        EXPECT_EQ(s.Consumed(), 9);
    }
    {
        SCOPED_TRACE("ZRL passes 16 zero-history coefficients and ends a band of 16");
        Stream s("0010 0011 1");
        ASSERT_EQ(s.AcRefine(1, 16, 0, &ac), StatusOk);
        EXPECT_EQ(s.Consumed(), 4);
    }
    {
        SCOPED_TRACE("a run past the band writes at index Se + 1");
        Stream s("0110 1");
        ASSERT_EQ(s.AcRefine(1, 2, 1, &ac), StatusOk);
        EXPECT_EQ(s.coef[Nat(3)], 2);
        Stream end("0110 0");
        ASSERT_EQ(end.AcRefine(62, 63, 0, &ac), StatusOk);
        EXPECT_EQ(end.coef[63], -1);
    }
}

TEST(ProgressiveDecode, EndOfDataAndMarkers) {
    const HuffmanDecodeTable ac = Build(kAc);
    // A marker cuts the band short: the block keeps what it decoded before it, the marker is
    // recorded with the position just past it, and nothing more is fetched. A first scan's block
    // that needs bits beyond the marker has met the end of its data; in refinement a pending
    // marker leaves no code.
    Stream s("0111 11  11");
    s.data = {0x7F, 0xFF, 0xD0, 0x00};
    EXPECT_EQ(s.AcFirst(1, 63, 0, &ac), StatusEndOfData);
    EXPECT_EQ(s.coef[Nat(1)], 3);
    EXPECT_EQ(s.marker, 0xD0);
    EXPECT_EQ(s.pos, 3);
    EXPECT_EQ(s.AcRefine(1, 63, 0, &ac), StatusBadCode);
    EXPECT_EQ(s.pos, 3);
    // A lone 0xFF at the end is where a first scan's data ends; refinement fails at it even when
    // the bits already pending would do.
    Stream lone("0000");
    lone.data = {0x0F, 0xFF};
    EXPECT_EQ(lone.AcFirst(1, 63, 0, &ac), StatusOk);
    EXPECT_EQ(lone.pos, 2);
    EXPECT_EQ(lone.state.bitCount, 4);
    Stream loneRefine("0000");
    loneRefine.data = {0x0F, 0xFF};
    EXPECT_EQ(loneRefine.AcRefine(1, 63, 0, &ac), StatusEndOfData);
}

// The AC coding models read bit by bit from the unstuffed bits of the data up to its first
// marker: what the decoders must give, however their window is filled.
struct Model {
    std::vector<int> bits;
    size_t next = 0;
    int eobRun = 0;
    const HuffmanCodes& codes;
    const HuffmanTableSpec& table;

    Model(const std::vector<uint8_t>& data, const HuffmanCodes& c, const HuffmanTableSpec& t)
        : codes(c), table(t) {
        for (size_t i = 0; i < data.size(); ++i) {
            const uint8_t byte = data[i];
            if (byte == 0xFF) {
                if (i + 1 >= data.size() || data[i + 1] != 0x00) break;
                ++i;
            }
            for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
        }
    }
    bool Bit(int* b) {
        if (next >= bits.size()) return false;
        *b = bits[next++];
        return true;
    }
    bool Bits(int n, int* v) {
        *v = 0;
        for (int i = 0; i < n; ++i) {
            int b;
            if (!Bit(&b)) return false;
            *v = *v << 1 | b;
        }
        return true;
    }
    bool Symbol(int* symbol) {
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            int b;
            if (!Bit(&b)) return false;
            code = code << 1 | b;
            for (int i = 0; i < table.count; ++i) {
                const int s = table.huffval[i];
                if (codes.length[s] == length && codes.code[s] == code) {
                    *symbol = s;
                    return true;
                }
            }
        }
        return false;
    }
    bool Correct(int16_t* c, int p1) {
        int b;
        if (!Bit(&b)) return false;
        if (b && (*c & p1) == 0) *c = static_cast<int16_t>(*c + (*c > 0 ? p1 : -p1));
        return true;
    }
    bool First(int16_t* coef, int ss, int se, int al) {
        if (eobRun > 0) return --eobRun, true;
        for (int k = ss; k <= se;) {
            int t, v;
            if (!Symbol(&t)) return false;
            const int r = t >> 4, s = t & 15;
            if (s) {
                k += r;
                if (!Bits(s, &v)) return false;
                if (v < (1 << (s - 1))) v += (-1 << s) + 1;
                coef[k > 63 ? 63 : kTestZigzag[k]] = static_cast<int16_t>(v * (1 << al));
                ++k;
            } else if (r == 15) {
                k += 16;
            } else {
                if (!Bits(r, &v)) return false;
                eobRun = (1 << r) + v - 1;
                break;
            }
        }
        return true;
    }
    bool Refine(int16_t* coef, int ss, int se, int al) {
        const int p1 = 1 << al;
        auto at = [&](int k) -> int16_t& { return coef[k > 63 ? 63 : kTestZigzag[k]]; };
        int k = ss;
        if (eobRun == 0) {
            for (; k <= se; ++k) {
                int t, sign = 0;
                if (!Symbol(&t)) return false;
                int r = t >> 4;
                if ((t & 15) == 0 && r < 15) {
                    int v;
                    if (!Bits(r, &v)) return false;
                    eobRun = (1 << r) + v;
                    break;
                }
                if ((t & 15) && !Bit(&sign)) return false;
                for (; k <= se; ++k) {
                    if (at(k) != 0) {
                        if (!Correct(&at(k), p1)) return false;
                    } else if (r-- == 0) {
                        break;
                    }
                }
                if (t & 15) at(k) = static_cast<int16_t>(sign ? p1 : -p1);
            }
            if (eobRun == 0) return true;
        }
        for (; k <= se; ++k)
            if (at(k) != 0 && !Correct(&at(k), p1)) return false;
        --eobRun;
        return true;
    }
};

TEST(ProgressiveDecode, AcDecodersMatchTheBitModel) {
    std::mt19937 rng(20240611);
    std::vector<int> symbols = AcSymbols();
    for (int r = 1; r < 15; ++r) symbols.push_back(r << 4);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const HuffmanTableSpec table = RandomHuffmanTable(symbols, rng);
        const HuffmanCodes codes(table);
        const HuffmanDecodeTable spec = Build(table);
        // Random bytes with stuffed pairs, sometimes ending in a marker.
        std::vector<uint8_t> data;
        const size_t length = 1 + rng() % 300;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(rng() % 40 == 0 ? 0xFF : static_cast<uint8_t>(rng() % 0xFF));
            if (data.back() == 0xFF) data.push_back(0x00);
        }
        if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9, 0x12, 0x34});
        const bool refine = iteration % 2;
        const int ss = 1 + static_cast<int>(rng() % 63);
        const int se = ss + static_cast<int>(rng() % (64 - ss));
        const int al = static_cast<int>(rng() % 4);
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration << ", band " << ss << ".." << se);

        Model model(data, codes, table);
        EntropyCursor cursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
        const BitReaderState& st = cursor.bits;
        for (int block = 0; block < 64; ++block) {
            int16_t expected[64], actual[64];
            for (auto& c : expected)
                c = refine && rng() % 3 == 0 ? static_cast<int16_t>((rng() % 2 ? 1 : -1) << al) : 0;
            std::memcpy(actual, expected, sizeof actual);
            const bool ok = refine ? model.Refine(expected, ss, se, al) : model.First(expected, ss, se, al);
            const int32_t status = refine ? DecodeAcRefine(&cursor, actual, ss, se, al, &spec)
                                          : DecodeAcFirst(&cursor, actual, ss, se, al, &spec);
            if (!ok) {
                // The model ran out of bits (or met no code): the decoder fails at that block too.
                EXPECT_LT(status, 0) << "block " << block;
                break;
            }
            ASSERT_EQ(status, StatusOk) << "block " << block;
            ASSERT_EQ(std::memcmp(expected, actual, sizeof actual), 0) << "block " << block;
            ASSERT_EQ(st.eobRun, model.eobRun) << "block " << block;
        }
    }
}

// The AC decoders over a piece of blocks in one call against the same blocks one call each, on
// random streams: the same coefficients, position, state, marker slot and status at every point
// the piece call stops, failures included. In a first scan the piece call stops after a block that
// starts an end-of-band run (and before any block while one is pending), where the blocks of the
// run are then taken one by one.
TEST(ProgressiveDecode, AcBlocksSameAsBlockByBlock) {
    std::mt19937 rng(20261224);
    std::vector<int> symbols = AcSymbols();
    for (int r = 1; r < 15; ++r) symbols.push_back(r << 4);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const HuffmanTableSpec table = RandomHuffmanTable(symbols, rng);
        const HuffmanDecodeTable spec = Build(table);
        std::vector<uint8_t> data;
        const size_t length = 1 + rng() % 400;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(rng() % 40 == 0 ? 0xFF : static_cast<uint8_t>(rng() % 0xFF));
            if (data.back() == 0xFF) data.push_back(0x00);
        }
        if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9, 0x12, 0x34});
        const int32_t size = static_cast<int32_t>(data.size());
        const bool refine = iteration % 2;
        const int ss = 1 + static_cast<int>(rng() % 63);
        const int se = ss + static_cast<int>(rng() % (64 - ss));
        const int al = static_cast<int>(rng() % 4);
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration << ", band " << ss << ".." << se);

        constexpr int kBlocks = 48;
        std::vector<int16_t> expected(64 * kBlocks), actual(64 * kBlocks);
        for (auto& c : expected)
            c = refine && rng() % 3 == 0 ? static_cast<int16_t>((rng() % 2 ? 1 : -1) << al) : 0;
        actual = expected;
        EntropyCursor a{data.data(), size, 0, 0, {}, {}}, b = a;
        const BitReaderState& stB = b.bits;
        int32_t statusA = StatusOk, statusB = StatusOk;
        int block = 0;
        while (block < kBlocks && statusB == StatusOk) {
            const int count = std::min<int>(1 + static_cast<int>(rng() % 20), kBlocks - block);
            int16_t* pointers[20];
            for (int i = 0; i < count; ++i) pointers[i] = actual.data() + 64 * (block + i);
            int32_t done = -1;
            statusB = DecodeAcBlocks(&b, pointers, count, ss, se, al, refine, &spec, &done);
            ASSERT_GE(done, 0);
            ASSERT_LE(done, count);
            // The same blocks one call each, and the failing one.
            for (int i = 0; i < done + (statusB < 0 ? 1 : 0); ++i) {
                int16_t* coef = expected.data() + 64 * (block + i);
                statusA = refine ? DecodeAcRefine(&a, coef, ss, se, al, &spec) : DecodeAcFirst(&a, coef, ss, se, al, &spec);
            }
            block += done;
            if (statusB < 0) {
                ASSERT_EQ(statusA, statusB) << "block " << block;
            } else {
                ASSERT_TRUE(done == count || (!refine && stB.eobRun > 0)) << "block " << block;
                // A run's blocks one by one on both sides.
                while (!refine && stB.eobRun > 0 && block < kBlocks) {
                    ASSERT_EQ(DecodeAcFirst(&a, expected.data() + 64 * block, ss, se, al, &spec), StatusOk);
                    ASSERT_EQ(DecodeAcFirst(&b, actual.data() + 64 * block, ss, se, al, &spec), StatusOk);
                    ++block;
                }
            }
            ASSERT_EQ(a.pos, b.pos) << "block " << block;
            ASSERT_EQ(a.marker, b.marker) << "block " << block;
            ASSERT_EQ(std::memcmp(&a.bits, &b.bits, sizeof a.bits), 0) << "block " << block;
            ASSERT_EQ(expected, actual) << "block " << block;
        }
    }
    // Argument checks: one null block is refused before anything is read.
    const HuffmanDecodeTable ac = Build(kAc);
    Stream s("0000");
    int16_t* none[2] = {s.coef, nullptr};
    int32_t done = -1;
    EXPECT_EQ(DecodeAcBlocks(s.Cursor(), none, 2, 1, 63, 0, 0, &ac, &done), StatusNullPointer);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.pos, 0);
    EXPECT_EQ(DecodeAcBlocks(s.Cursor(), none, -1, 1, 63, 0, 0, &ac, &done), StatusBadSize);
    EXPECT_EQ(DecodeAcBlocks(s.Cursor(), none, 0, 1, 63, 0, 0, &ac, &done), StatusOk);
    EXPECT_EQ(done, 0);
}

// The DC decoders over MCUs in one call against the same blocks one call each, on random streams
// that run out or meet a marker: the same coefficients, predictors, position, state, marker slot
// and status, and the failing block's place.
TEST(ProgressiveDecode, DcMcusSameAsBlockByBlock) {
    std::mt19937 rng(20261225);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const HuffmanTableSpec table = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanDecodeTable spec = Build(table);
        std::vector<uint8_t> data;
        const size_t length = 1 + rng() % 120;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(rng() % 40 == 0 ? 0xFF : static_cast<uint8_t>(rng() % 0xFF));
            if (data.back() == 0xFF) data.push_back(0x00);
        }
        if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9});
        const int32_t size = static_cast<int32_t>(data.size());
        const bool refine = iteration % 2;
        const int32_t al = static_cast<int32_t>(rng() % 4);
        // MCUs of six blocks, of which a 2x2 component and one more are in the scan.
        constexpr int32_t kGroup = 6, kMcus = 40;
        std::vector<int16_t> expected(64 * kGroup * kMcus), actual;
        for (auto& c : expected) c = static_cast<int16_t>(rng() % 5);
        actual = expected;
        int16_t predA[2] = {3, -7}, predB[2] = {3, -7};
        const ProgressiveDcBlock pattern[5] = {{0, &spec, &predB[0]},
                                               {1, &spec, &predB[0]},
                                               {2, &spec, &predB[0]},
                                               {3, &spec, &predB[0]},
                                               {5, &spec, &predB[1]}};
        EntropyCursor a{data.data(), size, 0, 0, {}, {}}, b = a;
        int32_t done = -1;
        const int32_t statusB = DecodeDcMcus(&b, actual.data(), kGroup, kMcus, pattern, 5, al, refine, &done);
        int32_t statusA = StatusOk, doneA = 0;
        for (int32_t m = 0; m < kMcus && statusA == StatusOk; ++m)
            for (int32_t p = 0; p < 5 && statusA == StatusOk; ++p) {
                int16_t* coef = expected.data() + 64 * (kGroup * m + pattern[p].offset);
                statusA = refine ? DecodeDcRefine(&a, coef, al) : DecodeDcFirst(&a, coef, &predA[p == 4 ? 1 : 0], al, &spec);
                if (statusA == StatusOk) ++doneA;
            }
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration);
        ASSERT_EQ(statusA, statusB);
        ASSERT_EQ(doneA, done);
        ASSERT_EQ(a.pos, b.pos);
        ASSERT_EQ(a.marker, b.marker);
        ASSERT_EQ(std::memcmp(&a.bits, &b.bits, sizeof a.bits), 0);
        ASSERT_EQ(std::memcmp(predA, predB, sizeof predA), 0);
        ASSERT_EQ(expected, actual);
    }
    // A block outside the MCU, or a first scan without a table, is refused before anything is read.
    Stream s("0000");
    int16_t pred = 0;
    const ProgressiveDcBlock outside[1] = {{6, nullptr, &pred}};
    int32_t done = -1;
    EXPECT_EQ(DecodeDcMcus(s.Cursor(), s.coef, 6, 1, outside, 1, 0, 1, &done), StatusBadRange);
    const ProgressiveDcBlock noTable[1] = {{0, nullptr, &pred}};
    EXPECT_EQ(DecodeDcMcus(s.Cursor(), s.coef, 1, 1, noTable, 1, 0, 0, &done), StatusNullPointer);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.pos, 0);
}

// The first scans' state after a block, by the block calls and by the run calls: blocks of two bits
// (DC category 0) or four (an end of block), and one that starts an end-of-band run, for data
// that has the bits, a marker or the end within reach, stuffed and fill bytes.
TEST(ProgressiveState, FirstScansCanonicalAfterABlock) {
    const HuffmanDecodeTable dc = Build(kDc), ac = Build(kAc);
    struct Case {
        const char* name;
        bool acScan;
        std::vector<uint8_t> data;
        int blocks;
        int32_t status; // of the last block
        int32_t bitCount;
        uint64_t accumulator;
        int32_t pos;
        int32_t marker;
        int32_t eobRun;
    };
    const std::vector<uint8_t> plain{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x00, 0x00};
    const Case cases[] = {
        {"DC: 6 bits of a byte, then 3 whole bytes", false, plain, 1, StatusOk, 30, 0x123456, 4, 0, 0},
        {"DC: on a byte boundary, 4 whole bytes", false, plain, 4, StatusOk, 32, 0x12345678, 5, 0, 0},
        {"AC: 4 bits of a byte, then 3 whole bytes", true, plain, 1, StatusOk, 28, 0x123456, 4, 0, 0},
        {"AC: on a byte boundary", true, plain, 2, StatusOk, 32, 0x12345678, 5, 0, 0},
        {"AC: an end-of-band run of 4 and its state", true, {0x17, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, 1,
         StatusOk, 26, 0x3123456, 4, 0, 4},
        {"DC: a stuffed 0xFF among them", false, {0x00, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, 1,
         StatusOk, 30, 0xFF1234, 5, 0, 0},
        {"DC: a marker within reach", false, {0x00, 0x12, 0xFF, 0xD0, 0x34}, 1, StatusOk, 14, 0x12, 4, 0xD0, 0},
        {"AC: fill bytes before the marker", true, {0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xD3, 0x34}, 1, StatusOk, 12,
         0x012, 6, 0xD3, 0},
        {"DC: a lone 0xFF at the end is the end", false, {0x00, 0x12, 0xFF}, 1, StatusOk, 14, 0x12, 3, 0, 0},
        {"AC: fill bytes at the end", true, {0x00, 0x00, 0xFF, 0xFF}, 4, StatusOk, 0, 0, 4, 0, 0},
        {"DC: a bit beyond the end", false, {0x00, 0x00, 0xFF}, 9, StatusEndOfData, 0, 0, 3, 0, 0},
        {"AC: a bit beyond a marker", true, {0x00, 0xFF, 0xD0, 0x00}, 3, StatusEndOfData, 0, 0, 3, 0xD0, 0},
    };
    for (const Case& c : cases) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (run ? ", run call" : ", block calls"));
            EntropyCursor cursor{c.data.data(), static_cast<int32_t>(c.data.size()), 0, 0, {}, {}};
            std::vector<int16_t> coef(64 * c.blocks);
            int16_t pred = 0;
            int32_t status = StatusOk;
            if (run) {
                int32_t done = -1;
                if (c.acScan) {
                    std::vector<int16_t*> blocks;
                    for (int b = 0; b < c.blocks; ++b) blocks.push_back(coef.data() + 64 * b);
                    status = DecodeAcBlocks(&cursor, blocks.data(), c.blocks, 1, 63, 0, 0, &ac, &done);
                } else {
                    const ProgressiveDcBlock pattern[1] = {{0, &dc, &pred}};
                    status = DecodeDcMcus(&cursor, coef.data(), 1, c.blocks, pattern, 1, 0, 0, &done);
                }
                EXPECT_EQ(done, c.blocks - (c.status == StatusOk ? 0 : 1));
            } else {
                for (int b = 0; b < c.blocks; ++b) {
                    int16_t* block = coef.data() + 64 * b;
                    status = c.acScan ? DecodeAcFirst(&cursor, block, 1, 63, 0, &ac)
                                      : DecodeDcFirst(&cursor, block, &pred, 0, &dc);
                    if (b + 1 < c.blocks) {
                        ASSERT_EQ(status, StatusOk) << "block " << b;
                    }
                }
            }
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(cursor.bits.bitCount, c.bitCount);
            EXPECT_EQ(cursor.bits.accumulator, c.accumulator);
            EXPECT_EQ(cursor.pos, c.pos);
            EXPECT_EQ(cursor.marker, c.marker);
            EXPECT_EQ(cursor.bits.eobRun, c.eobRun);
        }
    }
}

// Random first-scan streams with damage (stuffed bytes, a marker after fill bytes, a cut, a lone
// 0xFF at the end): each block is decoded by a run call from the state the block before left and
// by the block call from the same bit with less fetched ahead (also with a marker not met yet).
// Everything after it agrees, the status included.
TEST(ProgressiveState, FirstScansAFunctionOfTheNextBitAlone) {
    int compared = 0;
    std::vector<int> acSymbols = AcSymbols();
    for (int r = 1; r < 15; ++r) acSymbols.push_back(r << 4);
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const bool acScan = seed % 2;
        const HuffmanDecodeTable spec = Build(RandomHuffmanTable(acScan ? acSymbols : DcSymbols(), rng));
        std::vector<uint8_t> data;
        const size_t length = 16 + rng() % 300;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(rng() % 40 == 0 ? 0xFF : static_cast<uint8_t>(rng() % 0xFF));
            if (data.back() == 0xFF) data.push_back(0x00);
        }
        const size_t at = rng() % data.size();
        switch (seed / 2 % 4) {
        case 0: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0x00, 0xFF, 0xFF, 0x00}); break;
        case 1: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xFF, 0xD4}); break;
        case 2: data.resize(at + 1); break;
        case 3: data.push_back(0xFF); break;
        }
        const int ss = 1 + static_cast<int>(rng() % 63);
        const int se = ss + static_cast<int>(rng() % (64 - ss));
        const int al = static_cast<int>(rng() % 4);
        EntropyCursor cursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
        int16_t pred = 0;
        for (int b = 0; b < 200; ++b) {
            SCOPED_TRACE(::testing::Message() << "block " << b);
            if (cursor.bits.eobRun > 0) {
                // A block of an end-of-band run reads nothing and leaves the state as it was.
                const EntropyCursor before = cursor;
                int16_t coef[64] = {};
                ASSERT_EQ(DecodeAcFirst(&cursor, coef, ss, se, al, &spec), StatusOk);
                ASSERT_EQ(cursor.pos, before.pos);
                ASSERT_EQ(cursor.bits.eobRun, before.bits.eobRun - 1);
                continue;
            }
            EntropyCursor less = FetchedLess(cursor);
            int16_t lessPred = pred, coef[64] = {}, lessCoef[64] = {};
            int16_t* block = coef;
            int32_t status, done = -1;
            if (acScan) {
                status = DecodeAcBlocks(&cursor, &block, 1, ss, se, al, 0, &spec, &done);
            } else {
                const ProgressiveDcBlock pattern[1] = {{0, &spec, &pred}};
                status = DecodeDcMcus(&cursor, coef, 1, 1, pattern, 1, al, 0, &done);
            }
            const int32_t lessStatus = acScan ? DecodeAcFirst(&less, lessCoef, ss, se, al, &spec)
                                              : DecodeDcFirst(&less, lessCoef, &lessPred, al, &spec);
            ASSERT_EQ(lessStatus, status);
            ASSERT_EQ(std::memcmp(lessCoef, coef, sizeof coef), 0);
            ASSERT_EQ(lessPred, pred);
            ASSERT_EQ(less.pos, cursor.pos);
            ASSERT_EQ(less.marker, cursor.marker);
            ASSERT_EQ(std::memcmp(&less.bits, &cursor.bits, sizeof less.bits), 0);
            ++compared;
            // After no code the blocks go on from the bit after it; at a marker from the next byte.
            if (status == StatusEndOfData && cursor.marker == 0) break;
            if (status != StatusOk && cursor.marker != 0) {
                cursor.marker = 0;
                BitReaderStateReset(&cursor.bits);
            }
        }
    }
    EXPECT_GT(compared, 2000);
}

} // namespace
