// Sequential Huffman decoding of one 8x8 block into quantised coefficients in natural order.
#include <cstring>

#include "primitives/bit_reader.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#include "primitives/zigzag.h"

const uint8_t kZigzagToNatural[79] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int32_t kExtendOffset[16] = {
    0, -1, -3, -7, -15, -31, -63, -127, -255, -511, -1023, -2047, -4095, -8191, -16383, -32767,
};

namespace {

// Natural position of zig-zag index 63 - i: lets the fast decoder count down from the end.
constexpr struct ReverseZigzag {
    uint8_t of[64];
    constexpr ReverseZigzag() : of() {
        for (int i = 0; i < 64; ++i) of[i] = kNaturalOfZigzag[63 - i];
    }
} kReverseZigzag;

// The shared 64-bit window over the entropy-coded bytes.
struct Window : BitWindow {
    const uint8_t* data;
    int32_t size;
    int32_t pos;

    Window(const uint8_t* d, int32_t n, int32_t p, const BitReaderState* st) : data(d), size(n), pos(p) {
        count = st->bitCount;
        if (count > 0) bits = st->accumulator << (64 - count);
    }

    // Appends bytes; false means the fast decoder must give the block to the general steps.
    bool Refill() {
        if (size - pos < 8) return false;
        if (NoFFIn8(data + pos)) {
            // Whole bytes in bulk: none of them can be part of a stuffed pair, so surplus ones
            // can be handed back at the end of the block.
            FillWhole(data, &pos);
            return true;
        }
        // Byte by byte; a marker, even with enough bits pending, is for the general steps.
        int32_t marker = 0;
        const int32_t status = FetchBytes(data, size, &pos, &marker, count, 0,
                                          [this](uint32_t byte) { bits |= uint64_t{byte} << (56 - count); });
        return status == StatusOk && marker == 0;
    }
};

// One symbol from the window; false to fall back.
inline bool FastSymbol(Window& w, const HuffmanDecodeTable* spec, uint32_t* symbol) {
    if (w.count < 8 && !w.Refill()) return false;
    const uint32_t entry = spec->lookup[w.Peek(8)];
    if (entry >> 16) {
        w.Skip(static_cast<int>(entry >> 16));
        *symbol = entry & 0xFFFF;
        return true;
    }
    if (w.count < 16 && !w.Refill()) return false;
    for (int length = 9; length <= 16; ++length) {
        const uint32_t code = w.Peek(length);
        if (WithinMaxcode(spec, length, code)) {
            w.Skip(length);
            *symbol = SymbolOf(spec, length, code);
            return true;
        }
    }
    return false;
}

inline bool FastExtend(Window& w, int s, int32_t* value) {
    if (s == 0) {
        *value = 0;
        return true;
    }
    if (w.count < s && !w.Refill()) return false;
    const int32_t v = static_cast<int32_t>(w.Peek(s));
    w.Skip(s);
    *value = ExtendMagnitude(v, s);
    return true;
}

} // namespace

// The canonical state: bytes handed back (the bits of a marker met here and the fill bytes before it
// too, and of fill bytes taken in at the very end) until fewer than 8 bits of a partly used byte
// remain, then the sequential byte fetch run again from there.
void StoreSequentialState(EntropyCursor* cursor, uint64_t bits, int count, int32_t pos, bool markerWasPending) {
    BitReaderState* const st = &cursor->bits;
    if (markerWasPending) {
        // Nothing was fetched: the bits up to the marker are all there are, and all pending.
        cursor->pos = pos;
        st->bitCount = count;
        st->accumulator = count > 0 ? bits >> (64 - count) : 0;
        return;
    }
    const uint8_t* const data = cursor->data;
    const int32_t size = cursor->size;
    const int back = count >> 3;
    const int partial = count & 7;
    const uint64_t kept = partial > 0 ? bits >> (64 - partial) : 0;
    int32_t p = pos - back;
    // The common case in one step: the bytes handed back are the data bytes before pos as they
    // stand (none of them, nor the byte before them, is 0xFF), and the bytes fetched again are
    // the next ones with no 0xFF among 8.
    if (cursor->marker == 0 && p >= 1 && size - p >= 8 && data[p - 1] != 0xFF) {
        const uint64_t word = LoadBigEndian64(data + p);
        if (NoFF(word)) {
            const int bytes = partial == 0 ? 4 : 3;
            cursor->pos = p + bytes;
            st->bitCount = partial + 8 * bytes;
            st->accumulator = kept << (8 * bytes) | word >> (64 - 8 * bytes);
            return;
        }
    }
    p = pos;
    if (cursor->marker != 0) {
        // Met by this block's fetches: back before it and the fill bytes in front of it.
        --p;
        while (p > 0 && data[p - 1] == 0xFF) --p;
        cursor->marker = 0;
    } else if (p == size) {
        while (p > 0 && data[p - 1] == 0xFF) --p;
    }
    for (int i = 0; i < back; ++i) p = FetchedByteStart(data, p);
    uint64_t acc = kept;
    int pending = partial;
    FetchBytes<true>(data, size, &p, &cursor->marker, pending, 0, [&acc](uint32_t byte) { acc = acc << 8 | byte; });
    cursor->pos = p;
    st->bitCount = pending;
    st->accumulator = acc & (pending >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} << pending));
}

namespace ref {

bool DecodeBlockFast(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, const HuffmanDecodeTable* dcSpec,
                     const HuffmanDecodeTable* acSpec) {
    const uint8_t* const data = cursor->data;
    const int32_t size = cursor->size;
    int32_t* const pos = &cursor->pos;
    BitReaderState* const state = &cursor->bits;
    if (cursor->marker != 0 || size - *pos < 24) return false;
    std::memset(coef, 0, 64 * sizeof(int16_t));
    const int16_t savedPred = *dcPred;

    Window w(data, size, *pos, state);

    auto fallBack = [&] {
        *dcPred = savedPred;
        return false;
    };

    uint32_t t;
    if (!FastSymbol(w, dcSpec, &t)) return fallBack();
    if (t != 0) {
        int32_t diff;
        if (!FastExtend(w, static_cast<int>(t & 15), &diff)) return fallBack();
        *dcPred = static_cast<int16_t>(*dcPred + diff);
    }
    coef[0] = *dcPred;

    int k = 1;
    while (k <= 63) {
        if (!FastSymbol(w, acSpec, &t)) return fallBack();
        const int r = static_cast<int>((t >> 4) & 15);
        const int s = static_cast<int>(t & 15);
        if (s == 0) {
            if (r != 15) break;
            if (k + 16 > 63) return fallBack();
            k += 16;
            continue;
        }
        if (k + r > 63) return fallBack();
        k += r;
        int32_t v;
        if (!FastExtend(w, s, &v)) return fallBack();
        coef[kReverseZigzag.of[63 - k]] = static_cast<int16_t>(v);
        ++k;
    }

    StoreSequentialState(cursor, w.bits, w.count, w.pos, false);
    return true;
}

int32_t DecodeBlockGeneral(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, const HuffmanDecodeTable* dcSpec,
                           const HuffmanDecodeTable* acSpec) {
    const BitStream bs = StreamOf(cursor);
    const bool markerWasPending = cursor->marker != 0;
    std::memset(coef, 0, 64 * sizeof(int16_t));

    auto decode = [&]() -> int32_t {
        int32_t status = DecodeDcDifference<true>(bs, dcSpec, dcPred);
        if (status != StatusOk) return status;
        coef[0] = *dcPred;

        uint32_t t;
        int k = 1;
        while (k <= 63) {
            status = DecodeSymbol<true>(bs, acSpec, &t);
            if (status != StatusOk) return status;
            const int r = static_cast<int>((t >> 4) & 15);
            const int s = static_cast<int>(t & 15);
            if (s == 0) {
                if (r != 15) break;
                k += 16;
                continue;
            }
            k += r;
            int32_t v;
            status = ReceiveExtend<true>(bs, s, &v);
            if (status != StatusOk) return status;
            coef[kZigzagToNatural[k]] = static_cast<int16_t>(v);
            ++k;
        }
        return StatusOk;
    };
    const int32_t status = decode();
    const BitReaderState& st = cursor->bits;
    StoreSequentialState(cursor, st.bitCount > 0 ? st.accumulator << (64 - st.bitCount) : 0, st.bitCount,
                         cursor->pos, markerWasPending);
    return status;
}

int32_t BitReaderStateReset(BitReaderState* state) {
    if (!state) return StatusNullPointer;
    state->accumulator = 0;
    state->bitCount = 0;
    state->eobRun = 0;
    return StatusOk;
}

int32_t DecodeBlockSequential(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred,
                              const HuffmanDecodeTable* dcSpec, const HuffmanDecodeTable* acSpec) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size < 0) return StatusBadRange;
    if (!coef || !dcPred || !dcSpec || !acSpec) return StatusNullPointer;
    if (DecodeBlockFast(cursor, coef, dcPred, dcSpec, acSpec)) return StatusOk;
    return DecodeBlockGeneral(cursor, coef, dcPred, dcSpec, acSpec);
}

} // namespace ref

namespace variants {
constexpr VariantTable<decltype(ref::BitReaderStateReset)> kBitReaderStateReset =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::BitReaderStateReset);
constexpr VariantTable<decltype(ref::DecodeBlockSequential)> kDecodeBlockSequential =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeBlockSequential);
} // namespace variants

int32_t BitReaderStateReset(BitReaderState* state) { return Route(variants::kBitReaderStateReset, state); }

int32_t DecodeBlockSequential(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred,
                              const HuffmanDecodeTable* dcSpec, const HuffmanDecodeTable* acSpec) {
    return Route(variants::kDecodeBlockSequential, cursor, coef, dcPred, dcSpec, acSpec);
}
