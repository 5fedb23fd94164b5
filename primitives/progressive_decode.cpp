// Progressive Huffman decoding of one 8x8 block: the first DC scan, DC refinement, the first scan
// of an AC band and AC refinement. The block stays where the decoder keeps it from scan to scan;
// each call reads and writes only the positions its scan covers.
//
// The first scans (DC and AC) leave the sequential decoders' canonical state after every block
// (see primitives.h), so that their runs (DecodeDcMcus, DecodeAcBlocks) can keep one 64-bit
// window from block to block as the sequential row decoder does: refilled with eight bytes as one
// word whenever fewer than 32 bits are pending (every step of a block then finds its bits there),
// its bits handed back to the state record only where the run stops. A block whose bits the
// window cannot have (the data's end or a marker within reach) or that holds no code goes to the
// general steps, which decide it from the block's start.
//
// DC refinement takes the 32-bit form of the bit reader. AC refinement decodes a whole band in
// one call from its own 64-bit window: while no marker is pending and at least 8 bytes remain, a
// refill takes 8 bytes at once when none of them is 0xFF; otherwise, and near the end of the data
// or once a marker is pending, bytes come one at a time through the reader's byte fetch.
#include <bit>

#include "primitives/bit_reader.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/nonzero_mask.h"
#endif
#include "primitives/zigzag.h"

namespace {

constexpr int32_t kMaxAl = 13;

inline int16_t Low16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// The shared 64-bit window with the caller's stream arguments.
struct Window : BitWindow {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
    int32_t* marker;

    Window(const uint8_t* d, int32_t n, const int32_t* p, int32_t* m, const BitReaderState* st)
        : data(d), size(n), pos(*p), marker(m) {
        count = st->bitCount;
        // A state from another kind of scan, or a damaged one, holds no usable bits.
        if (count < 0 || count > 64) count = 0;
        if (count > 0) bits = st->accumulator << (64 - count);
    }

    void Store(int32_t* p, BitReaderState* st) const {
        *p = pos;
        st->bitCount = count;
        st->accumulator = count > 0 ? bits >> (64 - count) : 0;
    }

    // Makes at least `need` (0..16) bits pending: eight whole bytes at once while no marker is
    // pending and none of them is 0xFF, else the byte fetch.
    int32_t Refill(int need) {
        if (*marker == 0 && size - pos >= 8 && NoFFIn8(data + pos)) {
            FillWhole(data, &pos);
            return StatusOk;
        }
        return FetchBytes(data, size, &pos, marker, count, need,
                          [this](uint32_t byte) { bits |= uint64_t{byte} << (56 - count); });
    }

    uint32_t Take(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }

    int32_t Bits(int n, uint32_t* value) {
        if (count < n) {
            const int32_t status = Refill(n);
            if (status != StatusOk) return status;
        }
        *value = Take(n);
        return StatusOk;
    }

    // An 8-bit lookahead, then one length at a time; from length 1 when fewer than 8 bits can be
    // had.
    int32_t Symbol(const HuffmanDecodeTable* spec, uint32_t* symbol) {
        if (count < 8) {
            const int32_t status = Refill(0);
            if (status != StatusOk) return status;
        }
        return SymbolAfterRefill(spec, symbol);
    }

    // Symbol from the point where its refill is done.
    int32_t SymbolAfterRefill(const HuffmanDecodeTable* spec, uint32_t* symbol) {
        int length;
        if (count >= 8) {
            const uint32_t entry = spec->lookup[Peek(8)];
            if (entry >> 16) {
                Take(static_cast<int>(entry >> 16));
                *symbol = entry & 0xFFFF;
                return StatusOk;
            }
            length = 9;
        } else {
            length = 1;
        }
        uint32_t code;
        int32_t status = Bits(length, &code);
        if (status != StatusOk) return status;
        while (true) {
            if (WithinMaxcode(spec, length, code)) {
                *symbol = SymbolOf(spec, length, code);
                return StatusOk;
            }
            uint32_t bit;
            status = Bits(1, &bit);
            if (status != StatusOk) return status;
            code = (code << 1) | bit;
            if (++length > 16) break;
        }
        *symbol = 0;
        return StatusBadCode;
    }

    int32_t Extend(int s, int32_t* value) {
        uint32_t raw;
        const int32_t status = Bits(s, &raw);
        if (status != StatusOk) return status;
        *value = ExtendMagnitude(static_cast<int32_t>(raw), s);
        return StatusOk;
    }
};

inline int32_t CheckAcArgs(const EntropyCursor* cursor, const int16_t* coef, int32_t ss, int32_t se, int32_t al,
                           const HuffmanDecodeTable* acSpec) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size < 1) return StatusBadSize;
    if (!coef) return StatusNullPointer;
    if (ss < 1 || ss > 63 || se < ss || se > 63 || al < 0 || al > kMaxAl) return StatusBadRange;
    if (!acSpec) return StatusNullPointer;
    return StatusOk;
}

// The zig-zag bits of each byte of a natural-order mask: of[q][v] has bit k set for each zig-zag
// position k whose natural position is 8 q + b with bit b of v set.
constexpr struct ZigzagBits {
    uint64_t of[8][256];
    constexpr ZigzagBits() : of() {
        for (int k = 0; k < 64; ++k) {
            const int n = kNaturalOfZigzag[k];
            for (int v = 0; v < 256; ++v)
                if (v >> (n % 8) & 1) of[n / 8][v] |= uint64_t{1} << k;
        }
    }
} kZigzagBits;

// Bit k: whether the coefficient at zig-zag position k is not zero. Without a branch: a loop that
// tests the positions one by one mispredicts at every other non-zero one.
inline uint64_t HistoryMask(const int16_t* coef) {
#if MJPGDEC_X86_VARIANTS
    const uint64_t natural = sse2::NonzeroMask(coef);
#else
    uint64_t natural = 0;
    for (int n = 0; n < 64; ++n) natural |= uint64_t{coef[n] != 0} << n;
#endif
    uint64_t zigzag = 0;
    for (int q = 0; q < 8; ++q) zigzag |= kZigzagBits.of[q][(natural >> (8 * q)) & 255];
    return zigzag;
}

// The first scans' steps in the window of a run: a code and its magnitude bits (or an end-of-band
// run's bits) take at most 31, so a step that finds 32 pending asks no more.
constexpr int kStepBits = 32;
// Why a block was left to the general steps: no code matches (the general steps give the
// failure), or the data's end or a marker comes within kStepBits.
constexpr int kBlockFallsBack = -1;
constexpr int kBlockAtEnd = -2;

inline RowWindow LoadRowWindow(const EntropyCursor* cursor) {
    RowWindow w;
    w.count = cursor->bits.bitCount;
    // A state from another kind of scan, or a damaged one, holds no usable bits.
    if (w.count < 0 || w.count > 64) w.count = 0;
    w.bits = w.count > 0 ? cursor->bits.accumulator << (64 - w.count) : 0;
    w.p = cursor->data + cursor->pos;
    return w;
}

// The window's fields as locals for one block of a run, with its refill and symbol steps.
struct RunSteps {
    uint64_t bits;
    int count;
    const uint8_t* p;
    const uint8_t* dataEnd;

    MJPGDEC_ALWAYS_INLINE RunSteps(const RowWindow& w, const uint8_t* end)
        : bits(w.bits), count(w.count), p(w.p), dataEnd(end) {}
    MJPGDEC_ALWAYS_INLINE void StoreTo(RowWindow* w) const {
        w->bits = bits;
        w->count = count;
        w->p = p;
    }
    // kStepBits or more pending before a step; false when they cannot be had.
    MJPGDEC_ALWAYS_INLINE bool Ready() {
        if (count >= kStepBits) [[likely]]
            return true;
        if (dataEnd - p >= 8) [[likely]] {
            const uint64_t word = LoadBigEndian64(p);
            if (NoFF(word)) [[likely]] {
                p += AppendWholeBytes(bits, count, word);
                return true;
            }
        }
        const RowWindow r = RefillRowWindow({bits, count, p}, dataEnd);
        bits = r.bits;
        count = r.count;
        p = r.p;
        return count >= kStepBits;
    }
    // A symbol by the 8-bit lookahead or the length scan; false: no code.
    MJPGDEC_ALWAYS_INLINE bool Symbol(const HuffmanDecodeTable* spec, uint32_t* out) {
        uint32_t entry = spec->lookup[bits >> 56];
        if (!(entry >> 16)) [[unlikely]] {
            entry = LongCode(spec, bits);
            if (entry == 0) return false;
        }
        const int length = static_cast<int>(entry >> 16);
        bits <<= length;
        count -= length;
        *out = entry & 0xFFFF;
        return true;
    }
    // n of 1..15 bits.
    MJPGDEC_ALWAYS_INLINE uint32_t Take(int n) {
        const uint32_t v = static_cast<uint32_t>(bits >> (64 - n));
        bits <<= n;
        count -= n;
        return v;
    }
};

// The first scan of an AC band for one block, outside an end-of-band run, through the window of a
// run: what the general steps give for it whenever its bits are there. 0, or kBlockFallsBack /
// kBlockAtEnd with the window and eobRun untouched (coefficients may have been written; the
// general steps write them again from the block's start).
MJPGDEC_ALWAYS_INLINE int AcFirstWindowBlock(RowWindow* w, const uint8_t* dataEnd, int16_t* coef, int32_t ss,
                                             int32_t se, int32_t al, const HuffmanDecodeTable* acSpec,
                                             int32_t* eobRun) {
    RunSteps st(*w, dataEnd);
    intptr_t k = ss;
    while (k <= se) {
        if (!st.Ready()) [[unlikely]]
            return kBlockAtEnd;
        uint32_t t;
        if (!st.Symbol(acSpec, &t)) [[unlikely]]
            return kBlockFallsBack;
        const int r = static_cast<int>((t >> 4) & 15);
        const int s = static_cast<int>(t & 15);
        if (s != 0) [[likely]] {
            // A run past the band (a damaged block) still lands, at most on position 63.
            k += r;
            const int32_t v = ExtendMagnitude(static_cast<int32_t>(st.Take(s)), s);
            coef[kZigzagToNatural[k]] = Low16(static_cast<int32_t>(static_cast<uint32_t>(v) << al));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            const uint32_t extra = r > 0 ? st.Take(r) : 0;
            *eobRun = static_cast<int32_t>((1u << r) + extra - 1);
            break;
        }
    }
    st.StoreTo(w);
    return 0;
}

// The raw value of the next n (0..14) bits, under the sequential fetch rules.
inline int32_t ReceiveBits(const BitStream& bs, int n, uint32_t* value) {
    BitReaderState* st = bs.state;
    if (st->bitCount < n) {
        const int32_t status = FillBits<true>(bs, n);
        if (status != StatusOk) return status;
    }
    *value = n > 0 ? TakeBits(st, n) : 0;
    return StatusOk;
}

// A state from another kind of scan, or a damaged one, holds no usable bits.
inline void SanitiseState(BitReaderState* st) {
    if (st->bitCount < 0 || st->bitCount > 64) {
        st->bitCount = 0;
        st->accumulator = 0;
    }
}

// The general steps of a first scan's block: `decode` with the sequential fetch rules on the
// cursor's 32-bit form, then the canonical state of the next bit, failed or not.
template <typename Decode> inline int32_t CanonicalBlock(EntropyCursor* cursor, Decode decode) {
    SanitiseState(&cursor->bits);
    const bool markerWasPending = cursor->marker != 0;
    const int32_t status = decode(StreamOf(cursor));
    const BitReaderState& st = cursor->bits;
    StoreSequentialState(cursor, st.bitCount > 0 ? st.accumulator << (64 - st.bitCount) : 0, st.bitCount,
                         cursor->pos, markerWasPending);
    return status;
}

// The first scan of an AC band for one block, outside an end-of-band run, by the general steps.
MJPGDEC_NOINLINE int32_t AcFirstGeneral(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se,
                                        int32_t al, const HuffmanDecodeTable* acSpec) {
    int32_t* const eobRun = &cursor->bits.eobRun;
    return CanonicalBlock(cursor, [&](const BitStream& bs) -> int32_t {
        int k = ss;
        while (k <= se) {
            uint32_t t;
            int32_t status = DecodeSymbol<true>(bs, acSpec, &t);
            if (status != StatusOk) return status;
            const int r = static_cast<int>((t >> 4) & 15);
            const int s = static_cast<int>(t & 15);
            if (s != 0) {
                k += r;
                int32_t v;
                status = ReceiveExtend<true>(bs, s, &v);
                if (status != StatusOk) return status;
                coef[kZigzagToNatural[k]] = Low16(static_cast<int32_t>(static_cast<uint32_t>(v) << al));
                ++k;
            } else if (r == 15) {
                k += 16;
            } else {
                uint32_t extra;
                status = ReceiveBits(bs, r, &extra);
                if (status != StatusOk) return status;
                *eobRun = static_cast<int32_t>((1u << r) + extra - 1);
                break;
            }
        }
        return StatusOk;
    });
}

// The window's rare steps, out of line so that the block decoders below keep the window's
// fields in registers: the byte fetch (a marker pending or due, a 0xFF among the next 8 bytes,
// or fewer than 8 left) and a code longer than the 8-bit lookahead.
MJPGDEC_NOINLINE int32_t FetchIntoWindow(Window* w, int need) {
    return FetchBytes(w->data, w->size, &w->pos, w->marker, w->count, need,
                      [w](uint32_t byte) { w->bits |= uint64_t{byte} << (56 - w->count); });
}

MJPGDEC_NOINLINE int32_t LongSymbol(Window* w, const HuffmanDecodeTable* spec, uint32_t* symbol) {
    return w->SymbolAfterRefill(spec, symbol);
}

// AC refinement of one block from the window. Its fields are locals here, written back for the
// out-of-line steps and at the end; each step is the window's own (the same refills at the same
// points).
inline int32_t AcRefineBlock(Window& w, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                             const HuffmanDecodeTable* acSpec, BitReaderState* state) {
    const int32_t p1 = 1 << al;
    int32_t status = StatusOk;
    uint64_t bits = w.bits;
    int count = w.count;
    int32_t pos = w.pos;
    const auto store = [&] {
        w.bits = bits;
        w.count = count;
        w.pos = pos;
    };
    const auto load = [&] {
        bits = w.bits;
        count = w.count;
        pos = w.pos;
    };
    // Window::Refill.
    const auto refill = [&](int need) -> int32_t {
        if (*w.marker == 0 && w.size - pos >= 8) {
            const uint64_t word = LoadBigEndian64(w.data + pos);
            if (NoFF(word)) [[likely]] {
                // A refill runs with fewer than 16 bits pending.
                pos += AppendWholeBytes(bits, count, word);
                return StatusOk;
            }
        }
        store();
        const int32_t fetched = FetchIntoWindow(&w, need);
        load();
        return fetched;
    };
    // Window::Bits for n of 0 to 16.
    const auto take = [&](int n, uint32_t* value) -> int32_t {
        if (count < n) {
            const int32_t fetched = refill(n);
            if (fetched != StatusOk) return fetched;
        }
        *value = n == 0 ? 0 : static_cast<uint32_t>(bits >> (64 - n));
        if (n > 0) {
            bits <<= n;
            count -= n;
        }
        return StatusOk;
    };
    // Window::Symbol.
    const auto symbol = [&](uint32_t* t) -> int32_t {
        if (count < 8) {
            const int32_t fetched = refill(0);
            if (fetched != StatusOk) return fetched;
        }
        if (count >= 8) {
            const uint32_t entry = acSpec->lookup[bits >> 56];
            if (entry >> 16) [[likely]] {
                const int length = static_cast<int>(entry >> 16);
                bits <<= length;
                count -= length;
                *t = entry & 0xFFFF;
                return StatusOk;
            }
        }
        store();
        const int32_t found = LongSymbol(&w, acSpec, t);
        load();
        return found;
    };

    // The band's zig-zag positions as bits, and those whose coefficient has a nonzero history.
    // The scan moves forward only, so the coefficients it places later never come up again.
    const uint64_t band = (~uint64_t{0} >> (63 - se)) & (~uint64_t{0} << ss);
    const uint64_t history = HistoryMask(coef) & band;

    // One correction bit for each coefficient of `positions`, in zig-zag order: a 1 moves it away
    // from zero by 1 << al unless that bit is already set. The bits are taken as reading them one
    // at a time takes them, refills included, but as many at once as are pending.
    const auto correct = [&](uint64_t positions) -> int32_t {
        while (positions != 0) {
            if (count < 1) {
                const int32_t fetched = refill(1);
                if (fetched != StatusOk) return fetched;
            }
            // The pending bits (up to 32), first at the top, are taken one per coefficient until
            // either runs out.
            const int pending = count < 32 ? count : 32;
            int used = 0;
            do {
                int16_t* c = &coef[kZigzagToNatural[std::countr_zero(positions)]];
                positions &= positions - 1;
                const int32_t v = *c;
                // Without branches, as the bits come either way: -1 applies the step, and the
                // step takes the coefficient's sign (it is not zero).
                const int32_t apply = -static_cast<int32_t>((bits >> 63) & ((v & p1) == 0));
                bits <<= 1;
                ++used;
                const int32_t sign = v >> 31;
                *c = Low16(v + (((p1 ^ sign) - sign) & apply));
            } while (positions != 0 && used < pending);
            // At least one bit was used, and at most 32.
            count -= used;
        }
        return StatusOk;
    };

    if (state->eobRun > 0) {
        status = correct(history & band);
        if (status == StatusOk) --state->eobRun;
        store();
        return status;
    }

    int k = ss;
    while (k <= se) {
        uint32_t t;
        status = symbol(&t);
        if (status != StatusOk) break;
        const int r = static_cast<int>((t >> 4) & 15);
        const int s = static_cast<int>(t & 15);
        int32_t newValue = 0;
        if (s != 0) {
            // The sign of the new coefficient comes before the correction bits of the run.
            uint32_t bit;
            status = take(1, &bit);
            if (status != StatusOk) break;
            newValue = bit ? p1 : -p1;
        } else if (r != 15) {
            uint32_t extra;
            status = take(r, &extra);
            if (status != StatusOk) break;
            state->eobRun = static_cast<int32_t>((1u << r) + extra);
            status = correct(history & band & (~uint64_t{0} << k));
            if (status == StatusOk) --state->eobRun;
            break;
        }
        // Pass r zero-history coefficients (16 for ZRL), correcting the others on the way: the
        // new coefficient's place is the zero-history position after them, or, when the band runs
        // out first, se + 1 (position 63 beyond index 63).
        uint64_t zeros = ~history & band & (~uint64_t{0} << k);
        // Runs of 0 to 3 are nine in ten: their steps are taken without branches, as a loop
        // whose trip count follows the run mispredicts about every other symbol (and conditional
        // expressions became branches): the candidates are formed and one is picked by index.
        {
            uint64_t candidates[4];
            candidates[0] = zeros;
            for (int i = 1; i < 4; ++i) candidates[i] = candidates[i - 1] & (candidates[i - 1] - 1);
            zeros = candidates[r < 3 ? r : 3];
        }
        if (r > 3) [[unlikely]]
            for (int i = 3; i < r; ++i) zeros &= zeros - 1;
        const int target = zeros != 0 ? std::countr_zero(zeros) : se + 1;
        const uint64_t passed = target >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} << target);
        status = correct(history & band & (~uint64_t{0} << k) & passed);
        if (status != StatusOk) break;
        k = target;
        if (newValue != 0) coef[kZigzagToNatural[k]] = Low16(newValue);
        ++k;
    }
    store();
    return status;
}

// The first DC scan of one block by the general steps.
MJPGDEC_NOINLINE int32_t DcFirstGeneral(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, int32_t al,
                                        const HuffmanDecodeTable* dcSpec) {
    return CanonicalBlock(cursor, [&](const BitStream& bs) -> int32_t {
        const int32_t status = DecodeDcDifference<true>(bs, dcSpec, dcPred);
        if (status != StatusOk) return status;
        coef[0] = Low16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(*dcPred)) << al));
        return StatusOk;
    });
}

// The first DC scan of one block through the window of a run, as AcFirstWindowBlock (the
// predictor untouched when it leaves the block to the general steps).
MJPGDEC_ALWAYS_INLINE int DcFirstWindowBlock(RowWindow* w, const uint8_t* dataEnd, int16_t* coef,
                                             int16_t* dcPred, int32_t al, const HuffmanDecodeTable* dcSpec) {
    RunSteps st(*w, dataEnd);
    if (!st.Ready()) [[unlikely]]
        return kBlockAtEnd;
    uint32_t t;
    if (!st.Symbol(dcSpec, &t)) [[unlikely]]
        return kBlockFallsBack;
    const int s = static_cast<int>(t & 15);
    const uint32_t raw = s > 0 ? st.Take(s) : 0;
    const int32_t diff = s > 0 ? ExtendMagnitude(static_cast<int32_t>(raw), s) : 0;
    const int16_t pred = Low16(*dcPred + diff);
    *dcPred = pred;
    coef[0] = Low16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(pred)) << al));
    st.StoreTo(w);
    return 0;
}

// DC refinement of one block: one bit.
inline int32_t DcRefineBlock(const BitStream& bs, int16_t* coef, int32_t al) {
    BitReaderState* state = bs.state;
    if (state->bitCount < 1) {
        const int32_t status = FillBits(bs, 1);
        if (status != StatusOk) return status;
    }
    // Without a branch: the bit is as likely 0 as 1.
    coef[0] = static_cast<int16_t>(coef[0] | static_cast<int32_t>(TakeBits(state, 1) << al));
    return StatusOk;
}

} // namespace

namespace ref {

int32_t DecodeDcFirst(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, int32_t al,
                      const HuffmanDecodeTable* dcSpec) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    if (!coef || !dcPred) return StatusNullPointer;
    if (al < 0 || al > kMaxAl) return StatusBadRange;
    if (!dcSpec) return StatusNullPointer;
    return DcFirstGeneral(cursor, coef, dcPred, al, dcSpec);
}

int32_t DecodeDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    if (!coef) return StatusNullPointer;
    if (al < 0 || al > kMaxAl) return StatusBadRange;
    return DcRefineBlock(StreamOf(cursor), coef, al);
}

int32_t DecodeDcMcus(EntropyCursor* cursor, int16_t* groups, int32_t groupBlocks, int32_t mcuCount,
                     const ProgressiveDcBlock* pattern, int32_t patternCount, int32_t al, int32_t refine,
                     int32_t* blocksDone) {
    if (!blocksDone) return StatusNullPointer;
    *blocksDone = 0;
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    if (!groups || !pattern) return StatusNullPointer;
    if (al < 0 || al > kMaxAl) return StatusBadRange;
    if (mcuCount < 0 || patternCount < 0 || groupBlocks < 0) return StatusBadSize;
    for (int32_t p = 0; p < patternCount; ++p) {
        if (pattern[p].offset < 0 || pattern[p].offset >= groupBlocks) return StatusBadRange;
        if (!refine && (!pattern[p].dcSpec || !pattern[p].dcPred)) return StatusNullPointer;
    }
    int32_t done = 0;
    int32_t status = StatusOk;
    if (refine) {
        const BitStream bs = StreamOf(cursor);
        for (int32_t m = 0; m < mcuCount && status == StatusOk; ++m) {
            int16_t* group = groups + static_cast<int64_t>(m) * groupBlocks * 64;
            for (int32_t p = 0; p < patternCount; ++p) {
                status = DcRefineBlock(bs, group + static_cast<int64_t>(pattern[p].offset) * 64, al);
                if (status != StatusOk) break;
                ++done;
            }
        }
        *blocksDone = done;
        return status;
    }
    // The state record is written only where the run leaves the window (a block for the general
    // steps, the end). moved: the window has decoded blocks since the record last said where the
    // reader stands; atEnd: the data's end or a marker is within a step's bits, so the general
    // steps decode the rest.
    SanitiseState(&cursor->bits);
    RowWindow w = LoadRowWindow(cursor);
    const uint8_t* const dataEnd = cursor->data + cursor->size;
    bool moved = false;
    bool atEnd = false;
    for (int32_t m = 0; m < mcuCount && status == StatusOk; ++m) {
        int16_t* group = groups + static_cast<int64_t>(m) * groupBlocks * 64;
        for (int32_t p = 0; p < patternCount; ++p) {
            int16_t* coef = group + static_cast<int64_t>(pattern[p].offset) * 64;
            if (!atEnd && cursor->marker == 0) [[likely]] {
                const int why =
                    DcFirstWindowBlock(&w, dataEnd, coef, pattern[p].dcPred, al, pattern[p].dcSpec);
                if (why == 0) [[likely]] {
                    moved = true;
                    ++done;
                    continue;
                }
                if (why == kBlockAtEnd) atEnd = true;
            }
            if (moved)
                StoreSequentialState(cursor, w.bits, w.count, static_cast<int32_t>(w.p - cursor->data),
                                     false);
            moved = false;
            status = DcFirstGeneral(cursor, coef, pattern[p].dcPred, al, pattern[p].dcSpec);
            w = LoadRowWindow(cursor);
            if (status != StatusOk) break;
            ++done;
        }
    }
    if (moved) StoreSequentialState(cursor, w.bits, w.count, static_cast<int32_t>(w.p - cursor->data), false);
    *blocksDone = done;
    return status;
}

int32_t DecodeAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                      const HuffmanDecodeTable* acSpec) {
    const int32_t check = CheckAcArgs(cursor, coef, ss, se, al, acSpec);
    if (check != StatusOk) return check;
    BitReaderState* const state = &cursor->bits;
    // Inside an end-of-band run the block has nothing more in this band.
    if (state->eobRun > 0) {
        --state->eobRun;
        return StatusOk;
    }
    return AcFirstGeneral(cursor, coef, ss, se, al, acSpec);
}

int32_t DecodeAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                       const HuffmanDecodeTable* acSpec) {
    const int32_t check = CheckAcArgs(cursor, coef, ss, se, al, acSpec);
    if (check != StatusOk) return check;
    int32_t* const pos = &cursor->pos;
    BitReaderState* const state = &cursor->bits;
    Window w(cursor->data, cursor->size, pos, &cursor->marker, state);
    const int32_t status = AcRefineBlock(w, coef, ss, se, al, acSpec, state);
    w.Store(pos, state);
    return status;
}

int32_t DecodeAcBlocks(EntropyCursor* cursor, int16_t* const* blocks, int32_t count, int32_t ss, int32_t se,
                       int32_t al, int32_t refine, const HuffmanDecodeTable* acSpec, int32_t* done) {
    if (!done) return StatusNullPointer;
    *done = 0;
    if (!cursor) return StatusNullPointer;
    const uint8_t* const data = cursor->data;
    const int32_t size = cursor->size;
    int32_t* const pos = &cursor->pos;
    int32_t* const marker = &cursor->marker;
    BitReaderState* const state = &cursor->bits;
    if (!blocks) return StatusNullPointer;
    if (count < 0) return StatusBadSize;
    for (int32_t i = 0; i < count; ++i)
        if (!blocks[i]) return StatusNullPointer;
    if (count == 0) return StatusOk;
    const int32_t check = CheckAcArgs(cursor, blocks[0], ss, se, al, acSpec);
    if (check != StatusOk) return check;
    int32_t status = StatusOk;
    int32_t i = 0;
    if (refine) {
        Window w(data, size, pos, marker, state);
        for (; i < count; ++i) {
            status = AcRefineBlock(w, blocks[i], ss, se, al, acSpec, state);
            if (status != StatusOk) break;
        }
        w.Store(pos, state);
        *done = i;
        return status;
    }
    // A block that starts an end-of-band run ends the call, so that the caller can pass over the
    // run's blocks together. The state record as in DecodeDcMcus.
    SanitiseState(state);
    RowWindow w = LoadRowWindow(cursor);
    const uint8_t* const dataEnd = data + size;
    bool moved = false;
    bool atEnd = false;
    while (i < count && state->eobRun == 0) {
        if (!atEnd && *marker == 0) [[likely]] {
            const int why = AcFirstWindowBlock(&w, dataEnd, blocks[i], ss, se, al, acSpec, &state->eobRun);
            if (why == 0) [[likely]] {
                moved = true;
                ++i;
                continue;
            }
            if (why == kBlockAtEnd) atEnd = true;
        }
        if (moved) StoreSequentialState(cursor, w.bits, w.count, static_cast<int32_t>(w.p - data), false);
        moved = false;
        status = AcFirstGeneral(cursor, blocks[i], ss, se, al, acSpec);
        w = LoadRowWindow(cursor);
        if (status != StatusOk) break;
        ++i;
    }
    if (moved) StoreSequentialState(cursor, w.bits, w.count, static_cast<int32_t>(w.p - data), false);
    *done = i;
    return status;
}

} // namespace ref

namespace variants {
constexpr VariantTable<decltype(ref::DecodeDcFirst)> kDecodeDcFirst =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeDcFirst);
constexpr VariantTable<decltype(ref::DecodeDcRefine)> kDecodeDcRefine =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeDcRefine);
constexpr VariantTable<decltype(ref::DecodeAcFirst)> kDecodeAcFirst =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeAcFirst);
constexpr VariantTable<decltype(ref::DecodeAcRefine)> kDecodeAcRefine =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeAcRefine);
constexpr VariantTable<decltype(ref::DecodeAcBlocks)> kDecodeAcBlocks =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeAcBlocks);
constexpr VariantTable<decltype(ref::DecodeDcMcus)> kDecodeDcMcus =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeDcMcus);
} // namespace variants

int32_t DecodeDcFirst(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, int32_t al,
                      const HuffmanDecodeTable* dcSpec) {
    return Route(variants::kDecodeDcFirst, cursor, coef, dcPred, al, dcSpec);
}

int32_t DecodeDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al) {
    return Route(variants::kDecodeDcRefine, cursor, coef, al);
}

int32_t DecodeAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                      const HuffmanDecodeTable* acSpec) {
    return Route(variants::kDecodeAcFirst, cursor, coef, ss, se, al, acSpec);
}

int32_t DecodeAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                       const HuffmanDecodeTable* acSpec) {
    return Route(variants::kDecodeAcRefine, cursor, coef, ss, se, al, acSpec);
}

int32_t DecodeAcBlocks(EntropyCursor* cursor, int16_t* const* blocks, int32_t count, int32_t ss, int32_t se,
                       int32_t al, int32_t refine, const HuffmanDecodeTable* acSpec, int32_t* done) {
    return Route(variants::kDecodeAcBlocks, cursor, blocks, count, ss, se, al, refine, acSpec, done);
}

int32_t DecodeDcMcus(EntropyCursor* cursor, int16_t* groups, int32_t groupBlocks, int32_t mcuCount,
                     const ProgressiveDcBlock* pattern, int32_t patternCount, int32_t al, int32_t refine,
                     int32_t* blocksDone) {
    return Route(variants::kDecodeDcMcus, cursor, groups, groupBlocks, mcuCount, pattern, patternCount, al, refine,
                 blocksDone);
}
