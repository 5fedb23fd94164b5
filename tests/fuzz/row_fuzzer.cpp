// Runs of MCUs decoded in one call against the same blocks decoded one call at a time, on
// arbitrary tables, layouts and bytes: coefficients (stale blocks after a failure included),
// predictors, position, state, marker slot, status and the failing block must all agree, and each
// reported block end must be the block's last non-zero coefficient.
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/primitives.h"
#include "primitives/reference.h"
#include "primitives/zigzag.h"
#include "tests/fuzz/fuzz_tables.h"

using fuzz::TakeTable;

namespace {

struct Decoding {
    std::vector<int16_t> coef;
    int16_t pred[4] = {};
    EntropyCursor cursor{};
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    BitReaderState& state = cursor.bits;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const uint8_t* p = input;
    size_t left = size;
    HuffmanDecodeTable dc[2], ac[2];
    if (!TakeTable(p, left, &dc[0]) || !TakeTable(p, left, &ac[0])) return 0;
    if (!TakeTable(p, left, &dc[1]) || !TakeTable(p, left, &ac[1])) return 0;
    alignas(8) static uint32_t dcLookup[2][kCodeLookupTableWords], acLookup[2][kCodeLookupTableWords];
    for (int t = 0; t < 2; ++t)
        if (ref::CodeLookupTableBuild(&dc[t], dcLookup[t]) != StatusOk ||
            ref::CodeLookupTableBuild(&ac[t], acLookup[t]) != StatusOk)
            __builtin_trap();
    if (left < 4) return 0;
    // Layout: up to four components of 1..4 blocks each; one of them may lack a table.
    const int count = 1 + p[0] % 4;
    int blocks[4], tables[4], perMcu = 0;
    for (int c = 0; c < 4; ++c) {
        blocks[c] = 1 + ((p[1] >> (2 * c)) & 3);
        tables[c] = (p[2] >> c) & 1;
        if (c < count) perMcu += blocks[c];
    }
    const int missing = (p[2] >> 4) < count ? (p[2] >> 4) : -1;
    const int mcusPerRow = 1 + p[3] % 16;
    const bool lookups = (p[3] & 16) != 0;
    p += 4;
    left -= 4;
    const int32_t n = static_cast<int32_t>(left > (1u << 16) ? (1u << 16) : left);
    const int rowBlocks = perMcu * mcusPerRow;

    Decoding expected, actual;
    for (Decoding* d : {&expected, &actual}) {
        d->cursor.data = p;
        d->cursor.size = n;
    }
    expected.coef.assign(64 * static_cast<size_t>(rowBlocks), 0);
    actual.coef.assign(64 * static_cast<size_t>(rowBlocks), 0);
    std::vector<uint8_t> ends(rowBlocks, 0);
    SequentialMcuComponent components[4];
    for (int c = 0; c < count; ++c)
        components[c] = {&dc[tables[c]],
                         c == missing ? nullptr : &ac[tables[c]],
                         &actual.pred[c],
                         blocks[c],
                         lookups ? dcLookup[tables[c]] : nullptr,
                         c == missing || !lookups ? nullptr : acLookup[tables[c]]};

    // Rows of runs whose lengths come from the data's own bytes (shares of restart intervals); a
    // failure gives up the rest of the row, a pending marker is taken for a restart.
    for (int row = 0; row < 64; ++row) {
        int m = 0;
        while (m < mcusPerRow) {
            for (Decoding* d : {&expected, &actual})
                if (d->marker != 0) {
                    d->marker = 0;
                    BitReaderStateReset(&d->state);
                    std::memset(d->pred, 0, sizeof d->pred);
                }
            const int run = 1 + (n > 0 ? p[(row * 7 + m) % n] : 0) % (mcusPerRow - m);
            const int first = m * perMcu;

            int32_t expectedStatus = StatusOk, expectedDone = 0;
            for (int mm = 0; mm < run && expectedStatus == StatusOk; ++mm)
                for (int c = 0; c < count && expectedStatus == StatusOk; ++c)
                    for (int b = 0; b < blocks[c]; ++b) {
                        expectedStatus = ref::DecodeBlockSequential(
                            &expected.cursor, &expected.coef[64 * static_cast<size_t>(first + expectedDone)],
                            &expected.pred[c], &dc[tables[c]], c == missing ? nullptr : &ac[tables[c]]);
                        if (expectedStatus != StatusOk) break;
                        ++expectedDone;
                    }

            int32_t done = -1;
            const int32_t status = DecodeMcusSequential(&actual.cursor, &actual.coef[64 * static_cast<size_t>(first)],
                                                        ends.data() + first, run, components, count, &done);
            if (status != expectedStatus || done != expectedDone || actual.coef != expected.coef ||
                std::memcmp(actual.pred, expected.pred, sizeof actual.pred) != 0 ||
                actual.pos != expected.pos || actual.marker != expected.marker ||
                std::memcmp(&actual.state, &expected.state, sizeof actual.state) != 0)
                __builtin_trap();
            for (int b = first; b < first + run * perMcu; ++b) {
                int last = 0;
                for (int i = 1; i < 64; ++i)
                    if (actual.coef[64 * static_cast<size_t>(b) + kNaturalOfZigzag[i]] != 0) last = i;
                const bool written = b - first < done || (b - first == done && status != StatusNullPointer);
                if (written ? ends[b] != last : ends[b] < last) __builtin_trap();
                if (b - first >= done) break;
            }
            if (status != StatusOk) break;
            m += run;
        }
        if (expected.pos >= n && expected.marker == 0 && row > 2) break;
    }
    return 0;
}
