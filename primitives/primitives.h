// Public surface of the imaging primitives: status values, the records the
// decoder owns and hands to the primitives, and every entry point.
#pragma once

#include <cstdint>

// Status values shared by every primitive: 0 is success, failures are negative.
enum PrimitiveStatus : int32_t {
    StatusOk = 0,
    StatusBadRange = -5,
    StatusBadSize = -6,
    StatusNullPointer = -8,
    StatusBadStep = -14,
    StatusBadShift = -32,
    StatusEndOfData = -62,
    StatusBadCode = -63,
    StatusBadTable = -64,
};

// Decode table built from one Huffman table (BITS + HUFFVAL). The five arrays
// are the whole record; the entropy decoders read them directly.
struct HuffmanDecodeTable {
    uint16_t huffval[256]; // symbols in code order, widened
    uint32_t lookup[256];  // next 8 bits -> (length << 16) | symbol, 0 when no short code
    uint16_t mincode[18];  // first code of each length, indexed by length
    int16_t maxcode[18];   // last code of each length, -1 when the length has none
    uint16_t valptr[18];   // index in huffval of the first symbol of each length
};
static_assert(sizeof(HuffmanDecodeTable) == 1644, "decode table layout");

// Bit reader of one scan. The byte position and the pending marker belong to
// the caller and are passed to every entropy call.
struct BitReaderState {
    uint64_t accumulator; // latest byte in the lowest 8 bits
    int32_t bitCount;     // pending bits at the bottom of the accumulator
    int32_t eobRun;       // remaining end-of-band run (progressive AC scans)
    int32_t reserved[2];
};
static_assert(sizeof(BitReaderState) == 24, "bit reader layout");

// Quantiser values in natural row-major order; entry n multiplies coefficient n.
struct DequantTable {
    int16_t values[64];
};

// Plane size as the 2-D primitives take it.
struct PlaneSize {
    int32_t width;
    int32_t height;
};

// Table builders.
int32_t DecodeTableSize(int32_t* size);
int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec);
int32_t BitReaderStateSize(int32_t* size);
int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table);
