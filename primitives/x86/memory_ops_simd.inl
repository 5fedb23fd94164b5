// Fill, copy and plane copy for one instruction set; included inside its namespace by each
// memory_ops_<isa>.cpp, which defines before it:
//   Vec: the vector type and its loads and stores (kBytes wide);
//   kFillFloor, kCopyFloor, kPlaneFloor: sizes below which a call never bypasses the cache;
//   kLibraryFrom: the size from which blocks that stay in the cache go to the C library's
//   memset and memcpy instead, which choose their stores from the processor at run time and can
//   use wider ones than the instruction set of the level.
// Blocks below kNeverBypassed bytes are not even asked about (the question costs a call), not
// even when a test forces bypassing.
//
// Bit-identical to the reference: exactly len bytes (or width bytes of each row) are written,
// whatever the alignment; the cache-bypassing stores change speed only.
//
// Every block of at least one vector is written as an unaligned vector at each end and aligned
// vectors in between; the end vectors overlap the aligned ones, which is harmless because the
// source and destination never overlap. Shorter blocks take two overlapping scalar or 16-byte
// stores.

namespace {

constexpr int64_t kNeverBypassed = 256;

inline void FillShort(uint8_t* p, size_t n) {
    const uint64_t z = 0;
    if (n >= 16) {
        const __m128i v = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
    } else if (n >= 8) {
        std::memcpy(p, &z, 8);
        std::memcpy(p + n - 8, &z, 8);
    } else if (n >= 4) {
        std::memcpy(p, &z, 4);
        std::memcpy(p + n - 4, &z, 4);
    } else {
        p[0] = 0;
        p[n / 2] = 0;
        p[n - 1] = 0;
    }
}

inline void CopyShort(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), b);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else {
        const uint8_t a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

// The first aligned vector after p (p itself is covered by the unaligned head store).
inline uint8_t* AlignedAfter(uint8_t* p) {
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + Vec::kBytes) & ~uintptr_t{Vec::kBytes - 1};
    return reinterpret_cast<uint8_t*>(a);
}

inline uint8_t* AlignedBefore(uint8_t* p) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{Vec::kBytes - 1});
}

template <bool kBypass> inline void StoreAligned(uint8_t* p, typename Vec::T v) {
    if constexpr (kBypass)
        Vec::Stream(p, v);
    else
        Vec::Store(p, v);
}

template <bool kBypass> void Fill(uint8_t* p, size_t n) {
    if (n < Vec::kBytes) return FillShort(p, n);
    if (!kBypass && n >= kLibraryFrom) {
        std::memset(p, 0, n);
        return;
    }
    const typename Vec::T z = Vec::Zero();
    Vec::StoreU(p, z);
    Vec::StoreU(p + n - Vec::kBytes, z);
    if (n <= 2 * Vec::kBytes) return;
    uint8_t* a = AlignedAfter(p);
    uint8_t* const end = AlignedBefore(p + n);
    constexpr size_t kStep = 4 * Vec::kBytes;
    for (; a + kStep <= end; a += kStep) {
        StoreAligned<kBypass>(a, z);
        StoreAligned<kBypass>(a + Vec::kBytes, z);
        StoreAligned<kBypass>(a + 2 * Vec::kBytes, z);
        StoreAligned<kBypass>(a + 3 * Vec::kBytes, z);
    }
    // At most three vectors remain; no loop, which a compiler could turn back into a memset call.
    if (a < end) StoreAligned<kBypass>(a, z);
    if (a + Vec::kBytes < end) StoreAligned<kBypass>(a + Vec::kBytes, z);
    if (a + 2 * Vec::kBytes < end) StoreAligned<kBypass>(a + 2 * Vec::kBytes, z);
}

template <bool kBypass> void Copy(uint8_t* d, const uint8_t* s, size_t n) {
    if (n < Vec::kBytes) return CopyShort(d, s, n);
    if (!kBypass && n >= kLibraryFrom) {
        std::memcpy(d, s, n);
        return;
    }
    const typename Vec::T head = Vec::LoadU(s);
    const typename Vec::T tail = Vec::LoadU(s + n - Vec::kBytes);
    Vec::StoreU(d, head);
    Vec::StoreU(d + n - Vec::kBytes, tail);
    if (n <= 2 * Vec::kBytes) return;
    uint8_t* a = AlignedAfter(d);
    uint8_t* const end = AlignedBefore(d + n);
    const ptrdiff_t delta = s - d;
    constexpr size_t kStep = 4 * Vec::kBytes;
    for (; a + kStep <= end; a += kStep) {
        const typename Vec::T v0 = Vec::LoadU(a + delta);
        const typename Vec::T v1 = Vec::LoadU(a + delta + Vec::kBytes);
        const typename Vec::T v2 = Vec::LoadU(a + delta + 2 * Vec::kBytes);
        const typename Vec::T v3 = Vec::LoadU(a + delta + 3 * Vec::kBytes);
        StoreAligned<kBypass>(a, v0);
        StoreAligned<kBypass>(a + Vec::kBytes, v1);
        StoreAligned<kBypass>(a + 2 * Vec::kBytes, v2);
        StoreAligned<kBypass>(a + 3 * Vec::kBytes, v3);
    }
    if (a < end) StoreAligned<kBypass>(a, Vec::LoadU(a + delta));
    if (a + Vec::kBytes < end) StoreAligned<kBypass>(a + Vec::kBytes, Vec::LoadU(a + delta + Vec::kBytes));
    if (a + 2 * Vec::kBytes < end)
        StoreAligned<kBypass>(a + 2 * Vec::kBytes, Vec::LoadU(a + delta + 2 * Vec::kBytes));
}

template <bool kBypass> void CopyRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                                      size_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) Copy<kBypass>(dst + y * dstStride, src + y * srcStride, width);
}

} // namespace

int32_t ZeroBytes(void* dst, int32_t len) {
    if (!dst) return StatusNullPointer;
    if (len <= 0) return StatusBadSize;
    auto* p = static_cast<uint8_t*>(dst);
    if (len < kNeverBypassed) {
        Fill<false>(p, static_cast<size_t>(len));
    } else if (UseCacheBypass(len, kFillFloor)) {
        Fill<true>(p, static_cast<size_t>(len));
        _mm_sfence();
    } else {
        Fill<false>(p, static_cast<size_t>(len));
    }
    return StatusOk;
}

int32_t CopyBytes(const void* src, void* dst, int32_t len) {
    if (!src || !dst) return StatusNullPointer;
    if (len <= 0) return StatusBadSize;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (len < kNeverBypassed) {
        Copy<false>(d, s, static_cast<size_t>(len));
    } else if (UseCacheBypass(len, kCopyFloor)) {
        Copy<true>(d, s, static_cast<size_t>(len));
        _mm_sfence();
    } else {
        Copy<false>(d, s, static_cast<size_t>(len));
    }
    return StatusOk;
}

int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    size_t width = static_cast<size_t>(size.width);
    int32_t height = size.height;
    // Rows without gaps are one run.
    if (srcStride == size.width && dstStride == size.width) {
        width *= static_cast<size_t>(height);
        height = 1;
    }
    const int64_t total = static_cast<int64_t>(size.width) * size.height;
    if (total >= kNeverBypassed && UseCacheBypass(total, kPlaneFloor)) {
        CopyRows<true>(src, srcStride, dst, dstStride, width, height);
        _mm_sfence();
    } else {
        CopyRows<false>(src, srcStride, dst, dstStride, width, height);
    }
    return StatusOk;
}
