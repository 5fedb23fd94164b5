// x86-64 implementations of the table builders; each is bit-identical to the reference
// (table_builders.cpp).
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace ssse3 {
int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table);
} // namespace ssse3
