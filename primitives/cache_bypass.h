// When the memory primitives write with cache-bypassing (non-temporal) stores.
//
// Bypassing the caches only pays for a block larger than the largest of them: anything smaller is
// read again soon (the decoder fills and copies buffers it is about to use), and normal stores keep
// it cached. Each store loop adds a floor of its own, the size from which its bypassing stores
// beat its normal ones. When the largest cache is unknown (the query names none on processors
// other than Intel's), bypassing stays off.
#pragma once

#include <cstdint>

// The floors of the store loops: the 16-byte fill and copy bypass from 512 KiB on; the level-5
// loops, whose 32-byte bypassing stores only pay for larger blocks, above 2 MiB (fill) and 1 MiB
// (copy).
inline constexpr int64_t kBypassFloor16 = int64_t{512} * 1024;
inline constexpr int64_t kBypassFloorFill32 = int64_t{2} * 1024 * 1024 + 1;
inline constexpr int64_t kBypassFloorCopy32 = int64_t{1} * 1024 * 1024 + 1;

// Whether a loop with the given floor writes a block of `bytes` with cache-bypassing stores:
// bytes >= floor and bytes > the largest cache, known.
bool UseCacheBypass(int64_t bytes, int64_t floor);

// For checkasm, which must reach both kinds of store on any processor: from now on UseCacheBypass
// answers bytes >= threshold, whatever the floor and the cache (0: every block bypasses).
// kCacheBypassMeasured puts the rule above back.
inline constexpr int64_t kCacheBypassMeasured = -1;
void SetCacheBypassThresholdForTesting(int64_t threshold);
