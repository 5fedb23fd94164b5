#include "tests/checkasm/checkasm.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace checkasm {

uint32_t Seed() {
    static const uint32_t seed = [] {
        uint32_t s;
        if (const char* env = std::getenv("MJPGDEC_CHECKASM_SEED"))
            s = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
        else
            s = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                      std::random_device{}());
        std::printf("checkasm: seed %u (replay with MJPGDEC_CHECKASM_SEED=%u)\n", s, s);
        return s;
    }();
    return seed;
}

std::mt19937 Rng(const char* name) {
    std::seed_seq seq{Seed(), static_cast<uint32_t>(std::hash<std::string>{}(name))};
    return std::mt19937(seq);
}

std::vector<int32_t> SupportedLevels() {
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level)
        if (DispatchLevelSupported(level)) levels.push_back(level);
    return levels;
}

ForcedLevel::ForcedLevel(int32_t level) : previous_(DispatchLevel.load()) {
    // Levels 1 to 5 through their selection codes; no code selects level 0.
    static constexpr int32_t kCode[kDispatchLevelCount] = {-1000, 0, 33, 36, 35, 70};
    if (level == 0)
        DispatchLevel.store(0);
    else
        EXPECT_EQ(SetDispatchLevel(kCode[level]), StatusOk);
    EXPECT_EQ(DispatchLevel.load(), level);
}

ForcedLevel::~ForcedLevel() { DispatchLevel.store(previous_); }

Guarded::Guarded(size_t n, size_t offset) : storage_(n + 2 * kGuard + 64, kSentinel), n_(n) {
    // Align the usable area to 32 bytes, then move it by `offset`.
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
    const uintptr_t aligned = (start + 31) & ~uintptr_t{31};
    base_ = storage_.data() + (aligned - start) + (offset % 32);
}

bool Guarded::GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
        if (base_[i] != kSentinel || base_[kGuard + n_ + i] != kSentinel) return false;
    return true;
}

std::string Context(int32_t level) {
    std::ostringstream s;
    s << "level " << level << ", seed " << Seed() << " (MJPGDEC_CHECKASM_SEED=" << Seed() << ")";
    return s.str();
}

namespace {

std::string Dump(const uint8_t* p, size_t n, size_t from, size_t to) {
    std::ostringstream s;
    char hex[4];
    for (size_t i = from; i < to && i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", p[i]);
        s << hex;
    }
    return s.str();
}

} // namespace

::testing::AssertionResult SameBytes(const char* what, const void* expected, const void* actual, size_t n,
                                     int32_t level) {
    const auto* e = static_cast<const uint8_t*>(expected);
    const auto* a = static_cast<const uint8_t*>(actual);
    for (size_t i = 0; i < n; ++i) {
        if (e[i] == a[i]) continue;
        const size_t from = i >= 16 ? i - 16 : 0;
        return ::testing::AssertionFailure()
               << what << ": first difference at byte " << i << " of " << n << ", " << Context(level)
               << "\n  reference [" << from << "..]: " << Dump(e, n, from, i + 16) << "\n  variant   ["
               << from << "..]: " << Dump(a, n, from, i + 16);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameBytes(const char* what, const Guarded& expected, const Guarded& actual,
                                     int32_t level) {
    if (!actual.GuardsIntact())
        return ::testing::AssertionFailure() << what << ": guard band overwritten, " << Context(level);
    // Offsets count from the start of the first guard band (64 bytes).
    return SameBytes(what, expected.whole(), actual.whole(), expected.wholeSize(), level);
}

} // namespace checkasm

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    checkasm::Seed();
    std::printf("checkasm: levels");
    for (int32_t level : checkasm::SupportedLevels()) std::printf(" %d", level);
    std::printf("\n");
    return RUN_ALL_TESTS();
}
