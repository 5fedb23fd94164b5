#include "tests/checkasm/checkasm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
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
    EXPECT_TRUE(ForceDispatchLevel(level)) << "level " << level;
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

void NoteUnsupported(const std::string& name, int32_t level) {
    static std::set<std::string> noted;
    if (noted.insert(name).second)
        std::printf("checkasm: %s not run: this processor cannot execute level %d\n", name.c_str(), level);
}

void PrintChecked(const char* primitive, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += " " + name;
    std::printf("checkasm: %s against the reference:%s\n", primitive,
                names.empty() ? " (no other)" : list.c_str());
}

namespace {

struct RegisteredBench {
    const char* primitive;
    BenchFunction run;
};

std::vector<RegisteredBench>& Benches() {
    static std::vector<RegisteredBench> benches;
    return benches;
}

} // namespace

BenchRegistrar::BenchRegistrar(const char* primitive, BenchFunction run) {
    Benches().push_back({primitive, run});
}

void PrintTiming(const std::string& name, const char* inputs, double ns, double referenceNs) {
    std::printf("%-36s %-22s %9.1f ns %8.2fx\n", name.c_str(), inputs, ns, referenceNs / ns);
    std::fflush(stdout);
}

namespace {

// Runs the benchmarks whose primitive name contains `filter`; false if none does.
bool RunBenches(const std::string& filter) {
    std::printf("checkasm --bench: time per call, best of 31 runs; the last column is the speed-up\n"
                "against the reference (_c) on the same inputs\n\n");
    std::printf("%-36s %-22s %12s %9s\n", "implementation", "inputs", "per call", "speed-up");
    bool any = false;
    std::vector<RegisteredBench> benches = Benches();
    std::sort(benches.begin(), benches.end(), [](const RegisteredBench& a, const RegisteredBench& b) {
        return std::string(a.primitive) < b.primitive;
    });
    for (const RegisteredBench& bench : benches) {
        if (std::string(bench.primitive).find(filter) == std::string::npos) continue;
        any = true;
        bench.run();
    }
    return any;
}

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
    // --bench or --bench=<substring of primitive names>: time instead of checking.
    bool bench = false;
    std::string filter;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bench" || arg.rfind("--bench=", 0) == 0) {
            bench = true;
            if (arg.size() > 8) filter = arg.substr(8);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    ::testing::InitGoogleTest(&argc, argv);
    checkasm::Seed();
    std::printf("checkasm: levels");
    for (int32_t level : checkasm::SupportedLevels())
        std::printf(" %d (%s)", level, DispatchLevelName(level));
    std::printf("\n");
    if (bench) {
        if (checkasm::RunBenches(filter)) return 0;
        std::fprintf(stderr, "checkasm: no benchmark matches \"%s\"\n", filter.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
