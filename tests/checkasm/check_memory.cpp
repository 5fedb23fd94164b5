// The memory primitives: every implementation against the reference, across alignments and the
// sizes where stores change kind (scalar ends, one vector, aligned vectors, cache-bypassing),
// with the processor's own answer on bypassing and with bypassing forced on and off; and their
// timings.
#include <climits>

#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Shared by three tests that differ only in when stores bypass the cache. The caller sets that up
// beforehand, and the name is passed to Rng.
void CheckZeroAndCopyBytes(const char* name) {
    std::mt19937 rng = Rng(name);
    const auto zeroImpls = CheckedImplementations(variants::kZeroBytes, ref::ZeroBytes, "ZeroBytes");
    const auto copyImpls = CheckedImplementations(variants::kCopyBytes, ref::CopyBytes, "CopyBytes");
    std::vector<int32_t> lengths;
    // Every length up to 300 reaches each mix of scalar ends and whole vectors. The larger ones
    // sit near 512 KiB, 1 MiB and 2 MiB but off the round number, so they leave a tail as well.
    for (int32_t n = 1; n <= 300; ++n) lengths.push_back(n);
    for (int32_t n : {1000, 4097, 65537, 512 * 1024 - 1, 512 * 1024 + 7, (1 << 20) + 33, (2 << 20) + 65})
        lengths.push_back(n);
    for (int32_t len : lengths) {
        const size_t offset = rng() % 32;
        // The 31 spare bytes let the source start at any offset from 0 to 31 and still have len
        // bytes to read.
        std::vector<uint8_t> src(static_cast<size_t>(len) + 31);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        const uint8_t* from = src.data() + rng() % 32;
        // Expected and actual buffers share one destination offset, while the source offset is
        // drawn separately, so copies meet many relative alignments.
        Guarded expectedZero(static_cast<size_t>(len), offset),
            expectedCopy(static_cast<size_t>(len), offset);
        ASSERT_EQ(ref::ZeroBytes(expectedZero.data(), len), StatusOk);
        ASSERT_EQ(ref::CopyBytes(from, expectedCopy.data(), len), StatusOk);
        for (const auto& impl : zeroImpls) {
            Guarded zero(static_cast<size_t>(len), offset);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(zero.data(), len), StatusOk);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedZero, zero, impl.level)) << "length " << len;
        }
        for (const auto& impl : copyImpls) {
            Guarded copy(static_cast<size_t>(len), offset);
            ForcedLevel forced(impl.level);
            ASSERT_EQ(impl.fn(from, copy.data(), len), StatusOk);
            ASSERT_TRUE(SameBytes(impl.name.c_str(), expectedCopy, copy, impl.level)) << "length " << len;
        }
    }
}

TEST(Checkasm, ZeroAndCopyBytes) { CheckZeroAndCopyBytes("ZeroAndCopyBytes"); }

TEST(Checkasm, ZeroAndCopyBytesBypassingTheCache) {
    // A threshold of 0 makes even the shortest lengths count as large enough to bypass the cache.
    // The object must outlive the call below for this to hold.
    ForcedCacheBypass everything(0);
    CheckZeroAndCopyBytes("ZeroAndCopyBytesBypassingTheCache");
}

TEST(Checkasm, ZeroAndCopyBytesThroughTheCache) {
    // No 32-bit length can reach this threshold, so even the 2 MiB case goes through the cache.
    ForcedCacheBypass nothing(INT64_MAX);
    CheckZeroAndCopyBytes("ZeroAndCopyBytesThroughTheCache");
}

// Refused arguments: the reference's status, and not a byte written.
TEST(Checkasm, ZeroAndCopyBytesRefusals) {
    const uint8_t src[16] = {1};
    for (const auto& impl : Implementations(variants::kZeroBytes, ref::ZeroBytes, "ZeroBytes")) {
        Guarded dst(16);
        // INT32_MIN is included because it can't be negated in 32 bits, so a length check that
        // relies on negation would go wrong on it.
        for (int32_t len : {0, -1, INT32_MIN})
            EXPECT_EQ(impl.fn(dst.data(), len), StatusBadSize) << impl.name;
        EXPECT_EQ(impl.fn(nullptr, 16), StatusNullPointer) << impl.name;
        // A new buffer of the same size shows what dst held before the calls, so any byte written
        // by a refused call appears as a difference.
        const Guarded untouched(16);
        EXPECT_TRUE(SameBytes(impl.name.c_str(), untouched, dst, impl.level));
    }
    for (const auto& impl : Implementations(variants::kCopyBytes, ref::CopyBytes, "CopyBytes")) {
        Guarded dst(16);
        for (int32_t len : {0, -1, INT32_MIN})
            EXPECT_EQ(impl.fn(src, dst.data(), len), StatusBadSize) << impl.name;
        EXPECT_EQ(impl.fn(nullptr, dst.data(), 16), StatusNullPointer) << impl.name;
        EXPECT_EQ(impl.fn(src, nullptr, 16), StatusNullPointer) << impl.name;
        const Guarded untouched(16);
        EXPECT_TRUE(SameBytes(impl.name.c_str(), untouched, dst, impl.level));
    }
}

// Sizes the decoder uses: a line-buffer row, a 1080p packed row, an MCU row's plane, a 1080p frame.
constexpr int32_t kBenchLengths[] = {64, 1000, 5760, 65536, 1920 * 1080 * 3};

struct BenchBuffers {
    std::vector<uint8_t> src, dst;
    // The 64 extra bytes leave room for the small start offsets the benchmarks add, even at the
    // full frame length of 6220800 bytes.
    BenchBuffers() : src(size_t{1920} * 1080 * 3 + 64, 0x5A), dst(size_t{1920} * 1080 * 3 + 64) {}
};

CHECKASM_BENCH(ZeroBytes) {
    BenchBuffers b;
    for (int32_t len : kBenchLengths) {
        const std::string inputs = std::to_string(len) + " bytes";
        // Starting one byte in keeps the destination off any vector boundary, so the timing
        // includes the unaligned head and tail.
        BenchImplementations(variants::kZeroBytes, ref::ZeroBytes, "ZeroBytes", inputs.c_str(), 1,
                             [&](auto* fn) { fn(b.dst.data() + 1, len); });
    }
    // What the cache-bypassing stores give where the processor names its cache.
    ForcedCacheBypass everything(0);
    BenchImplementations(variants::kZeroBytes, ref::ZeroBytes, "ZeroBytes", "6220800 bytes, bypassing", 1,
                         [&](auto* fn) { fn(b.dst.data() + 1, 1920 * 1080 * 3); });
}

CHECKASM_BENCH(CopyBytes) {
    BenchBuffers b;
    for (int32_t len : kBenchLengths) {
        const std::string inputs = std::to_string(len) + " bytes";
        BenchImplementations(variants::kCopyBytes, ref::CopyBytes, "CopyBytes", inputs.c_str(), 1,
                             [&](auto* fn) { fn(b.src.data() + 3, b.dst.data() + 1, len); });
    }
    ForcedCacheBypass everything(0);
    BenchImplementations(variants::kCopyBytes, ref::CopyBytes, "CopyBytes", "6220800 bytes, bypassing", 1,
                         [&](auto* fn) { fn(b.src.data() + 3, b.dst.data() + 1, 1920 * 1080 * 3); });
}

} // namespace
} // namespace checkasm
