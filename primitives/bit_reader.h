// The bit reader that every entropy decoder is built on: whole-byte fetches with 0xFF 0x00
// unstuffing, stopping at the first marker, at most 32 bits pending in the low half of the
// accumulator. These are internal helpers, not entry points.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

// The caller's stream arguments and the scan's bit-reader state, passed together.
struct BitStream {
    const uint8_t* data;
    int32_t size;
    int32_t* pos;
    int32_t* marker;
    BitReaderState* state;
};

// Natural position of each zig-zag index; indices 64..78 (runs past the end of a corrupt block)
// land on 63.
extern const uint8_t kZigzagToNatural[79];
// (-1 << s) + 1: added to a magnitude whose top bit is 0.
extern const int32_t kExtendOffset[16];

inline uint32_t PendingBits(const BitReaderState* st, int n) {
    // n <= bitCount <= 32; the bits above the pending ones are never looked at.
    return static_cast<uint32_t>((st->accumulator >> (st->bitCount - n)) & ((uint64_t{1} << n) - 1));
}

inline uint32_t TakeBits(BitReaderState* st, int n) {
    const uint32_t v = PendingBits(st, n);
    st->bitCount -= n;
    return v;
}

// Makes at least `need` (0..16) bits pending, fetching ahead while fewer than 25 are.
inline int32_t FillBits(const BitStream& bs, int need) {
    BitReaderState* st = bs.state;
    if (*bs.marker != 0) return need > st->bitCount ? StatusBadCode : StatusOk;
    int32_t p = *bs.pos;
    uint32_t acc = static_cast<uint32_t>(st->accumulator);
    int32_t count = st->bitCount;
    int32_t status = StatusOk;
    while (count < 25) {
        if (p >= bs.size) {
            if (need > count) status = StatusEndOfData;
            break;
        }
        uint32_t byte = bs.data[p++];
        if (byte == 0xFF) {
            bool isData = false;
            bool ended = false;
            while (true) {
                if (p >= bs.size) {
                    ended = true;
                    break;
                }
                const uint32_t next = bs.data[p++];
                if (next == 0x00) {
                    isData = true;
                    break;
                }
                if (next != 0xFF) {
                    *bs.marker = static_cast<int32_t>(next);
                    break;
                }
            }
            if (ended) {
                // A lone 0xFF at the very end: nothing more can ever come.
                status = StatusEndOfData;
                break;
            }
            if (!isData) {
                if (need > count) status = StatusEndOfData;
                break;
            }
        }
        acc = (acc << 8) | byte;
        count += 8;
    }
    *bs.pos = p;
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

// Next Huffman symbol: an 8-bit lookahead, then one length at a time from 9 to 16.
inline int32_t DecodeSymbol(const BitStream& bs, const HuffmanDecodeTable* spec, uint32_t* symbol) {
    BitReaderState* st = bs.state;
    int length;
    if (st->bitCount < 8) {
        const int32_t status = FillBits(bs, 0);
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
        const int32_t status = FillBits(bs, length);
        if (status != StatusOk) return status;
    }
    uint32_t code = TakeBits(st, length);
    while (true) {
        if (WithinMaxcode(spec, length, code)) {
            *symbol = SymbolOf(spec, length, code);
            return StatusOk;
        }
        if (st->bitCount < 1) {
            const int32_t status = FillBits(bs, 1);
            if (status != StatusOk) return status;
        }
        code = (code << 1) | TakeBits(st, 1);
        if (++length > 16) break;
    }
    *symbol = 0;
    return StatusBadCode;
}

// The next s (0..15) bits as a signed value (EXTEND).
inline int32_t ReceiveExtend(const BitStream& bs, int s, int32_t* value) {
    BitReaderState* st = bs.state;
    if (st->bitCount < s) {
        const int32_t status = FillBits(bs, s);
        if (status != StatusOk) return status;
    }
    if (s == 0) {
        *value = 0;
        return StatusOk;
    }
    int32_t v = static_cast<int32_t>(TakeBits(st, s));
    if (((v >> (s - 1)) & 1) == 0) v += kExtendOffset[s];
    *value = v;
    return StatusOk;
}
