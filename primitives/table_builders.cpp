// Builders of the decode-side forms of Huffman and quantisation tables.
#include <cstring>

#include "primitives/reference.h"
#include "primitives/variants.h"

namespace {

// Natural (row-major) index of each zig-zag position.
constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

struct ZigzagIndex {
    uint8_t of[64]; // zig-zag position of each natural index
    constexpr ZigzagIndex() : of() {
        for (int k = 0; k < 64; ++k) of[kNaturalOrder[k]] = static_cast<uint8_t>(k);
    }
};
constexpr ZigzagIndex kZigzag;

} // namespace

namespace ref {

int32_t DecodeTableSize(int32_t* size) {
    if (!size) return StatusNullPointer;
    *size = static_cast<int32_t>(sizeof(HuffmanDecodeTable));
    return StatusOk;
}

int32_t BitReaderStateSize(int32_t* size) {
    if (!size) return StatusNullPointer;
    *size = static_cast<int32_t>(sizeof(BitReaderState));
    return StatusOk;
}

int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec) {
    if (!bits || !huffval || !spec) return StatusNullPointer;
    std::memset(spec, 0, sizeof(*spec));

    // Code sizes in code order, with a terminating 0.
    uint8_t sizes[257] = {};
    uint32_t codes[257] = {};
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = bits[length - 1];
        if (count + n > 256) return StatusBadTable;
        for (int i = 0; i < n; ++i) sizes[count++] = static_cast<uint8_t>(length);
    }
    sizes[count] = 0;

    // Canonical codes: consecutive within a length, shifted left at each length step.
    if (sizes[0] != 0) {
        uint32_t code = 0;
        int size = sizes[0];
        int k = 0;
        for (;;) {
            while (sizes[k] == size) codes[k++] = code++;
            if (sizes[k] == 0) break;
            do {
                code <<= 1;
                ++size;
            } while (sizes[k] != size);
        }
    }

    int first = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = bits[length - 1];
        if (n == 0) {
            spec->maxcode[length] = -1;
            continue;
        }
        spec->valptr[length] = static_cast<uint16_t>(first);
        spec->mincode[length] = static_cast<uint16_t>(codes[first]);
        for (int i = first; i < first + n; ++i) spec->huffval[i] = huffval[i];
        first += n;
        spec->maxcode[length] = static_cast<int16_t>(static_cast<uint16_t>(codes[first - 1]));
    }
    spec->maxcode[17] = -1;

    // Codes of up to 8 bits resolve in one lookup of the next 8 bits.
    for (int k = 0; k < count && sizes[k] <= 8; ++k) {
        const int length = sizes[k];
        const uint32_t span = 1u << (8 - length);
        const uint32_t start = codes[k] << (8 - length);
        if (start + span > 256) return StatusBadTable;
        const uint32_t entry = (static_cast<uint32_t>(length) << 16) | huffval[k];
        for (uint32_t i = 0; i < span; ++i) spec->lookup[start + i] = entry;
    }
    return StatusOk;
}

int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table) {
    if (!raw || !table) return StatusNullPointer;
    for (int n = 0; n < 64; ++n) table->values[n] = raw[kZigzag.of[n]];
    return StatusOk;
}

} // namespace ref

namespace variants {
constexpr VariantTable<decltype(ref::DecodeTableSize)> kDecodeTableSize =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeTableSize);
constexpr VariantTable<decltype(ref::DecodeTableBuild)> kDecodeTableBuild =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeTableBuild);
constexpr VariantTable<decltype(ref::BitReaderStateSize)> kBitReaderStateSize =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::BitReaderStateSize);
constexpr VariantTable<decltype(ref::DequantTableBuild)> kDequantTableBuild =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantTableBuild);
} // namespace variants

int32_t DecodeTableSize(int32_t* size) { return Route(variants::kDecodeTableSize, size); }

int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec) {
    return Route(variants::kDecodeTableBuild, bits, huffval, spec);
}

int32_t BitReaderStateSize(int32_t* size) { return Route(variants::kBitReaderStateSize, size); }

int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table) {
    return Route(variants::kDequantTableBuild, raw, table);
}
