// Arithmetic decoding on arbitrary bytes, conditioning and scan parameters: one kind of block
// call (sequential, DC first or refinement, AC first or refinement) over and over, as a scan
// makes them, restarting at each marker as a decoder does. Beyond not crashing or hanging: the
// registers keep the decoder's invariants after every call, the position only moves on and
// stops at a marker, a call made past the allowance of zero bytes fails at once, and the routed
// entry gives exactly what the reference gives.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "primitives/primitives.h"
#include "primitives/reference.h"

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
    int16_t coef[64] = {};
};

bool Same(const Decoding& a, const Decoding& b) {
    return std::memcmp(&a.state, &b.state, sizeof a.state) == 0 && a.pos == b.pos && a.marker == b.marker &&
           std::memcmp(a.dc, b.dc, sizeof a.dc) == 0 && std::memcmp(a.ac, b.ac, sizeof a.ac) == 0 &&
           a.pred == b.pred && a.context == b.context && std::memcmp(a.coef, b.coef, sizeof a.coef) == 0;
}

void Restart(Decoding& d) {
    std::memset(d.dc, 0, sizeof d.dc);
    std::memset(d.ac, 0, sizeof d.ac);
    d.pred = 0;
    d.context = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 6) return 0;
    const int32_t kind = input[0] % 5;
    const int32_t lower = input[1] & 15, upper = std::max<int32_t>(lower, input[1] >> 4);
    const int32_t kx = 1 + input[2] % 63;
    const int32_t ss = 1 + input[3] % 63;
    const int32_t se = ss + input[4] % (64 - ss);
    const int32_t al = input[5] % 14;
    const uint8_t* data = input + 6;
    const int32_t n = static_cast<int32_t>(size - 6 > (1u << 16) ? (1u << 16) : size - 6);
    if (n <= 0) return 0;

    Decoding ref, routed;
    for (Decoding* d : {&ref, &routed}) {
        d->cursor.data = data;
        d->cursor.size = n;
    }
    const auto decode = [&](Decoding& d, bool useRef) {
        const ArithmeticComponent c{d.dc, d.ac, &d.pred, &d.context, lower, upper, kx};
        switch (kind) {
        case 0:
            return useRef ? ref::DecodeBlockArithmetic(&d.cursor, d.coef, &c)
                          : DecodeBlockArithmetic(&d.cursor, d.coef, &c);
        case 1:
            return useRef ? ref::DecodeArithmeticDcFirst(&d.cursor, d.coef, al, &c)
                          : DecodeArithmeticDcFirst(&d.cursor, d.coef, al, &c);
        case 2:
            return useRef ? ref::DecodeArithmeticDcRefine(&d.cursor, d.coef, al)
                          : DecodeArithmeticDcRefine(&d.cursor, d.coef, al);
        case 3:
            return useRef ? ref::DecodeArithmeticAcFirst(&d.cursor, d.coef, ss, se, al, &c)
                          : DecodeArithmeticAcFirst(&d.cursor, d.coef, ss, se, al, &c);
        default:
            return useRef ? ref::DecodeArithmeticAcRefine(&d.cursor, d.coef, ss, se, al, &c)
                          : DecodeArithmeticAcRefine(&d.cursor, d.coef, ss, se, al, &c);
        }
    };

    bool restart = true;
    for (int32_t call = 0; call < 400; ++call) {
        const int32_t before = ref.pos, markerBefore = ref.marker, zerosBefore = ref.state.zeros;
        int32_t status, routedStatus;
        if (restart) {
            Restart(ref);
            Restart(routed);
            status = ref::ArithmeticDecoderStart(&ref.cursor);
            routedStatus = ArithmeticDecoderStart(&routed.cursor);
        } else {
            status = decode(ref, true);
            routedStatus = decode(routed, false);
        }
        if (status != routedStatus || !Same(ref, routed)) __builtin_trap();
        const ArithmeticDecoderState& s = ref.state;
        if (s.a < 0x8000 || s.a > 0x10000 || (s.c >> 16) >= s.a || s.ct < 0 || s.ct > 8) __builtin_trap();
        if (ref.pos < before || ref.pos > n || (markerBefore != 0 && ref.pos != before)) __builtin_trap();
        // Past the allowance of zero bytes every block call fails at once.
        if (!restart && zerosBefore > kArithmeticZeroBytes &&
            (status != StatusEndOfData || s.zeros != zerosBefore))
            __builtin_trap();
        restart = false;
        if (status != StatusOk) {
            // Go on as a decoder does after a restart marker: clear the slot, start afresh.
            if (ref.marker == 0 || ref.pos >= n) break;
            ref.marker = routed.marker = 0;
            restart = true;
        }
    }
    return 0;
}
