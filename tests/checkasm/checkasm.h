// Cross-level harness: every primitive, at every dispatch level this processor can run, against
// the portable reference, bit for bit. Outputs are pre-filled with a sentinel and surrounded by
// guard bands, so a variant that writes one byte too many (or too few) shows. A mismatch prints
// both sides, the level and the seed; MJPGDEC_CHECKASM_SEED=<seed> replays a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/primitives.h"
#include "primitives/reference.h"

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

} // namespace checkasm
