// The bit reader that every entropy decoder (sequential, progressive, lossless) is built on: one
// byte fetch with 0xFF 0x00 unstuffing that stops at the first marker (FetchBytes), used by the
// 32-bit form (at most 32 bits pending in the low half of the state's accumulator: FillBits and
// the symbol steps below) and by the 64-bit window (BitWindow: pending bits at the top, eight
// bytes at once where none is 0xFF). The progressive refinement and lossless decoders' state
// after a call depends on their rule of when to refill; the sequential decoders and the
// progressive first scans hand their bits back to one canonical state after every block
// (StoreSequentialState), so that theirs do not. These are internal helpers, not entry points.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER) && !defined(__clang__)
#include <stdlib.h>
#endif

#include "primitives/primitives.h"

// For the decoders' hot loops: their rare steps out of line, their small helpers always inline.
#if defined(_MSC_VER) && !defined(__clang__)
#define MJPGDEC_NOINLINE __declspec(noinline)
#define MJPGDEC_ALWAYS_INLINE __forceinline
#else
#define MJPGDEC_NOINLINE __attribute__((noinline))
#define MJPGDEC_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

// A cursor's fields as the symbol steps below take them.
struct BitStream {
    const uint8_t* data;
    int32_t size;
    int32_t* pos;
    int32_t* marker;
    BitReaderState* state;
};

inline BitStream StreamOf(EntropyCursor* cursor) {
    return {cursor->data, cursor->size, &cursor->pos, &cursor->marker, &cursor->bits};
}

// Natural position of each zig-zag index; indices 64..78 (runs past the end of a corrupt block)
// land on 63.
extern const uint8_t kZigzagToNatural[79];
// (-1 << s) + 1: added to a magnitude whose top bit is 0.
extern const int32_t kExtendOffset[16];

// The value of s magnitude bits v (0 <= s <= 15, v < 2^s; 0 for s = 0) without a branch, as
// their top bit is as likely 0 as 1.
inline int32_t ExtendMagnitude(int32_t v, int s) {
    return v + (kExtendOffset[s] & ((((v << 1) >> s) & 1) - 1));
}

inline uint32_t PendingBits(const BitReaderState* st, int n) {
    // n <= bitCount <= 32; the bits above the pending ones are never looked at.
    return static_cast<uint32_t>((st->accumulator >> (st->bitCount - n)) & ((uint64_t{1} << n) - 1));
}

inline uint32_t TakeBits(BitReaderState* st, int n) {
    const uint32_t v = PendingBits(st, n);
    st->bitCount -= n;
    return v;
}

// The byte fetch of every entropy decoder here, whatever the form of its window: whole bytes
// from data[*pos], 0xFF 0x00 unstuffed, handed to append(byte) while fewer than 25 bits are
// pending (`count`, kept up to date). It stops at the end of the data, and at a marker, which it
// records in *marker (fill bytes 0xFF before it are passed over) and which stops every later
// fetch until the caller clears it. Status: end of data (or a pending marker: bad code) when
// fewer than `need` bits could be had, else OK; a lone 0xFF at the very end is the end of data.
//
// kSequential gives the sequential decoders' rules, under which what a block gives is a function
// of the bits alone, never of when a fetch happened to run: bits that cannot be had are the end
// of the data whether a marker stops them (pending or met now) or the data ends, and a lone 0xFF
// (or fill bytes) at the very end is simply where the data ends, taken in, failing nothing by
// itself.
template <bool kSequential = false, typename Append>
inline int32_t FetchBytes(const uint8_t* data, int32_t size, int32_t* pos, int32_t* marker, int& count, int need,
                          Append append) {
    if (*marker != 0) return need > count ? (kSequential ? StatusEndOfData : StatusBadCode) : StatusOk;
    int32_t p = *pos;
    int32_t status = StatusOk;
    while (count < 25) {
        if (p >= size) {
            if (need > count) status = StatusEndOfData;
            break;
        }
        const uint32_t byte = data[p++];
        if (byte == 0xFF) {
            bool isData = false;
            bool ended = false;
            while (true) {
                if (p >= size) {
                    ended = true;
                    break;
                }
                const uint32_t next = data[p++];
                if (next == 0x00) {
                    isData = true;
                    break;
                }
                if (next != 0xFF) {
                    *marker = static_cast<int32_t>(next);
                    break;
                }
            }
            if (ended) {
                // A lone 0xFF at the very end: nothing more can ever come.
                if (!kSequential || need > count) status = StatusEndOfData;
                break;
            }
            if (!isData) {
                if (need > count) status = StatusEndOfData;
                break;
            }
        }
        append(byte);
        count += 8;
    }
    *pos = p;
    return status;
}

// The first byte of what the fetch takes as one data byte, the one that ends just before `end`:
// a 0xFF data byte is 0xFF 0x00 after any number of fill bytes 0xFF, every other data byte
// itself.
inline int32_t FetchedByteStart(const uint8_t* data, int32_t end) {
    int32_t p = end - 1;
    if (data[p] == 0x00)
        while (p > 0 && data[p - 1] == 0xFF) --p;
    return p;
}

// The sequential decoders' state after every block (DecodeBlockSequential, DecodeMcusSequential,
// and the progressive first scans),
// from a reader whose next unconsumed bit is the first of the `count` (0..64) pending bits at the
// top of `bits`, fetched from the data bytes before `pos`: the canonical state of that bit (see
// primitives.h), stored in the cursor. markerWasPending: the cursor's marker was pending before
// the block, so nothing was fetched and the bits up to it are all pending already; otherwise a
// marker in the slot was met by this block's fetches and is given back with the bytes. Defined
// with the block decoder.
void StoreSequentialState(EntropyCursor* cursor, uint64_t bits, int count, int32_t pos, bool markerWasPending);

// Whether none of the 8 bytes of v is 0xFF: then they are all data, in no stuffed pair.
inline bool NoFF(uint64_t v) {
    const uint64_t x = ~v;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0;
}

static_assert(std::endian::native == std::endian::little, "the word loads swap bytes unconditionally");

// The 8 bytes at p as one big-endian word: the first byte on top.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_uint64(v);
#else
    return __builtin_bswap64(v);
#endif
}

inline bool NoFFIn8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return NoFF(v);
}

// Appends to a 64-bit window (count <= 56 bits pending at the top of bits, those below zero) as
// many whole bytes of word, the next 8 data bytes with none of them 0xFF, as fit; returns how many.
inline int AppendWholeBytes(uint64_t& bits, int& count, uint64_t word) {
    const int bytes = (64 - count) >> 3;
    bits |= (word & (~uint64_t{0} << (64 - 8 * bytes))) >> count;
    count += 8 * bytes;
    return bytes;
}

// A 64-bit window for the decoders that take several bytes at once: pending bits at the top of
// `bits`, those below them zero.
struct BitWindow {
    uint64_t bits = 0;
    int count = 0;

    void Append(uint32_t byte) {
        bits |= uint64_t{byte} << (56 - count);
        count += 8;
    }
    // As many whole bytes from data[*pos] as fit, taken from the 8 there as one word; the caller
    // has checked them with NoFFIn8.
    void FillWhole(const uint8_t* data, int32_t* pos) {
        if (count <= 56) *pos += AppendWholeBytes(bits, count, LoadBigEndian64(data + *pos));
    }
    uint32_t Peek(int n) const { return n == 0 ? 0 : static_cast<uint32_t>(bits >> (64 - n)); }
    void Skip(int n) {
        if (n > 0) {
            bits <<= n;
            count -= n;
        }
    }
};

// Makes at least `need` (0..16) bits pending, fetching ahead while fewer than 25 are; with the
// byte fetch's rules for the sequential decoders or the others' (kSequential, as there).
template <bool kSequential = false> inline int32_t FillBits(const BitStream& bs, int need) {
    BitReaderState* st = bs.state;
    // A pending marker leaves the state as it is.
    if (*bs.marker != 0)
        return need > st->bitCount ? (kSequential ? StatusEndOfData : StatusBadCode) : StatusOk;
    uint32_t acc = static_cast<uint32_t>(st->accumulator);
    int count = st->bitCount;
    const int32_t status = FetchBytes<kSequential>(bs.data, bs.size, bs.pos, bs.marker, count, need,
                                                   [&acc](uint32_t byte) { acc = (acc << 8) | byte; });
    st->accumulator = acc;
    st->bitCount = count;
    return status;
}

// True when `code` of length `length` is at most the last code of that length (-1: none).
inline bool WithinMaxcode(const HuffmanDecodeTable* spec, int length, uint32_t code) {
    const int16_t maxcode = spec->maxcode[length];
    return maxcode != -1 && code <= static_cast<uint16_t>(maxcode);
}

inline uint32_t SymbolOf(const HuffmanDecodeTable* spec, int length, uint32_t code) {
    // The builder keeps valptr + code - mincode inside the table for every matching code; the
    // mask only keeps a damaged spec from reading outside it.
    return spec->huffval[(spec->valptr[length] + code - spec->mincode[length]) & 0xFF];
}

// The window of the decoders that run through many blocks in one call (DecodeMcusSequential, the
// progressive first scans' runs): `count` (0..64) pending bits at the top of `bits`, those below
// them zero, fetched from the data bytes before p. It never takes in a marker or the fill bytes
// before one, nor fill bytes at the very end: its fetch stops in front of them, so that the bits
// it holds are handed back to the canonical state (StoreSequentialState) as they stand.
struct RowWindow {
    uint64_t bits;
    int count;
    const uint8_t* p;
};

// Fills the window byte by byte up to 57 bits or more pending, or stops in front of a marker or
// the end: the refill for a word that holds a 0xFF or for the last 7 bytes. Defined with the
// sequential row decoder.
RowWindow RefillRowWindow(RowWindow w, const uint8_t* dataEnd);

// A code of 9 to 16 bits at the top of bits (16 pending): (length << 16) | symbol, 0 for none.
uint32_t LongCode(const HuffmanDecodeTable* spec, uint64_t bits);

// Next Huffman symbol: an 8-bit lookahead, then one length at a time from 9 to 16.
template <bool kSequential = false>
inline int32_t DecodeSymbol(const BitStream& bs, const HuffmanDecodeTable* spec, uint32_t* symbol) {
    BitReaderState* st = bs.state;
    int length;
    if (st->bitCount < 8) {
        const int32_t status = FillBits<kSequential>(bs, 0);
        if (status != StatusOk) return status;
    }
    if (st->bitCount >= 8) {
        const uint32_t entry = spec->lookup[PendingBits(st, 8)];
        if (entry >> 16) {
            st->bitCount -= static_cast<int32_t>(entry >> 16);
            *symbol = entry & 0xFFFF;
            return StatusOk;
        }
        length = 9;
    } else {
        length = 1;
    }
    if (st->bitCount < length) {
        const int32_t status = FillBits<kSequential>(bs, length);
        if (status != StatusOk) return status;
    }
    uint32_t code = TakeBits(st, length);
    while (true) {
        if (WithinMaxcode(spec, length, code)) {
            *symbol = SymbolOf(spec, length, code);
            return StatusOk;
        }
        if (st->bitCount < 1) {
            const int32_t status = FillBits<kSequential>(bs, 1);
            if (status != StatusOk) return status;
        }
        code = (code << 1) | TakeBits(st, 1);
        if (++length > 16) break;
    }
    *symbol = 0;
    return StatusBadCode;
}

// The next s (0..15) bits as a signed value (EXTEND).
template <bool kSequential = false>
inline int32_t ReceiveExtend(const BitStream& bs, int s, int32_t* value) {
    BitReaderState* st = bs.state;
    if (st->bitCount < s) {
        const int32_t status = FillBits<kSequential>(bs, s);
        if (status != StatusOk) return status;
    }
    if (s == 0) {
        *value = 0;
        return StatusOk;
    }
    *value = ExtendMagnitude(static_cast<int32_t>(TakeBits(st, s)), s);
    return StatusOk;
}

// The next DC difference, a category symbol and its magnitude bits, added to *pred (16 bits, wrapping).
template <bool kSequential = false>
inline int32_t DecodeDcDifference(const BitStream& bs, const HuffmanDecodeTable* spec, int16_t* pred) {
    uint32_t t;
    int32_t status = DecodeSymbol<kSequential>(bs, spec, &t);
    if (status != StatusOk) return status;
    if (t != 0) {
        int32_t diff;
        status = ReceiveExtend<kSequential>(bs, static_cast<int>(t & 15), &diff);
        if (status != StatusOk) return status;
        *pred = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*pred + diff)));
    }
    return StatusOk;
}
