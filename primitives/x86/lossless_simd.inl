// The lossless row reconstruction and point transform for one instruction set; included inside
// its namespace by lossless_sse2.cpp, _ssse3.cpp and _avx.cpp, which set MJPGDEC_LOSSLESS_SSSE3 to
// 1 where byte shuffles may be used (and MJPGDEC_LOSSLESS_AVX to 1 for the AVX file). Bit-identical
// to the reference.
//
// Sums are kept modulo 2^16, so a row whose prediction is the sample to the left plus something
// known in advance is a running sum, and running sums vectorise (eight lanes in three
// shift-and-add steps, then the total so far): predictor 1 and the first row (Ra), predictor 4
// (Ra + Rb - Rc) and predictor 5 (Ra + ((Rb - Rc) >> 1), whose halving involves the row above
// only). Predictors 2 and 3 do not depend on the row being built at all. Predictors 6 and 7 halve
// a sum that contains Ra, which no running sum reproduces; they stay sample by sample.

namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline uint16_t U(int16_t v) { return static_cast<uint16_t>(v); }

// Lane i becomes x0 + ... + xi.
inline __m128i PrefixSum(__m128i x) {
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}

inline __m128i BroadcastLast(__m128i x) {
#if MJPGDEC_LOSSLESS_SSSE3
    return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0F0E));
#else
    const __m128i t = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_unpackhi_epi64(t, t);
#endif
}

// out[i] = out[i - 1] + term(i) for i = from .. count - 1, where out[from - 1] is `start`. The
// vector term and the scalar one give the same words. The carried total is updated from each
// group's own sum, so the dependence from group to group is one addition.
template <typename VectorTerm, typename ScalarTerm> inline void
RunningSum(int16_t* out, int32_t from, int32_t count, uint16_t start, VectorTerm term, ScalarTerm scalar) {
    int32_t i = from;
    uint16_t last = start;
    if (count - from >= 8) {
        __m128i carry = _mm_set1_epi16(static_cast<int16_t>(start));
        for (; i + 8 <= count; i += 8) {
            const __m128i s = PrefixSum(term(i));
            Store(out + i, _mm_add_epi16(s, carry));
            carry = _mm_add_epi16(carry, BroadcastLast(s));
        }
        last = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
    }
    for (; i < count; ++i) {
        last = static_cast<uint16_t>(last + scalar(i));
        out[i] = static_cast<int16_t>(last);
    }
}

// floor((Rb - Rc) / 2) of two unsigned words, which always fits a signed word: the rounding-up
// average of Rb and 65535 - Rc is (Rb - Rc + 65536) / 2 rounded down, 32768 too large.
inline __m128i HalfDifference(__m128i rb, __m128i rc) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    return _mm_xor_si128(_mm_avg_epu16(rb, _mm_xor_si128(rc, _mm_set1_epi16(-1))), bias);
}

inline uint16_t HalfDifference(int16_t rb, int16_t rc) {
    return static_cast<uint16_t>((int32_t{U(rb)} - int32_t{U(rc)}) >> 1);
}

// out[i] = combine(prev, i) + diff[i] for i = from .. count - 1, all independent.
template <typename VectorTerm, typename ScalarTerm>
inline void Independent(int16_t* out, int32_t from, int32_t count, VectorTerm term, ScalarTerm scalar) {
    int32_t i = from;
    for (; i + 8 <= count; i += 8) Store(out + i, term(i));
    for (; i < count; ++i) out[i] = static_cast<int16_t>(scalar(i));
}

// Predictors 6 and 7 one sample at a time, the predictor fixed for the whole loop. What does not
// depend on Ra is summed first, so that the chain from sample to sample is as short as it gets:
// subtract, halve, add (predictor 6), or add, halve, add (predictor 7), each time to 16 bits.
template <int kPredictor>
void SerialRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count) {
    uint32_t ra = U(out[0]);
    for (int32_t i = 1; i < count; ++i) {
        const int32_t rb = U(prev[i]), rc = U(prev[i - 1]);
        uint16_t next;
        if constexpr (kPredictor == 6) {
            const uint16_t rest = static_cast<uint16_t>(rb + U(diff[i]));
            next = static_cast<uint16_t>(((static_cast<int32_t>(ra) - rc) >> 1) + rest);
        } else {
            next = static_cast<uint16_t>(((ra + static_cast<uint32_t>(rb)) >> 1) + U(diff[i]));
        }
        out[i] = static_cast<int16_t>(next);
        ra = next;
    }
}

} // namespace

int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform) {
    if (!diff || !out) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (precision < 2 || precision > 16 || pointTransform < 0) return StatusBadRange;
    const int32_t bits = precision - pointTransform - 1;
    const uint16_t initial = static_cast<uint16_t>(bits >= 0 ? uint32_t{1} << bits : 0);
    RunningSum(
        out, 0, count, initial, [diff](int32_t i) { return Load(diff + i); },
        [diff](int32_t i) { return U(diff[i]); });
    return StatusOk;
}

int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor) {
    if (!diff || !prev || !out) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (predictor < 1 || predictor > 7) return StatusBadRange;
    // Whatever the predictor, the first sample is predicted from the one above.
    const uint16_t first = static_cast<uint16_t>(U(prev[0]) + U(diff[0]));
    out[0] = static_cast<int16_t>(first);
    switch (predictor) {
    case 1:
        RunningSum(
            out, 1, count, first, [diff](int32_t i) { return Load(diff + i); },
            [diff](int32_t i) { return U(diff[i]); });
        break;
    case 2:
        Independent(
            out, 1, count, [diff, prev](int32_t i) { return _mm_add_epi16(Load(diff + i), Load(prev + i)); },
            [diff, prev](int32_t i) { return U(diff[i]) + U(prev[i]); });
        break;
    case 3:
        Independent(
            out, 1, count,
            [diff, prev](int32_t i) { return _mm_add_epi16(Load(diff + i), Load(prev + i - 1)); },
            [diff, prev](int32_t i) { return U(diff[i]) + U(prev[i - 1]); });
        break;
    case 4:
        RunningSum(
            out, 1, count, first,
            [diff, prev](int32_t i) {
                return _mm_add_epi16(Load(diff + i), _mm_sub_epi16(Load(prev + i), Load(prev + i - 1)));
            },
            [diff, prev](int32_t i) {
                return static_cast<uint16_t>(U(diff[i]) + U(prev[i]) - U(prev[i - 1]));
            });
        break;
    case 5:
        RunningSum(
            out, 1, count, first,
            [diff, prev](int32_t i) {
                return _mm_add_epi16(Load(diff + i), HalfDifference(Load(prev + i), Load(prev + i - 1)));
            },
            [diff, prev](int32_t i) {
                return static_cast<uint16_t>(U(diff[i]) + HalfDifference(prev[i], prev[i - 1]));
            });
        break;
    case 6: SerialRow<6>(diff, prev, out, count); break;
    default: SerialRow<7>(diff, prev, out, count); break;
    }
    return StatusOk;
}

#if !MJPGDEC_LOSSLESS_SSSE3 || MJPGDEC_LOSSLESS_AVX
// SSSE3 has nothing for the shift; levels 2 to 4 run SSE2's.
int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count) {
    if (!samples) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (pointTransform < 0) return StatusBadShift;
    if (pointTransform == 0) return StatusOk;
    // A word shift by 16 or more clears the word, as the reference does.
    const __m128i shift = _mm_cvtsi32_si128(pointTransform > 16 ? 16 : pointTransform);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) Store(samples + i, _mm_sll_epi16(Load(samples + i), shift));
    for (; i < count; ++i)
        samples[i] = static_cast<int16_t>(
            pointTransform > 15 ? 0 : static_cast<uint16_t>(U(samples[i]) << pointTransform));
    return StatusOk;
}
#endif
