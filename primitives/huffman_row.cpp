// Sequential Huffman decoding of a run of MCUs in one call.
//
// The result is what DecodeBlockSequential gives called block by block because the block
// decoder's state after a block is canonical (a function of the next unconsumed bit alone, see
// primitives.h): how far a window ran ahead leaves no trace once its bits are handed back. So the
// run keeps one 64-bit window from block to block, refills it with eight bytes as one word
// whenever fewer than 32 bits are pending (which every step of a block then finds there: a code
// and its magnitude take at most 31), and writes the state record only where it stops: at the
// end of the run, and before a block it leaves to the block decoder's general steps (a corrupt
// block, a missing table, the data's end or a marker within a step's bits, from where on the
// general steps decode the rest). With the tables' code lookups, a short code and its magnitude
// bits take one lookup, and two AC codes with their magnitudes take one lookup where both fit in
// its 10 bits.
#include <algorithm>
#include <climits>
#include <cstring>

#include "primitives/bit_reader.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#include "primitives/zigzag.h"

namespace {

// Code lookup entries, indexed by the next kLookupBits bits: the bits the code and its magnitude
// take together (bits 0-7, at most 10, so that the entry itself is the window's shift count; 0:
// no entry, the code or its magnitude reaches past the 10 bits), the bits that the entry reads
// (8-15; 0xFF: no entry), the zero run (16-19) and the extended value (20-31; 0 for end of block
// and the 16-zero run).
constexpr int kLookupBits = 10;
constexpr uint32_t kLookupNever = 0xFF << 8;

// The AC decoding takes a second table of 64-bit entries beside the first, for the same 10 bits:
// where the bits hold a code and its magnitude followed by a second code and its magnitude, the
// entry stands for both; otherwise it is the first
// table's entry. Bits 0-15 and the run and value of the first coefficient (16-19, 20-31) as
// there; the zig-zag step from the first coefficient to the second (32-36: its run + 1; 0
// when there is none, and the second value repeats the first); whether the entry takes a second
// symbol (37); whether it ends the block's loop (38: an end of block, alone or after the first
// coefficient; or a run of 16 zeros, 39, whose run and value fields are 0); the second value (52-63).
constexpr int kPairEntries = 1 << kLookupBits;
constexpr uint64_t kPairSecond = uint64_t{1} << 37;
constexpr uint64_t kPairSpecial = uint64_t{1} << 38;
constexpr uint64_t kPairZeroRun = uint64_t{1} << 39;
inline int PairStep(uint64_t e) { return static_cast<int>((e >> 32) & 31); }
inline int32_t PairSecondValue(uint64_t e) { return static_cast<int32_t>(static_cast<int64_t>(e) >> 52); }
inline uint64_t LoadPair(const uint8_t* pairs, uint64_t index) {
    uint64_t e;
    std::memcpy(&e, pairs + 8 * index, 8);
    return e;
}

// The length is the entry's whole low byte: one zero-extending move. An entry that stands for no
// code (kLookupNever) has length 0.
inline int EntryLength(uint32_t e) { return static_cast<int>(e & 0xFF); }
inline int EntryNeed(uint32_t e) { return static_cast<int>((e >> 8) & 0xFF); }
inline int EntryRun(uint32_t e) { return static_cast<int>((e >> 16) & 15); }
inline int32_t EntryValue(uint32_t e) { return static_cast<int32_t>(e) >> 20; }

// Bits that every step of a block finds pending: a code of up to 16 bits and up to 15 magnitude
// bits. The window is refilled before a step whenever fewer are pending, so that no step ever
// asks whether its bits are there.
constexpr int kStepBits = 32;

// The tables and predictor of one block of an MCU.
struct BlockCoding {
    const HuffmanDecodeTable* dcSpec;
    const HuffmanDecodeTable* acSpec;
    int16_t* dcPred;
    const uint32_t* dcLookup;
    const uint32_t* acLookup;
};

// Why a block was left to the block decoder's general steps.
constexpr int kBlockFallsBack = -1; // a corrupt block (no code, a run past the end): the general steps
                                    // decide it
constexpr int kBlockAtEnd = -2;     // the data ends or a marker comes within kStepBits

#if defined(__i386__) || defined(_M_IX86)
// On 32-bit x86 a 64-bit window and the 64-bit pair entries would take two of the eight general
// registers each, and the symbol loop would spill. There the window is 32 bits wide instead:
// refilled before each step whenever fewer than kStepBits32 bits are pending (as many whole bytes
// as fit, at least 24 bits then), which the 10 bits of a lookup and any code find there; a
// magnitude after a code that took the lookahead or the length scan is refilled for on its own.
// The result is the same as the 64-bit form's: every step reads only bits that are pending, and
// the state handed back is the canonical one whatever the window held.
constexpr int kStepBits32 = 16;

struct Window {
    uint32_t bits; // pending bits at the top, those below them zero
    int count;     // 0..32
    const uint8_t* p;
};

// Whether none of the 4 bytes of v is 0xFF.
inline bool NoFF32(uint32_t v) {
    const uint32_t x = ~v;
    return ((x - 0x01010101u) & ~x & 0x80808080u) == 0;
}

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ulong(v);
#else
    return __builtin_bswap32(v);
#endif
}

// Byte by byte up to 25 bits or more pending, stopping in front of a marker or the end, as
// RefillRowWindow does for the 64-bit window: out of line, as it is rare.
MJPGDEC_NOINLINE Window RefillWindow32(Window w, const uint8_t* dataEnd) {
    while (w.count <= 24 && w.p < dataEnd) {
        const uint8_t* q = w.p;
        if (*q == 0xFF) {
            do ++q;
            while (q < dataEnd && *q == 0xFF);
            if (q == dataEnd || *q != 0x00) break;
        }
        w.bits |= uint32_t{*w.p} << (24 - w.count);
        w.count += 8;
        w.p = q + 1;
    }
    return w;
}

// The pair entry's upper half: the fields at bits 32-63 of the 64-bit entry, shifted down.
constexpr uint32_t kPairSecondHigh = 1u << (37 - 32);
constexpr uint32_t kPairSpecialHigh = 1u << (38 - 32);
constexpr uint32_t kPairZeroRunHigh = 1u << (39 - 32);

template <bool kLookup> MJPGDEC_ALWAYS_INLINE int WindowBlock(Window* w, const uint8_t* dataEnd,
                                                              int16_t* coef, const BlockCoding& coding) {
    uint32_t bits = w->bits;
    int count = w->count;
    const uint8_t* p = w->p;

    // Called with fewer than 25 bits pending: as many whole bytes of the next 4 as fit where none
    // of them is 0xFF, else byte by byte; false when fewer than `need` can be had.
    auto refill = [&](int need) -> bool {
        if (dataEnd - p >= 4) [[likely]] {
            const uint32_t word = LoadBigEndian32(p);
            if (NoFF32(word)) [[likely]] {
                const int bytes = (32 - count) >> 3;
                bits |= (word & (~uint32_t{0} << (32 - 8 * bytes))) >> count;
                count += 8 * bytes;
                p += bytes;
                return true;
            }
        }
        const Window r = RefillWindow32({bits, count, p}, dataEnd);
        bits = r.bits;
        count = r.count;
        p = r.p;
        return count >= need;
    };
    // A symbol by the 8-bit lookahead or the length scan (kStepBits32 pending); false: no code.
    auto symbol = [&](const HuffmanDecodeTable* spec, uint32_t* out) -> bool {
        uint32_t entry = spec->lookup[bits >> 24];
        if (!(entry >> 16)) [[unlikely]] {
            entry = LongCode(spec, uint64_t{bits} << 32);
            if (entry == 0) return false;
        }
        const int length = static_cast<int>(entry >> 16);
        bits <<= length;
        count -= length;
        *out = entry & 0xFFFF;
        return true;
    };
    // s is 1..15 and pending: a shift by 32 - s stays below 32.
    auto extend = [&](int s) -> int32_t {
        const int32_t v = static_cast<int32_t>(bits >> (32 - s));
        bits <<= s;
        count -= s;
        return ExtendMagnitude(v, s);
    };

    int16_t pred = *coding.dcPred;
    auto decodeBlock = [&]() -> int {
        if (count < kStepBits32 && !refill(kStepBits32)) [[unlikely]]
            return kBlockAtEnd;
        uint32_t t;
        bool dcDone = false;
        if constexpr (kLookup) {
            const uint32_t e = coding.dcLookup[bits >> (32 - kLookupBits)];
            if (EntryLength(e) != 0) [[likely]] {
                bits <<= EntryLength(e);
                count -= EntryLength(e);
                pred = static_cast<int16_t>(pred + EntryValue(e));
                dcDone = true;
            }
        }
        if (!dcDone) {
            if (!symbol(coding.dcSpec, &t)) return kBlockFallsBack;
            if (t & 15) {
                const int s = static_cast<int>(t & 15);
                if (count < s && !refill(s)) return kBlockAtEnd;
                pred = static_cast<int16_t>(pred + extend(s));
            }
        }
        coef[0] = pred;

        const HuffmanDecodeTable* acSpec = coding.acSpec;
        [[maybe_unused]] const uint8_t* acPairs =
            kLookup ? reinterpret_cast<const uint8_t*>(coding.acLookup + kPairEntries) : nullptr;
        intptr_t lastWritten = 0;
        intptr_t k = 1;
        while (k <= 63) {
            if (count < kStepBits32 && !refill(kStepBits32)) [[unlikely]]
                return kBlockAtEnd;
            if constexpr (kLookup) {
                // The 64-bit entry as its two halves, each in one register.
                const uint8_t* const entry = acPairs + 8 * (bits >> (32 - kLookupBits));
                uint32_t low;
                uint32_t high;
                std::memcpy(&low, entry, 4);
                std::memcpy(&high, entry + 4, 4);
                const intptr_t k1 = k + EntryRun(low);
                // A first coefficient past the block, or on its last position with a second
                // symbol after it (which the block decoder would not read), takes the steps below.
                if ((EntryLength(low) != 0) & (k1 + static_cast<intptr_t>((high >> 5) & 1) <= 63))
                    [[likely]] {
                    bits <<= EntryLength(low);
                    count -= EntryLength(low);
                    coef[kZigzagToNatural[k1]] = static_cast<int16_t>(EntryValue(low));
                    // A second run past the block lands on position 63 meanwhile, as in the
                    // 64-bit form: the general steps clear it when they take the block over.
                    const intptr_t k2 = k1 + static_cast<intptr_t>(high & 31);
                    coef[kZigzagToNatural[k2]] = static_cast<int16_t>(static_cast<int32_t>(high) >> 20);
                    if (high & kPairSpecialHigh) [[unlikely]] {
                        if (high & kPairZeroRunHigh) {
                            if (k + 16 > 63) return kBlockFallsBack;
                            k += 16;
                            continue;
                        }
                        if (high & kPairSecondHigh) lastWritten = k1;
                        break;
                    }
                    lastWritten = k2;
                    k = k2 + 1;
                    continue;
                }
            }
            if (!symbol(acSpec, &t)) return kBlockFallsBack;
            const int r = static_cast<int>((t >> 4) & 15);
            const int s = static_cast<int>(t & 15);
            if (s == 0) {
                if (r != 15) break;
                if (k + 16 > 63) return kBlockFallsBack;
                k += 16;
                continue;
            }
            if (k + r > 63) return kBlockFallsBack;
            if (count < s && !refill(s)) [[unlikely]]
                return kBlockAtEnd;
            k += r;
            coef[kNaturalOfZigzag[k]] = static_cast<int16_t>(extend(s));
            lastWritten = k;
            ++k;
        }
        if (k > 64) return kBlockFallsBack;
        return static_cast<int>(lastWritten);
    };

    const int end = decodeBlock();
    if (end < 0) return end;
    *coding.dcPred = coef[0];
    w->bits = bits;
    w->count = count;
    w->p = p;
    return end;
}

inline void LoadWindow(Window& w, const EntropyCursor* cursor) {
    w.count = cursor->bits.bitCount;
    w.bits = w.count > 0 ? static_cast<uint32_t>(cursor->bits.accumulator << (32 - w.count)) : 0;
    w.p = cursor->data + cursor->pos;
}

// The pending bits at the top of 64, as the state record takes them.
inline uint64_t WindowBits(const Window& w) { return uint64_t{w.bits} << 32; }
#else
using Window = RowWindow;

// One block into coef (all zero) through the window at *w: what the block decoder gives for it
// whenever its bits are there. Returns the block's last written zig-zag index and moves *w and
// the predictor on, or kBlockFallsBack / kBlockAtEnd with both untouched. With the window in
// locals from its start to its end, so that the symbol loop has the registers to itself; inlined
// into the run of blocks, which then keeps the window in registers from block to block.
template <bool kLookup> MJPGDEC_ALWAYS_INLINE int WindowBlock(Window* w, const uint8_t* dataEnd, int16_t* coef,
                                                              const BlockCoding& coding) {
    uint64_t bits = w->bits;
    int count = w->count;
    const uint8_t* p = w->p;

    // Eight bytes as one word where none of them is 0xFF (the common case: as many whole bytes as
    // fit, at least 57 bits then), else byte by byte; false when fewer than kStepBits can be had.
    auto refill = [&]() -> bool {
        if (dataEnd - p >= 8) [[likely]] {
            const uint64_t word = LoadBigEndian64(p);
            if (NoFF(word)) [[likely]] {
                p += AppendWholeBytes(bits, count, word);
                return true;
            }
        }
        const Window r = RefillRowWindow({bits, count, p}, dataEnd);
        bits = r.bits;
        count = r.count;
        p = r.p;
        return count >= kStepBits;
    };
    // A symbol by the 8-bit lookahead or the length scan (kStepBits pending); false: no code.
    auto symbol = [&](const HuffmanDecodeTable* spec, uint32_t* out) -> bool {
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
    };
    auto extend = [&](int s) -> int32_t {
        // s is 1..15: a shift by 64 - s stays below 64.
        const int32_t v = static_cast<int32_t>(bits >> (64 - s));
        bits <<= s;
        count -= s;
        return ExtendMagnitude(v, s);
    };

    int16_t pred = *coding.dcPred;
    auto decodeBlock = [&]() -> int {
        if (count < kStepBits && !refill()) [[unlikely]]
            return kBlockAtEnd;
        uint32_t t;
        bool dcDone = false;
        if constexpr (kLookup) {
            // The same entries for the difference: its category in place of the zero run's
            // symbol, the value 0 for category 0.
            const uint32_t e = coding.dcLookup[bits >> (64 - kLookupBits)];
            if (EntryLength(e) != 0) [[likely]] {
                bits <<= EntryLength(e);
                count -= EntryLength(e);
                pred = static_cast<int16_t>(pred + EntryValue(e));
                dcDone = true;
            }
        }
        if (!dcDone) {
            if (!symbol(coding.dcSpec, &t)) return kBlockFallsBack;
            if (t & 15) pred = static_cast<int16_t>(pred + extend(static_cast<int>(t & 15)));
        }
        coef[0] = pred;

        const HuffmanDecodeTable* acSpec = coding.acSpec;
        [[maybe_unused]] const uint8_t* acPairs =
            kLookup ? reinterpret_cast<const uint8_t*>(coding.acLookup + kPairEntries) : nullptr;
        // Indices in registers of the pointer width: no sign extension before each store.
        intptr_t lastWritten = 0;
        intptr_t k = 1;
        while (k <= 63) {
            if (count < kStepBits && !refill()) [[unlikely]]
                return kBlockAtEnd;
            if constexpr (kLookup) {
                const uint64_t e = LoadPair(acPairs, bits >> (64 - kLookupBits));
                const uint32_t low = static_cast<uint32_t>(e);
                const intptr_t k1 = k + EntryRun(low);
                // A first coefficient past the block, or on its last position with a second
                // symbol after it (which the block decoder would not read), takes the steps below.
                // (Bit 37 is kPairSecond; tested through the mask, GCC lays the loop out otherwise.)
                if ((EntryLength(low) != 0) & (k1 + static_cast<intptr_t>((e >> 37) & 1) <= 63)) [[likely]] {
                    bits <<= EntryLength(low);
                    count -= EntryLength(low);
                    coef[kZigzagToNatural[k1]] = static_cast<int16_t>(EntryValue(low));
                    // A second run past the block (the block decoder's general steps decide that
                    // block) is found once the loop ends: meanwhile its value lands on position
                    // 63, which the general steps clear again when they take the block over.
                    const intptr_t k2 = k1 + PairStep(e);
                    coef[kZigzagToNatural[k2]] = static_cast<int16_t>(PairSecondValue(e));
                    if (e & kPairSpecial) [[unlikely]] {
                        // An end of block or a run of 16 zeros wrote zeros at k.
                        if (e & kPairZeroRun) {
                            if (k + 16 > 63) return kBlockFallsBack;
                            k += 16;
                            continue;
                        }
                        if (e & kPairSecond) lastWritten = k1;
                        break;
                    }
                    lastWritten = k2;
                    k = k2 + 1;
                    continue;
                }
            }
            if (!symbol(acSpec, &t)) return kBlockFallsBack;
            const int r = static_cast<int>((t >> 4) & 15);
            const int s = static_cast<int>(t & 15);
            if (s == 0) {
                if (r != 15) break;
                if (k + 16 > 63) return kBlockFallsBack;
                k += 16;
                continue;
            }
            if (k + r > 63) return kBlockFallsBack;
            k += r;
            coef[kNaturalOfZigzag[k]] = static_cast<int16_t>(extend(s));
            lastWritten = k;
            ++k;
        }
        if (k > 64) return kBlockFallsBack;
        return static_cast<int>(lastWritten);
    };

    const int end = decodeBlock();
    if (end < 0) return end;
    // From the block itself rather than from a local kept alive across the AC loop.
    *coding.dcPred = coef[0];
    w->bits = bits;
    w->count = count;
    w->p = p;
    return end;
}

inline void LoadWindow(Window& w, const EntropyCursor* cursor) {
    w.count = cursor->bits.bitCount;
    w.bits = w.count > 0 ? cursor->bits.accumulator << (64 - w.count) : 0;
    w.p = cursor->data + cursor->pos;
}

inline uint64_t WindowBits(const Window& w) { return w.bits; }
#endif

// Zeros the four rows of 8 coefficients at coef: one 64-byte clear, which compilers make a few
// wide stores (a loop of four 16-byte ones stays a loop).
inline void ClearFourRows(int16_t* coef) { std::memset(coef, 0, 64); }

// Blocks *block, *block + 1, ... (below last) through the window for as long as each of them
// decodes there. Returns with *block at the first block it did not decode, the window and that
// block's predictor as they were at its start, or at last; the result says why it stopped
// (kBlockFallsBack also for a missing table, 0 at last).
template <bool kLookup> int FastRun(Window* w, const uint8_t* dataEnd, int16_t* coefs, uint8_t* ends,
                                    const BlockCoding* pattern, int32_t perMcu, bool complete, int32_t* block,
                                    int32_t last) {
    int32_t b = *block;
    int32_t j = b % perMcu;
    int16_t* coef = coefs + 64 * static_cast<int64_t>(b);
    int result = 0;
    while (b < last) {
        const BlockCoding& coding = pattern[j];
        if (!complete && (!coding.dcSpec || !coding.acSpec || !coding.dcPred)) {
            result = kBlockFallsBack;
            break;
        }
        // The whole block, whatever its previous content reached: a trip count or a half chosen
        // by that content (its last position, which varies from block to block) costs a
        // mispredicted branch more often than the stores it saves.
        ClearFourRows(coef);
        ClearFourRows(coef + 32);
        const int end = WindowBlock<kLookup>(w, dataEnd, coef, coding);
        if (end < 0) {
            result = end;
            break;
        }
        if (ends) ends[b] = static_cast<uint8_t>(end);
        ++b;
        coef += 64;
        if (++j == perMcu) j = 0;
    }
    *block = b;
    return result;
}

// The last zig-zag index of a non-zero coefficient (0 when only DC may be non-zero).
int LastNonZero(const int16_t* coef) {
    for (int i = 63; i > 0; --i)
        if (coef[kNaturalOfZigzag[i]] != 0) return i;
    return 0;
}

} // namespace

// Byte by byte, for a word that holds a 0xFF or the last 7 bytes of the data: out of line, as it
// is rare, so that the symbol loops keep their registers.
MJPGDEC_NOINLINE RowWindow RefillRowWindow(RowWindow w, const uint8_t* dataEnd) {
    while (w.count <= 56 && w.p < dataEnd) {
        const uint8_t* q = w.p;
        if (*q == 0xFF) {
            // Fill bytes, then 0x00 for a data byte 0xFF; anything else is a marker.
            do
                ++q;
            while (q < dataEnd && *q == 0xFF);
            if (q == dataEnd || *q != 0x00) break;
        }
        w.bits |= uint64_t{*w.p} << (56 - w.count);
        w.count += 8;
        w.p = q + 1;
    }
    return w;
}

MJPGDEC_NOINLINE uint32_t LongCode(const HuffmanDecodeTable* spec, uint64_t bits) {
    for (int length = 9; length <= 16; ++length) {
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - length));
        if (WithinMaxcode(spec, length, code))
            return static_cast<uint32_t>(length) << 16 | SymbolOf(spec, length, code);
    }
    return 0;
}

namespace ref {

int32_t DecodeMcusSequential(EntropyCursor* cursor, int16_t* coef, uint8_t* blockEnds, int32_t mcuCount,
                             const SequentialMcuComponent* components, int32_t componentCount,
                             int32_t* blocksDone) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size < 0) return StatusBadRange;
    if (!coef || !components || !blocksDone) return StatusNullPointer;
    const uint8_t* const data = cursor->data;
    const int32_t size = cursor->size;
    const int32_t* const marker = &cursor->marker;
    if (componentCount < 0 || componentCount > 4) return StatusBadSize;
    *blocksDone = 0;
    for (int32_t c = 0; c < componentCount; ++c)
        if (components[c].blocks < 0) return StatusBadSize;

    // The blocks of one MCU in order, each with its component's tables.
    BlockCoding pattern[64];
    int32_t perMcu = 0;
    // The lookups are taken when every component has one.
    bool lookups = componentCount > 0;
    for (int32_t c = 0; c < componentCount; ++c) {
        if (components[c].blocks > 64 - perMcu) return StatusBadSize;
        if (!components[c].dcLookup || !components[c].acLookup) lookups = false;
        for (int32_t b = 0; b < components[c].blocks; ++b)
            pattern[perMcu++] = {components[c].dcSpec, components[c].acSpec, components[c].dcPred,
                                 components[c].dcLookup, components[c].acLookup};
    }
    // Whether every block has its tables and predictor, so that the fast run need not ask.
    bool complete = true;
    for (int32_t i = 0; i < perMcu; ++i)
        if (!pattern[i].dcSpec || !pattern[i].acSpec || !pattern[i].dcPred) complete = false;
    const int64_t total = mcuCount > 0 ? int64_t{mcuCount} * perMcu : 0;
    if (total > INT32_MAX) return StatusBadSize;
    const int32_t last = static_cast<int32_t>(total);

    // The state record is written only where the run stops using the window (a block for the
    // general steps, the end): the window's bits are then handed back to the canonical state of
    // the next bit, as the block decoder leaves it after every block. moved: the window has
    // decoded blocks since the record last said where the reader stands.
    Window w;
    LoadWindow(w, cursor);
    const uint8_t* const dataEnd = data + size;
    bool moved = false;
    // Once the data's end or a marker is within a step's bits the window cannot go on; the
    // general steps decode the rest.
    bool atEnd = false;
    int32_t block = 0;
    int32_t status = StatusOk;
    while (block < last) {
        if (*marker == 0 && !atEnd) {
            const int32_t before = block;
            const int why = lookups ? FastRun<true>(&w, dataEnd, coef, blockEnds, pattern, perMcu, complete, &block, last)
                                    : FastRun<false>(&w, dataEnd, coef, blockEnds, pattern, perMcu, complete, &block, last);
            if (block != before) moved = true;
            if (block == last) break;
            if (why == kBlockAtEnd) atEnd = true;
        }
        const BlockCoding& coding = pattern[block % perMcu];
        // A missing table fails the block before anything of it is touched, as the block call's
        // argument checks do.
        if (!coding.dcSpec || !coding.acSpec || !coding.dcPred) {
            status = StatusNullPointer;
            break;
        }
        int16_t* out = coef + 64 * static_cast<int64_t>(block);
        if (moved) StoreSequentialState(cursor, WindowBits(w), w.count, static_cast<int32_t>(w.p - data), false);
        moved = false;
        status = DecodeBlockGeneral(cursor, out, coding.dcPred, coding.dcSpec, coding.acSpec);
        LoadWindow(w, cursor);
        if (blockEnds) blockEnds[block] = static_cast<uint8_t>(LastNonZero(out));
        if (status != StatusOk) break;
        ++block;
    }
    if (moved) StoreSequentialState(cursor, WindowBits(w), w.count, static_cast<int32_t>(w.p - data), false);
    *blocksDone = block;
    return status;
}

int32_t CodeLookupTableSize(int32_t* size) {
    if (!size) return StatusNullPointer;
    static_assert(kCodeLookupTableWords * sizeof(uint32_t) == (sizeof(uint32_t) + sizeof(uint64_t))
                                                                  << kLookupBits);
    *size = static_cast<int32_t>(sizeof(uint32_t) * kCodeLookupTableWords);
    return StatusOk;
}

int32_t CodeLookupTableBuild(const HuffmanDecodeTable* spec, uint32_t* table) {
    if (!spec || !table) return StatusNullPointer;
    for (uint32_t index = 0; index < (1u << kLookupBits); ++index) {
        // The block decoder's steps on these bits: the 8-bit lookahead, then the length scan.
        int length = 0;
        uint32_t t = 0;
        // The block decoder looks a code up with at least 8 bits pending (it refills first).
        int need = 8;
        const uint32_t entry = spec->lookup[index >> (kLookupBits - 8)];
        if (entry >> 16) {
            length = static_cast<int>(entry >> 16);
            t = entry & 0xFFFF;
        } else {
            for (int l = 9; l <= kLookupBits && length == 0; ++l) {
                const uint32_t code = index >> (kLookupBits - l);
                if (WithinMaxcode(spec, l, code)) {
                    length = l;
                    t = SymbolOf(spec, l, code);
                }
            }
            need = 16;
        }
        const int s = static_cast<int>(t & 15);
        const int r = static_cast<int>((t >> 4) & 15);
        if (length == 0 || length + s > kLookupBits) {
            table[index] = kLookupNever;
            continue;
        }
        int32_t v = 0;
        if (s != 0) {
            v = static_cast<int32_t>((index >> (kLookupBits - length - s)) & ((1u << s) - 1));
            if (((v >> (s - 1)) & 1) == 0) v += kExtendOffset[s];
        }
        const int total = length + s;
        need = total > need ? total : need;
        table[index] = static_cast<uint32_t>(total) | static_cast<uint32_t>(need) << 8 |
                       static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(v) << 20;
    }
    // The AC entries: each first entry, with the second symbol where its bits are among the 10.
    uint8_t* pairs = reinterpret_cast<uint8_t*>(table + kPairEntries);
    for (uint32_t index = 0; index < (1u << kLookupBits); ++index) {
        const uint32_t first = table[index];
        uint64_t e = first;
        if (EntryNeed(first) != 0xFF) {
            const int length = EntryLength(first);
            const int32_t v = EntryValue(first);
            if (v == 0) {
                // An end of block, or the run of 16 zeros: both write a zero at the position.
                e = static_cast<uint64_t>(first & 0xFFFF) | kPairSpecial |
                    (EntryRun(first) == 15 ? kPairZeroRun : 0);
            } else {
                // Alone, the second value is the first one again, at the same position.
                e |= static_cast<uint64_t>(static_cast<uint32_t>(v) & 0xFFF) << 52;
                const uint32_t second = table[(index << length) & ((1u << kLookupBits) - 1)];
                const int secondLength = EntryLength(second);
                if (EntryNeed(second) != 0xFF && length + secondLength <= kLookupBits &&
                    !(EntryValue(second) == 0 && EntryRun(second) == 15)) {
                    const int need = std::max(EntryNeed(first), length + EntryNeed(second));
                    e = static_cast<uint64_t>(length + secondLength) | static_cast<uint64_t>(need) << 8 |
                        static_cast<uint64_t>(first & 0xFFFF0000u) | kPairSecond;
                    if (EntryValue(second) == 0) {
                        e |= kPairSpecial | static_cast<uint64_t>(static_cast<uint32_t>(v) & 0xFFF) << 52;
                    } else {
                        e |= static_cast<uint64_t>(EntryRun(second) + 1) << 32 |
                             static_cast<uint64_t>(static_cast<uint32_t>(EntryValue(second)) & 0xFFF) << 52;
                    }
                }
            }
        }
        std::memcpy(pairs + 8 * index, &e, 8);
    }
    return StatusOk;
}

} // namespace ref

namespace variants {
// Entropy decoding has nothing for vector instructions to do: one implementation serves all.
constexpr VariantTable<decltype(ref::DecodeMcusSequential)> kDecodeMcusSequential =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeMcusSequential);
constexpr VariantTable<decltype(ref::CodeLookupTableSize)> kCodeLookupTableSize =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CodeLookupTableSize);
constexpr VariantTable<decltype(ref::CodeLookupTableBuild)> kCodeLookupTableBuild =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::CodeLookupTableBuild);
} // namespace variants

int32_t DecodeMcusSequential(EntropyCursor* cursor, int16_t* coef, uint8_t* blockEnds, int32_t mcuCount,
                             const SequentialMcuComponent* components, int32_t componentCount,
                             int32_t* blocksDone) {
    return Route(variants::kDecodeMcusSequential, cursor, coef, blockEnds, mcuCount, components, componentCount,
                 blocksDone);
}

int32_t CodeLookupTableSize(int32_t* size) { return Route(variants::kCodeLookupTableSize, size); }

int32_t CodeLookupTableBuild(const HuffmanDecodeTable* spec, uint32_t* table) {
    return Route(variants::kCodeLookupTableBuild, spec, table);
}
