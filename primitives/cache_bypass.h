// When the memory primitives write with cache-bypassing (non-temporal) stores.
//
// Bypassing the caches only pays for a block larger than the largest of them: anything smaller is
// read again soon (the decoder fills and copies buffers it is about to use), and normal stores keep
// it cached. Each store loop adds a floor of its own, the size from which its bypassing stores
// beat its normal ones. When the largest cache is unknown (the query names none on processors
// other than Intel's), bypassing stays off.
#pragma once

#include <cstdint>

// Whether a loop with the given floor writes a block of `bytes` with cache-bypassing stores:
// bytes >= floor and bytes > the largest cache, known.
bool UseCacheBypass(int64_t bytes, int64_t floor);

// For checkasm, which must reach both kinds of store on any processor: from now on UseCacheBypass
// answers bytes >= threshold, whatever the floor and the cache (0: every block bypasses).
// kCacheBypassMeasured puts the rule above back.
inline constexpr int64_t kCacheBypassMeasured = -1;
void SetCacheBypassThresholdForTesting(int64_t threshold);
