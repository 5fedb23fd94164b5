// Builders of the decode-side forms of Huffman and quantisation tables.
#include <cstring>

#include "primitives/reference.h"
#include "primitives/variants.h"
#include "primitives/zigzag.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/table_builders.h"
#endif

namespace ref {

// The value is sizeof of the struct as compiled here, so storage sized from this call stays right
// when a field is added to HuffmanDecodeTable.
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

// bits holds 16 counts, one per code length, and huffval the symbols in code order. The table is
// cleared before the counts are checked, so after StatusBadTable its old contents are gone and it
// must not be used.
int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec) {
    if (!bits || !huffval || !spec) return StatusNullPointer;
    std::memset(spec, 0, sizeof(*spec));

    // Code sizes in code order, with a terminating 0.
    uint8_t sizes[257] = {};
    uint32_t codes[257] = {};
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = bits[length - 1];
        // Checked before the sizes are written: at most 256 codes fit, which leaves sizes[256]
        // free for the terminator.
        if (count + n > 256) return StatusBadTable;
        for (int i = 0; i < n; ++i) sizes[count++] = static_cast<uint8_t>(length);
    }
    sizes[count] = 0;

    // Canonical codes: consecutive within a length, shifted left at each length step.
    if (sizes[0] != 0) {
        // With one code of length 2 and five of length 3, the first code is 00; code becomes 1, is
        // shifted to 2, and the next five are 010 to 110.
        uint32_t code = 0;
        int size = sizes[0];
        int k = 0;
        for (;;) {
            while (sizes[k] == size) codes[k++] = code++;
            if (sizes[k] == 0) break;
            do {
                // A length without codes still shifts, so the loop runs until size reaches the
                // next length in use. Sizes never decrease and sizes[k] is not 0 here, so it ends.
                code <<= 1;
                ++size;
            } while (sizes[k] != size);
        }
    }

    int first = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = bits[length - 1];
        if (n == 0) {
            // Marks a length without codes; its valptr and mincode stay 0 from the memset.
            spec->maxcode[length] = -1;
            continue;
        }
        spec->valptr[length] = static_cast<uint16_t>(first);
        // In the example above, length 3 gets valptr 1, mincode 2 and maxcode 6, so code 100 (4)
        // has its symbol at huffval[1 + 4 - 2].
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
        // Counts that claim more short codes than exist end here: the third code of length 1 would
        // be 2, and its start 256.
        if (start + span > 256) return StatusBadTable;
        // The length is at least 1, so a lookup entry of 0 means that no code of up to 8 bits
        // matches. Code 010 fills entries 64 to 95.
        const uint32_t entry = (static_cast<uint32_t>(length) << 16) | huffval[k];
        for (uint32_t i = 0; i < span; ++i) spec->lookup[start + i] = entry;
    }
    return StatusOk;
}

int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table) {
    if (!raw || !table) return StatusNullPointer;
    // raw is read in zigzag order, 64 bytes, and values is filled in natural order.
    for (int n = 0; n < 64; ++n) table->values[n] = raw[kZigzagOfNatural.of[n]];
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
#if MJPGDEC_X86_VARIANTS
// Without a byte shuffle, SSE2 reorders no faster than the reference; SSE4.1 and AVX add
// nothing to the shuffles.
constexpr VariantTable<decltype(ref::DequantTableBuild)> kDequantTableBuild = {
    ref::DequantTableBuild,   ref::DequantTableBuild,   ssse3::DequantTableBuild,
    ssse3::DequantTableBuild, ssse3::DequantTableBuild, ssse3::DequantTableBuild,
};
#else
constexpr VariantTable<decltype(ref::DequantTableBuild)> kDequantTableBuild =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DequantTableBuild);
#endif
} // namespace variants

int32_t DecodeTableSize(int32_t* size) { return Route(variants::kDecodeTableSize, size); }

int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec) {
    return Route(variants::kDecodeTableBuild, bits, huffval, spec);
}

int32_t BitReaderStateSize(int32_t* size) { return Route(variants::kBitReaderStateSize, size); }

int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table) {
    return Route(variants::kDequantTableBuild, raw, table);
}
