// The memory primitives at every level, across alignments and the sizes where stores change
// kind (vector, cache-bypassing).
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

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

} // namespace
} // namespace checkasm
