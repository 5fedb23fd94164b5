// The three-plane interleave and the black step for one instruction set; included inside its
// namespace by each interleave_<isa>.cpp, which sets MJPGDEC_INTERLEAVE_SSSE3 to 1 where byte
// shuffles may be used. Bit-identical to the reference.
//
// Both work on groups of 16 pixels: 16 samples of each plane (or of the key) against 48 packed
// bytes, i.e. three vectors. With SSSE3 a byte shuffle puts every sample in place; SSE2 has none,
// so it widens samples to 4-byte pixels with unpacks and squeezes the fourth byte out with shifts
// and masks.

namespace {

#if MJPGDEC_INTERLEAVE_SSSE3

// kSpread.mask[k][r]: where sample i of plane k goes in output vector r (byte 16 r + j of the
// group is sample (16 r + j) / 3 of plane (16 r + j) % 3); 0x80 clears the byte.
// kTriple.mask[r]: byte j of output vector r takes key sample (16 r + j) / 3.
struct alignas(16) SpreadMasks {
    uint8_t mask[3][3][16];
    constexpr SpreadMasks() : mask() {
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 16; ++j) {
                    const int g = 16 * r + j;
                    mask[k][r][j] = static_cast<uint8_t>(g % 3 == k ? g / 3 : 0x80);
                }
    }
};
struct alignas(16) TripleMasks {
    uint8_t mask[3][16];
    constexpr TripleMasks() : mask() {
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 16; ++j) mask[r][j] = static_cast<uint8_t>((16 * r + j) / 3);
    }
};
constexpr SpreadMasks kSpread;
constexpr TripleMasks kTriple;

inline __m128i Mask(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

inline void Interleave3(__m128i a, __m128i b, __m128i c, __m128i out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Mask(kSpread.mask[0][r])),
                                           _mm_shuffle_epi8(b, Mask(kSpread.mask[1][r]))),
                              _mm_shuffle_epi8(c, Mask(kSpread.mask[2][r])));
}

inline void Triple(__m128i k, __m128i out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = _mm_shuffle_epi8(k, Mask(kTriple.mask[r]));
}

#else

// Four 4-byte pixels (the fourth byte of each ignored) to 12 bytes, the top 4 bytes zero.
inline __m128i Squeeze(__m128i px) {
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    // Within each 8-byte half: pixel 0 stays, pixel 1 moves down a byte.
    const __m128i halves =
        _mm_or_si128(_mm_and_si128(px, first), _mm_and_si128(_mm_srli_epi64(px, 8), second));
    // The upper half's 6 bytes follow the lower half's. Masks rather than 8-byte moves, which
    // would compete with the unpacks and byte shifts for the same execution units.
    const __m128i lower = _mm_set_epi64x(0, -1), upper = _mm_set_epi64x(-1, 0);
    return _mm_or_si128(_mm_and_si128(halves, lower), _mm_srli_si128(_mm_and_si128(halves, upper), 2));
}

// Four squeezed 12-byte pieces to three full vectors.
inline void Join(__m128i g0, __m128i g1, __m128i g2, __m128i g3, __m128i out[3]) {
    out[0] = _mm_or_si128(g0, _mm_slli_si128(g1, 12));
    out[1] = _mm_or_si128(_mm_srli_si128(g1, 4), _mm_slli_si128(g2, 8));
    out[2] = _mm_or_si128(_mm_srli_si128(g2, 8), _mm_slli_si128(g3, 4));
}

inline void Interleave3(__m128i a, __m128i b, __m128i c, __m128i out[3]) {
    const __m128i z = _mm_setzero_si128();
    const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
    const __m128i cLo = _mm_unpacklo_epi8(c, z), cHi = _mm_unpackhi_epi8(c, z);
    Join(Squeeze(_mm_unpacklo_epi16(abLo, cLo)), Squeeze(_mm_unpackhi_epi16(abLo, cLo)),
         Squeeze(_mm_unpacklo_epi16(abHi, cHi)), Squeeze(_mm_unpackhi_epi16(abHi, cHi)), out);
}

inline void Triple(__m128i k, __m128i out[3]) {
    const __m128i lo = _mm_unpacklo_epi8(k, k), hi = _mm_unpackhi_epi8(k, k);
    Join(Squeeze(_mm_unpacklo_epi16(lo, lo)), Squeeze(_mm_unpackhi_epi16(lo, lo)),
         Squeeze(_mm_unpacklo_epi16(hi, hi)), Squeeze(_mm_unpackhi_epi16(hi, hi)), out);
}

#endif

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

enum class Stores { Unaligned, Aligned, Bypass };

template <Stores kStores> inline void Store3(uint8_t* p, const __m128i v[3]) {
    for (int r = 0; r < 3; ++r) {
        auto* q = reinterpret_cast<__m128i*>(p + 16 * r);
        if constexpr (kStores == Stores::Bypass)
            _mm_stream_si128(q, v[r]);
        else if constexpr (kStores == Stores::Aligned)
            _mm_store_si128(q, v[r]);
        else
            _mm_storeu_si128(q, v[r]);
    }
}

// kGrey: the three planes are one (a grey image), whose samples need only be tripled.
template <Stores kStores, bool kGrey>
inline void PackGroup(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, int64_t x) {
    __m128i v[3];
    if constexpr (kGrey)
        Triple(Load(p0 + x), v);
    else
        Interleave3(Load(p0 + x), Load(p1 + x), Load(p2 + x), v);
    Store3<kStores>(out + 3 * x, v);
}

// One row. Groups may overlap (the first and last are placed at the row's ends, the others on
// aligned output addresses): they write the same bytes again, since no output is an input.
template <bool kBypass, bool kGrey>
void PackRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, int64_t width) {
    if (width < 16) {
        for (int64_t x = 0; x < width; ++x) {
            out[3 * x + 0] = p0[x];
            out[3 * x + 1] = p1[x];
            out[3 * x + 2] = p2[x];
        }
        return;
    }
    PackGroup<Stores::Unaligned, kGrey>(p0, p1, p2, out, 0);
    // 3 x 11 = 1 (mod 16): this many pixels bring the output to a 16-byte boundary.
    const int64_t lead = static_cast<int64_t>((0 - reinterpret_cast<uintptr_t>(out)) * 11 & 15);
    int64_t x = lead;
    for (; x + 16 <= width; x += 16)
        PackGroup<kBypass ? Stores::Bypass : Stores::Aligned, kGrey>(p0, p1, p2, out, x);
    if (x != width) PackGroup<Stores::Unaligned, kGrey>(p0, p1, p2, out, width - 16);
}

inline uint8_t ScaleByKey(uint8_t v, uint8_t k, int32_t flip) {
    return static_cast<uint8_t>(((v ^ flip) * k + 127) / 255);
}

// 16 bytes v (after the flip) times 16 key bytes k, / 255 rounded to nearest: t = v k + 127 fits
// 16 bits, and t / 255 is (t x 0x8081) >> 23 for every such t.
inline __m128i ScaleByKey(__m128i v, __m128i k, __m128i flip) {
    const __m128i z = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(127), magic = _mm_set1_epi16(static_cast<int16_t>(0x8081));
    v = _mm_xor_si128(v, flip);
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, z), _mm_unpacklo_epi8(k, z));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, z), _mm_unpackhi_epi8(k, z));
    lo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(lo, half), magic), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(hi, half), magic), 7);
    return _mm_packus_epi16(lo, hi);
}

inline void KeyGroup(const uint8_t* in, const uint8_t* key, __m128i flip, __m128i out[3]) {
    __m128i k[3];
    Triple(Load(key), k);
    for (int r = 0; r < 3; ++r) out[r] = ScaleByKey(Load(in + 16 * r), k[r], flip);
}

// One row in place. The last group may overlap the one before; it is computed from the row as
// it was, before any store.
void KeyRow(uint8_t* row, const uint8_t* key, int64_t width, int32_t flip) {
    int64_t x = 0;
    if (width >= 16) {
        const __m128i f = _mm_set1_epi8(static_cast<char>(flip));
        __m128i last[3];
        const int64_t lastX = width - 16;
        KeyGroup(row + 3 * lastX, key + lastX, f, last);
        for (; x < lastX; x += 16) {
            __m128i v[3];
            KeyGroup(row + 3 * x, key + x, f, v);
            Store3<Stores::Unaligned>(row + 3 * x, v);
        }
        Store3<Stores::Unaligned>(row + 3 * lastX, last);
        return;
    }
    for (; x < width; ++x)
        for (int c = 0; c < 3; ++c) row[3 * x + c] = ScaleByKey(row[3 * x + c], key[x], flip);
}

} // namespace

int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size) {
    if (!planes || !dst || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    int64_t width = size.width;
    int32_t height = size.height;
    if (srcStride == size.width && static_cast<int64_t>(dstStride) == 3 * width) {
        width *= height;
        height = 1;
    }
    const int64_t bytes = 3 * static_cast<int64_t>(size.width) * size.height;
    const bool bypass = UseCacheBypass(bytes, kBypassFloor);
    const bool grey = planes[0] == planes[1] && planes[1] == planes[2];
    const auto row = bypass ? (grey ? PackRow<true, true> : PackRow<true, false>)
                            : (grey ? PackRow<false, true> : PackRow<false, false>);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t in = static_cast<int64_t>(y) * srcStride;
        row(planes[0] + in, planes[1] + in, planes[2] + in, dst + static_cast<int64_t>(y) * dstStride, width);
    }
    if (bypass) _mm_sfence();
    return StatusOk;
}

int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert) {
    if (!dst || !key) return StatusNullPointer;
    if (dstStride <= 0 || keyStride <= 0) return StatusBadStep;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    const int32_t flip = invert ? 255 : 0;
    for (int32_t row = 0; row < size.height; ++row)
        KeyRow(dst + static_cast<int64_t>(row) * dstStride, key + static_cast<int64_t>(row) * keyStride,
               size.width, flip);
    return StatusOk;
}
