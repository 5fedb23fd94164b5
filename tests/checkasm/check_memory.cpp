// The memory primitives at every level, across alignments and the sizes where stores change
// kind (vector, cache-bypassing).
#include "primitives/cache_bypass.h"
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Makes every block a memory primitive writes go through the cache-bypassing stores (or none),
// for as long as it lives: the processor's cache size alone would leave one path unreached.
class ForcedCacheBypass {
  public:
    explicit ForcedCacheBypass(int64_t threshold) { SetCacheBypassThresholdForTesting(threshold); }
    ~ForcedCacheBypass() { SetCacheBypassThresholdForTesting(kCacheBypassMeasured); }
    ForcedCacheBypass(const ForcedCacheBypass&) = delete;
    ForcedCacheBypass& operator=(const ForcedCacheBypass&) = delete;
};

void CheckZeroAndCopyBytes(const char* name) {
    std::mt19937 rng = Rng(name);
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 300; ++n) lengths.push_back(n);
    for (int32_t n : {512 * 1024 - 1, 512 * 1024 + 7, (1 << 20) + 33, (2 << 20) + 65}) lengths.push_back(n);
    for (int32_t len : lengths) {
        const size_t offset = rng() % 32;
        std::vector<uint8_t> src(static_cast<size_t>(len) + 31);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        const uint8_t* from = src.data() + rng() % 32;
        Guarded expectedZero(static_cast<size_t>(len), offset),
            expectedCopy(static_cast<size_t>(len), offset);
        ASSERT_EQ(ref::ZeroBytes(expectedZero.data(), len), StatusOk);
        ASSERT_EQ(ref::CopyBytes(from, expectedCopy.data(), len), StatusOk);
        for (int32_t level : SupportedLevels()) {
            Guarded zero(static_cast<size_t>(len), offset), copy(static_cast<size_t>(len), offset);
            ForcedLevel forced(level);
            ASSERT_EQ(ZeroBytes(zero.data(), len), StatusOk);
            ASSERT_EQ(CopyBytes(from, copy.data(), len), StatusOk);
            ASSERT_TRUE(SameBytes("ZeroBytes", expectedZero, zero, level)) << "length " << len;
            ASSERT_TRUE(SameBytes("CopyBytes", expectedCopy, copy, level)) << "length " << len;
        }
    }
}

TEST(Checkasm, ZeroAndCopyBytes) { CheckZeroAndCopyBytes("ZeroAndCopyBytes"); }

TEST(Checkasm, ZeroAndCopyBytesBypassingTheCache) {
    ForcedCacheBypass everything(0);
    CheckZeroAndCopyBytes("ZeroAndCopyBytesBypassingTheCache");
}

TEST(Checkasm, ZeroAndCopyBytesThroughTheCache) {
    ForcedCacheBypass nothing(INT64_MAX);
    CheckZeroAndCopyBytes("ZeroAndCopyBytesThroughTheCache");
}

} // namespace
} // namespace checkasm
