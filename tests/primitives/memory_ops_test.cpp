#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "primitives/primitives.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int kGuard = 64;

// Runs body once at every level this processor can execute, then puts the level back.
template <typename Body> void AtEverySupportedLevel(Body body) {
    const int32_t saved = DispatchLevel.load();
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        if (!ForceDispatchLevel(level)) continue;
        SCOPED_TRACE("level " + std::to_string(level));
        body();
    }
    DispatchLevel.store(saved);
}

// Whether bytes [from, to) of buf all equal value; reports the first that does not.
::testing::AssertionResult AllEqual(const std::vector<uint8_t>& buf, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i) {
        if (buf[i] != value)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{buf[i]} << ", expected " << int{value};
    }
    return ::testing::AssertionSuccess();
}

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 131 + 7); }

// Lengths around every store width a fill or copy may use, and blocks past the sizes where
// cache-bypassing stores come into play.
const int32_t kLengths[] = {1,  2,  3,  4,  5,  7,  8,   9,   15,  16,   17,
                            31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4099};
const int32_t kLargeLengths[] = {(512 << 10) + 3, (1 << 20) + 17, (2 << 20) + 33, (3 << 20) + 5};

void CheckZero(int32_t len, size_t offset) {
    std::vector<uint8_t> buf(kGuard + offset + static_cast<size_t>(len) + kGuard, kSentinel);
    const size_t start = kGuard + offset;
    ASSERT_EQ(ZeroBytes(buf.data() + start, len), StatusOk);
    EXPECT_TRUE(AllEqual(buf, 0, start, kSentinel));
    EXPECT_TRUE(AllEqual(buf, start, start + len, 0));
    EXPECT_TRUE(AllEqual(buf, start + len, buf.size(), kSentinel));
}

void CheckCopy(int32_t len, size_t srcOffset, size_t dstOffset) {
    std::vector<uint8_t> src(srcOffset + static_cast<size_t>(len));
    for (size_t i = 0; i < src.size(); ++i) src[i] = Pattern(i);
    std::vector<uint8_t> dst(kGuard + dstOffset + static_cast<size_t>(len) + kGuard, kSentinel);
    const size_t start = kGuard + dstOffset;
    ASSERT_EQ(CopyBytes(src.data() + srcOffset, dst.data() + start, len), StatusOk);
    EXPECT_TRUE(AllEqual(dst, 0, start, kSentinel));
    for (int32_t i = 0; i < len; ++i) {
        if (dst[start + i] != src[srcOffset + i]) {
            ADD_FAILURE() << "byte " << i << " of " << len << " not copied";
            break;
        }
    }
    EXPECT_TRUE(AllEqual(dst, start + len, dst.size(), kSentinel));
}

TEST(MemoryOps, ZeroBytesWritesExactlyLenBytesAtAnyAlignment) {
    AtEverySupportedLevel([] {
        for (int32_t len : kLengths) {
            for (size_t offset : {0, 1, 3, 8, 15, 31}) {
                SCOPED_TRACE("len " + std::to_string(len) + " offset " + std::to_string(offset));
                CheckZero(len, offset);
            }
        }
        for (int32_t len : kLargeLengths) {
            SCOPED_TRACE("len " + std::to_string(len));
            CheckZero(len, 7);
        }
    });
}

TEST(MemoryOps, CopyBytesCopiesExactlyLenBytesAtAnyAlignment) {
    AtEverySupportedLevel([] {
        for (int32_t len : kLengths) {
            for (auto [srcOffset, dstOffset] :
                 {std::pair<size_t, size_t>{0, 0}, {1, 0}, {0, 5}, {3, 3}, {16, 1}, {7, 31}}) {
                SCOPED_TRACE("len " + std::to_string(len) + " src offset " + std::to_string(srcOffset) +
                             " dst offset " + std::to_string(dstOffset));
                CheckCopy(len, srcOffset, dstOffset);
            }
        }
        for (int32_t len : kLargeLengths) {
            SCOPED_TRACE("len " + std::to_string(len));
            CheckCopy(len, 3, 9);
        }
    });
}

TEST(MemoryOps, RefusedCallsWriteNothing) {
    AtEverySupportedLevel([] {
        std::vector<uint8_t> dst(64, kSentinel);
        std::vector<uint8_t> src(64, 0x11);
        EXPECT_EQ(ZeroBytes(nullptr, 16), StatusNullPointer);
        EXPECT_EQ(ZeroBytes(nullptr, 0), StatusNullPointer) << "pointers are checked first";
        for (int32_t len : {0, -1, INT32_MIN}) {
            SCOPED_TRACE("len " + std::to_string(len));
            EXPECT_EQ(ZeroBytes(dst.data(), len), StatusBadSize);
            EXPECT_EQ(CopyBytes(src.data(), dst.data(), len), StatusBadSize);
        }
        EXPECT_EQ(CopyBytes(nullptr, dst.data(), 16), StatusNullPointer);
        EXPECT_EQ(CopyBytes(src.data(), nullptr, 16), StatusNullPointer);
        EXPECT_EQ(CopyBytes(nullptr, nullptr, 0), StatusNullPointer);
        EXPECT_TRUE(AllEqual(dst, 0, dst.size(), kSentinel));
    });
}

} // namespace
