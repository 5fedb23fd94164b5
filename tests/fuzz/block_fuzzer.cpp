// Sequential block decoding on arbitrary tables and bytes. Beyond not crashing, the fast window
// decoder must agree with the general steps on every block it finishes: same coefficients, same
// predictor, same next unconsumed bit and, the state being canonical, the same state.
#include <cstdint>
#include <cstring>

#include "primitives/primitives.h"
#include "primitives/reference.h"
#include "tests/fuzz/fuzz_tables.h"

using fuzz::TakeTable;

namespace {

// Entropy-coded bytes in data[0, pos) as the bit reader takes them: 0xFF 0x00 is one byte, fill
// bytes and markers none.
int64_t DataBytesBefore(const uint8_t* data, int32_t pos) {
    int64_t n = 0;
    for (int32_t i = 0; i < pos; ++i) {
        if (data[i] != 0xFF) {
            ++n;
            continue;
        }
        while (i + 1 < pos && data[i + 1] == 0xFF) ++i;
        if (i + 1 < pos && data[i + 1] == 0x00) {
            ++n;
            ++i;
        } else {
            ++i; // the marker's second byte
        }
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const uint8_t* p = input;
    size_t left = size;
    HuffmanDecodeTable dc, ac;
    if (!TakeTable(p, left, &dc) || !TakeTable(p, left, &ac)) return 0;
    const int32_t n = static_cast<int32_t>(left > (1u << 16) ? (1u << 16) : left);

    EntropyCursor cursor{p, n, 0, 0, {}, {}};
    int32_t& pos = cursor.pos;
    int32_t& marker = cursor.marker;
    int16_t pred = 0, coef[64];
    for (int block = 0; block < 200; ++block) {
        EntropyCursor fast = cursor, general = cursor;
        int16_t fastPred = pred, generalPred = pred, fastCoef[64];
        const bool fastDone = ref::DecodeBlockFast(&fast, fastCoef, &fastPred, &dc, &ac);
        const int32_t status = ref::DecodeBlockGeneral(&general, coef, &generalPred, &dc, &ac);
        if (fastDone) {
            if (status != StatusOk || std::memcmp(fastCoef, coef, sizeof coef) != 0 ||
                fastPred != generalPred)
                __builtin_trap();
            if (DataBytesBefore(p, fast.pos) * 8 - fast.bits.bitCount !=
                DataBytesBefore(p, general.pos) * 8 - general.bits.bitCount)
                __builtin_trap();
            if (fast.pos != general.pos || fast.marker != general.marker ||
                std::memcmp(&fast.bits, &general.bits, sizeof fast.bits) != 0)
                __builtin_trap();
        }
        // The routed entry gives what the general steps give, fast route or not.
        int16_t routedCoef[64];
        int16_t routedPred = pred;
        EntropyCursor routed = cursor;
        const int32_t routedStatus = DecodeBlockSequential(&routed, routedCoef, &routedPred, &dc, &ac);
        if (routedStatus != status || std::memcmp(routedCoef, coef, sizeof coef) != 0 || routedPred != generalPred ||
            routed.pos != general.pos || routed.marker != general.marker ||
            std::memcmp(&routed.bits, &general.bits, sizeof routed.bits) != 0)
            __builtin_trap();

        cursor = general;
        pred = generalPred;
        if (status != StatusOk) {
            // Go on as a decoder does after a restart marker: clear the slot, reset the reader.
            if (marker == 0 || pos >= n) break;
            marker = 0;
            BitReaderStateReset(&cursor.bits);
        }
    }
    return 0;
}
