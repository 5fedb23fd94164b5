// Which of a block's 64 coefficients are not zero, as one bit each in natural order, in SSE2: part of
// every x86-64 processor, so the single implementation of a primitive may take it directly.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace sse2 {

// Bit n: coef[n] != 0.
inline uint64_t NonzeroMask(const int16_t* coef) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* c = reinterpret_cast<const __m128i*>(coef);
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        // Two rows of 8 to 16 bytes, 0xFF where a coefficient is zero.
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(c + 2 * i), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(c + 2 * i + 1), zero);
        const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFF) << (16 * i);
    }
    return mask;
}

} // namespace sse2
