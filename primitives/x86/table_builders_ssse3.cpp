// DequantTableBuild for dispatch levels 2 to 5 (SSSE3), bit-identical to the reference: the
// zig-zag reorder as byte shuffles. Each 16 bytes of the table in natural order gather from the
// four 16-byte quarters of the raw table with one pshufb each (lanes that another quarter fills
// are zeroed by the shuffle and merged with por), then widen to 16 bits.
#include <immintrin.h>

#include "primitives/x86/table_builders.h"
#include "primitives/zigzag.h"

namespace ssse3 {
namespace {

struct ReorderMasks {
    alignas(16) int8_t of[4][4][16]; // [output quarter][raw quarter][lane]
    constexpr ReorderMasks() : of() {
        for (int out = 0; out < 4; ++out)
            for (int in = 0; in < 4; ++in)
                for (int lane = 0; lane < 16; ++lane) {
                    const int source = kZigzagOfNatural.of[16 * out + lane] - 16 * in;
                    of[out][in][lane] = static_cast<int8_t>(source >= 0 && source < 16 ? source : -128);
                }
    }
};
constexpr ReorderMasks kMasks;

} // namespace

int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table) {
    if (!raw || !table) return StatusNullPointer;
    __m128i in[4];
    for (int i = 0; i < 4; ++i) in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw) + i);
    __m128i* out = reinterpret_cast<__m128i*>(table->values);
    const __m128i zero = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kMasks.of[q]);
        const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], _mm_load_si128(m + 0)),
                                                        _mm_shuffle_epi8(in[1], _mm_load_si128(m + 1))),
                                           _mm_or_si128(_mm_shuffle_epi8(in[2], _mm_load_si128(m + 2)),
                                                        _mm_shuffle_epi8(in[3], _mm_load_si128(m + 3))));
        _mm_storeu_si128(out + 2 * q, _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(out + 2 * q + 1, _mm_unpackhi_epi8(bytes, zero));
    }
    return StatusOk;
}

} // namespace ssse3
