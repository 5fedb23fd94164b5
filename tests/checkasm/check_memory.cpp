// The memory primitives at every level, across alignments and the sizes where stores change
// kind (scalar ends, one vector, aligned vectors, cache-bypassing), each with the cache-bypassing
// stores off and forced on.
#include "primitives/cache_bypass.h"
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Makes every block from `threshold` bytes on bypass the cache, for as long as it lives.
class ForcedBypass {
  public:
    explicit ForcedBypass(int64_t threshold) { SetCacheBypassThresholdForTesting(threshold); }
    ~ForcedBypass() { SetCacheBypassThresholdForTesting(kCacheBypassMeasured); }
    ForcedBypass(const ForcedBypass&) = delete;
    ForcedBypass& operator=(const ForcedBypass&) = delete;
};

TEST(Checkasm, ZeroAndCopyBytes) {
    std::mt19937 rng = Rng("ZeroAndCopyBytes");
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
        for (int bypass = 0; bypass < 2; ++bypass) {
            ForcedBypass forcedBypass(bypass ? 0 : kCacheBypassMeasured);
            for (int32_t level : SupportedLevels()) {
                Guarded zero(static_cast<size_t>(len), offset), copy(static_cast<size_t>(len), offset);
                ForcedLevel forced(level);
                ASSERT_EQ(ZeroBytes(zero.data(), len), StatusOk);
                ASSERT_EQ(CopyBytes(from, copy.data(), len), StatusOk);
                ASSERT_TRUE(SameBytes("ZeroBytes", expectedZero, zero, level))
                    << "length " << len << ", bypass " << bypass;
                ASSERT_TRUE(SameBytes("CopyBytes", expectedCopy, copy, level))
                    << "length " << len << ", bypass " << bypass;
            }
        }
    }
}

// Refused arguments: the reference's status, and not a byte written.
TEST(Checkasm, ZeroAndCopyBytesRefusals) {
    const uint8_t src[16] = {1};
    for (int32_t level : SupportedLevels()) {
        ForcedLevel forced(level);
        Guarded dst(16);
        for (int32_t len : {0, -1, INT32_MIN}) {
            EXPECT_EQ(ZeroBytes(dst.data(), len), StatusBadSize) << Context(level);
            EXPECT_EQ(CopyBytes(src, dst.data(), len), StatusBadSize) << Context(level);
        }
        EXPECT_EQ(ZeroBytes(nullptr, 16), StatusNullPointer) << Context(level);
        EXPECT_EQ(CopyBytes(nullptr, dst.data(), 16), StatusNullPointer) << Context(level);
        EXPECT_EQ(CopyBytes(src, nullptr, 16), StatusNullPointer) << Context(level);
        Guarded untouched(16);
        EXPECT_TRUE(SameBytes("refused calls", untouched, dst, level));
    }
}

} // namespace
} // namespace checkasm
