// x86-64 implementations of the table builders; each is bit-identical to the reference
// (table_builders.cpp).
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace ssse3 {
decltype(ref::DequantTableBuild) DequantTableBuild;
} // namespace ssse3
