// Passing over end-of-block runs of arithmetic AC scans: the same registers, positions, statistics
// and blocks as the block calls one at a time, on random streams and on none at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "primitives/primitives.h"

namespace {

struct Decoding {
    EntropyCursor cursor{};
    ArithmeticDecoderState& state = cursor.arithmetic;
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    uint8_t dc[kArithmeticDcBins] = {};
    uint8_t ac[kArithmeticAcBins] = {};
    int16_t pred = 0;
    int32_t context = 0;
    std::vector<int16_t> blocks;
    std::vector<int32_t> statuses;
    int32_t visited = 0;
};

// The blocks of one scan from the data: every block by its call, or (skip) the runs that
// SkipArithmeticEndsOfBlock takes passed over, the block calls only between them. A refinement
// scan's blocks with a coefficient in the band are never offered to it, as the decoder does.
void Scan(Decoding& d, const std::vector<uint8_t>& data, int32_t count, bool refine, int32_t ss, int32_t se,
          bool skip) {
    const ArithmeticComponent c{d.dc, d.ac, &d.pred, &d.context, 0, 1, 5};
    d.cursor.data = data.data();
    d.cursor.size = static_cast<int32_t>(data.size());
    ASSERT_EQ(ArithmeticDecoderStart(&d.cursor), StatusOk);
    // The blocks before nextFull[n] from n on hold no coefficient (looked at before the scan: the
    // blocks it changes are behind it).
    std::vector<int32_t> nextFull(count + 1, count);
    for (int32_t n = count - 1; n >= 0; --n) {
        bool empty = true;
        for (int32_t i = 1; i < 64; ++i) empty = empty && d.blocks[64 * n + i] == 0;
        nextFull[n] = empty ? nextFull[n + 1] : n;
    }
    for (int32_t n = 0; n < count;) {
        int16_t* block = d.blocks.data() + 64 * n;
        if (skip && (!refine || nextFull[n] > n)) {
            const int32_t run = refine ? nextFull[n] - n : count - n;
            int32_t done = -1;
            ASSERT_EQ(SkipArithmeticEndsOfBlock(ss, &c, &d.state, run, &done), StatusOk);
            ASSERT_GE(done, 0);
            for (int32_t i = 0; i < done; ++i) d.statuses[n + i] = StatusOk;
            n += done;
            if (n == count) break;
            block = d.blocks.data() + 64 * n;
        }
        d.statuses[n] = refine ? DecodeArithmeticAcRefine(&d.cursor, block, ss, se, 0, &c)
                               : DecodeArithmeticAcFirst(&d.cursor, block, ss, se, 1, &c);
        ++d.visited;
        ++n;
    }
}

TEST(ArithmeticDecode, EndOfBlockRunsAsBlockByBlock) {
    std::mt19937 rng(7);
    constexpr int32_t kBlocks = 3000;
    int64_t visitedWithSkips = 0, visited = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // No data at all (a marker at once), a few bytes, or many, then a marker.
        std::vector<uint8_t> data(round % 3 == 0 ? 0 : 1 + rng() % (round % 3 == 1 ? 8 : 600));
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng() % 0xFF);
        data.insert(data.end(), {0xFF, 0xD0});
        const int32_t ss = 1 + static_cast<int32_t>(rng() % 8);
        const int32_t se = ss + static_cast<int32_t>(rng() % (64 - ss));
        // A first scan at al 1, then a refinement scan on what it left.
        Decoding plain, skipping;
        for (Decoding* d : {&plain, &skipping}) {
            d->blocks.assign(64 * kBlocks, 0);
            d->statuses.assign(kBlocks, 1);
        }
        for (const bool refine : {false, true}) {
            for (Decoding* d : {&plain, &skipping}) {
                std::memset(d->ac, 0, sizeof d->ac);
                d->pos = d->marker = 0;
            }
            Scan(plain, data, kBlocks, refine, ss, se, false);
            Scan(skipping, data, kBlocks, refine, ss, se, true);
            ASSERT_EQ(std::memcmp(&plain.state, &skipping.state, sizeof plain.state), 0) << refine;
            ASSERT_EQ(plain.pos, skipping.pos);
            ASSERT_EQ(plain.marker, skipping.marker);
            ASSERT_EQ(std::memcmp(plain.ac, skipping.ac, sizeof plain.ac), 0);
            ASSERT_TRUE(plain.blocks == skipping.blocks);
            ASSERT_TRUE(plain.statuses == skipping.statuses);
        }
        if (data.size() == 2) {
            visited += plain.visited;
            visitedWithSkips += skipping.visited;
        }
    }
    // Scans without data are end-of-block runs but for a few blocks.
    EXPECT_LT(visitedWithSkips * 10, visited);
}

TEST(ArithmeticDecode, EndOfBlockRunArguments) {
    uint8_t ac[kArithmeticAcBins] = {};
    const ArithmeticComponent c{nullptr, ac, nullptr, nullptr, 0, 1, 5};
    ArithmeticDecoderState state{0, 0x10000, 0, 2};
    int32_t done = -1;
    EXPECT_EQ(SkipArithmeticEndsOfBlock(0, &c, &state, 5, &done), StatusBadRange);
    EXPECT_EQ(SkipArithmeticEndsOfBlock(64, &c, &state, 5, &done), StatusBadRange);
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, nullptr, &state, 5, &done), StatusNullPointer);
    ArithmeticDecoderState unstarted{};
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, &c, &unstarted, 5, &done), StatusBadRange);
    // An estimate whose more probable decision goes on into the band passes over nothing.
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, &c, &state, 5, &done), StatusOk);
    EXPECT_EQ(done, 0);
    // End of block the more probable, Qe 0x0001 (index 13): the interval from 0x10000 down to
    // 0x8000 holds 0x8000 decisions, but no more than asked for.
    ac[0] = 0x80 | 13;
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, &c, &state, 100, &done), StatusOk);
    EXPECT_EQ(done, 100);
    EXPECT_EQ(state.a, 0x10000u - 100);
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, &c, &state, 1 << 20, &done), StatusOk);
    EXPECT_EQ(done, 0x8000 - 100);
    EXPECT_EQ(state.a, 0x8000u);
    // Past the allowance of zero bytes the block call fails instead.
    state = {0, 0x10000, 0, kArithmeticZeroBytes + 1};
    EXPECT_EQ(SkipArithmeticEndsOfBlock(1, &c, &state, 100, &done), StatusOk);
    EXPECT_EQ(done, 0);
}

} // namespace
