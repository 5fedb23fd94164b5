// Cross-level harness: every primitive, at every dispatch level this processor can run, against
// the portable reference, bit for bit. Outputs are pre-filled with a sentinel and surrounded by
// guard bands, so a variant that writes one byte too many (or too few) shows. A mismatch prints
// both sides, the level and the seed; MJPGDEC_CHECKASM_SEED=<seed> replays a run.
//
// Each distinct implementation of a variant table is checked once and named after the first
// level that runs it (DequantIdct8x8_sse41); `checkasm --bench[=substring]` skips the checks and
// prints every implementation's time per call against the reference's instead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/cache_bypass.h"
#include "primitives/primitives.h"
#include "primitives/reference.h"
#include "primitives/variants.h"

namespace checkasm {

// The run's seed: from MJPGDEC_CHECKASM_SEED, else fresh. Printed once.
uint32_t Seed();

// A generator for one test case, derived from the run's seed and the case's name, so that a
// failing case replays alone with the same seed.
std::mt19937 Rng(const char* name);

// Levels this processor can execute, in order.
std::vector<int32_t> SupportedLevels();

// Forces the dispatch level for as long as it lives; puts the previous one back.
class ForcedLevel {
  public:
    explicit ForcedLevel(int32_t level);
    ~ForcedLevel();
    ForcedLevel(const ForcedLevel&) = delete;
    ForcedLevel& operator=(const ForcedLevel&) = delete;

  private:
    int32_t previous_;
};

// Makes every large enough block a primitive writes go through the cache-bypassing stores (or
// none), for as long as it lives: the processor's cache size alone would leave one path unreached.
class ForcedCacheBypass {
  public:
    explicit ForcedCacheBypass(int64_t threshold) { SetCacheBypassThresholdForTesting(threshold); }
    ~ForcedCacheBypass() { SetCacheBypassThresholdForTesting(kCacheBypassMeasured); }
    ForcedCacheBypass(const ForcedCacheBypass&) = delete;
    ForcedCacheBypass& operator=(const ForcedCacheBypass&) = delete;
};

// n usable bytes between two guard bands; everything starts as the sentinel. `offset` shifts the
// usable area off 32-byte alignment, since variants must not depend on alignment.
class Guarded {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kSentinel = 0xA5;
    explicit Guarded(size_t n, size_t offset = 0);
    // A copy would point into the other's storage.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    uint8_t* data() { return base_ + kGuard; }
    const uint8_t* data() const { return base_ + kGuard; }
    size_t size() const { return n_; }
    // The whole area, guards included, for comparing two runs.
    const uint8_t* whole() const { return base_; }
    size_t wholeSize() const { return n_ + 2 * kGuard; }
    bool GuardsIntact() const;

  private:
    std::vector<uint8_t> storage_;
    uint8_t* base_;
    size_t n_;
};

// Compares what the reference wrote with what a level wrote, guards included. On a mismatch,
// prints the first differing offset with both sides around it.
::testing::AssertionResult SameBytes(const char* what, const Guarded& expected, const Guarded& actual,
                                     int32_t level);
::testing::AssertionResult SameBytes(const char* what, const void* expected, const void* actual, size_t n,
                                     int32_t level);

std::string Context(int32_t level);

// ---------------------------------------------------------------------------
// Distinct implementations.

template <typename Fn> struct Implementation {
    int32_t level; // the first level whose table entry this is
    Fn* fn;
    std::string name; // primitive_levelname
};

// Prints, once per name, that an implementation is left out because this processor cannot run it.
void NoteUnsupported(const std::string& name, int32_t level);

// The implementations a table names other than the reference (which they are checked against),
// each once: level 0's and every level L whose entry differs from level L - 1's. Those of levels
// this processor cannot execute are left out (and said so).
template <typename Fn> std::vector<Implementation<Fn>> Implementations(const VariantTable<Fn>& table,
                                                                       Fn* reference, const char* primitive) {
    std::vector<Implementation<Fn>> out;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        if (table[level] == reference || (level > 0 && table[level] == table[level - 1])) continue;
        std::string name = std::string(primitive) + "_" + DispatchLevelName(level);
        if (!DispatchLevelSupported(level)) {
            NoteUnsupported(name, level);
            continue;
        }
        out.push_back({level, table[level], std::move(name)});
    }
    return out;
}

void PrintChecked(const char* primitive, const std::vector<std::string>& names);

// Implementations() for a check: says once which implementations it holds to the reference.
template <typename Fn> std::vector<Implementation<Fn>>
CheckedImplementations(const VariantTable<Fn>& table, Fn* reference, const char* primitive) {
    std::vector<Implementation<Fn>> impls = Implementations(table, reference, primitive);
    std::vector<std::string> names;
    for (const Implementation<Fn>& impl : impls) names.push_back(impl.name);
    PrintChecked(primitive, names);
    return impls;
}

// ---------------------------------------------------------------------------
// Timing (checkasm --bench).

using BenchFunction = void (*)();
// Registers a benchmark; CHECKASM_BENCH does it at start-up.
struct BenchRegistrar {
    BenchRegistrar(const char* primitive, BenchFunction run);
};
#define CHECKASM_BENCH(primitive)                                                                            \
    void Bench##primitive();                                                                                 \
    const ::checkasm::BenchRegistrar kBenchRegistrar##primitive(#primitive, Bench##primitive);               \
    void Bench##primitive()

// The time per call of `run`, which makes `calls` calls: the best of several runs, since what
// slows a run down here (another process, an interrupt) only ever adds time.
template <typename Run> double NanosecondsPerCall(Run&& run, int64_t calls) {
    using Clock = std::chrono::steady_clock;
    run(); // warm caches and branch predictors
    // Enough repetitions per run for about a millisecond, so that the clock's cost vanishes.
    int64_t reps = 1;
    for (;;) {
        const Clock::time_point t0 = Clock::now();
        for (int64_t i = 0; i < reps; ++i) run();
        if (Clock::now() - t0 >= std::chrono::microseconds(1000) || reps >= (int64_t{1} << 24)) break;
        reps *= 2;
    }
    constexpr int kRuns = 31;
    double ns[kRuns];
    for (double& t : ns) {
        const Clock::time_point t0 = Clock::now();
        for (int64_t i = 0; i < reps; ++i) run();
        t = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(reps * calls);
    }
    return *std::min_element(ns, ns + kRuns);
}

// A function pointer the optimiser cannot see through, so that a timed call is a real call.
template <typename Fn> Fn* Opaque(Fn* fn) {
    Fn* volatile hidden = fn;
    return hidden;
}

// One line of the table.
void PrintTiming(const std::string& name, const char* inputs, double ns, double referenceNs);

// Times the reference and every implementation of a table on the same inputs: body(fn) makes
// `calls` calls of fn. The level of each implementation is forced while it runs.
template <typename Fn, typename Body> void BenchImplementations(const VariantTable<Fn>& table, Fn* reference,
                                                                const char* primitive, const char* inputs,
                                                                int64_t calls, Body&& body) {
    Fn* const ref = Opaque(reference);
    double referenceNs;
    {
        ForcedLevel forced(0);
        referenceNs = NanosecondsPerCall([&] { body(ref); }, calls);
    }
    PrintTiming(std::string(primitive) + "_c", inputs, referenceNs, referenceNs);
    for (const Implementation<Fn>& impl : Implementations(table, reference, primitive)) {
        ForcedLevel forced(impl.level);
        Fn* const fn = Opaque(impl.fn);
        PrintTiming(impl.name, inputs, NanosecondsPerCall([&] { body(fn); }, calls), referenceNs);
    }
}

// Sample values for the image primitives' inputs: random, all 0, all 255, all 128 (neutral
// chroma) and random 0/255 corners, where clamping and rounding meet their limits.
enum SamplePattern { SampleRandom, SampleZeros, SampleFull, SampleNeutral, SampleCorners, kSamplePatterns };

inline void FillSamplePattern(std::mt19937& rng, uint8_t* p, size_t n, SamplePattern pattern) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case SampleRandom: p[i] = static_cast<uint8_t>(rng()); break;
        case SampleZeros: p[i] = 0; break;
        case SampleFull: p[i] = 255; break;
        case SampleNeutral: p[i] = 128; break;
        default: p[i] = rng() % 2 ? 255 : 0; break;
        }
    }
}

} // namespace checkasm
