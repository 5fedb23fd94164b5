// Routing of a primitive call to the implementation that the dispatch level names.
//
// Every primitive has one constant table of six function pointers, indexed by the level. The
// entry point loads the level once (relaxed: every level names an implementation with identical
// results, so a call racing a selection may use either) and jumps through the table.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

template <typename Fn> using VariantTable = Fn* const[kDispatchLevelCount];

template <typename Fn, typename... Args> inline int32_t Route(const VariantTable<Fn>& table, Args... args) {
    return table[DispatchLevel.load(std::memory_order_relaxed)](args...);
}

// A table naming one implementation at every level.
#define MJPGDEC_SAME_AT_EVERY_LEVEL(fn)                                                                      \
    { fn, fn, fn, fn, fn, fn }
