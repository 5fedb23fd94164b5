// x86-64 implementations of the triangular-filter upsamplers, one per group of dispatch levels;
// each is bit-identical to the reference (upsample.cpp).
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::Upsample2x1) Upsample2x1;
decltype(ref::Upsample2x2) Upsample2x2;
decltype(ref::Upsample1x2) Upsample1x2;
} // namespace sse2

namespace ssse3 {
decltype(ref::Upsample2x1) Upsample2x1;
decltype(ref::Upsample2x2) Upsample2x2;
decltype(ref::Upsample1x2) Upsample1x2;
} // namespace ssse3

namespace avx {
decltype(ref::Upsample2x1) Upsample2x1;
decltype(ref::Upsample2x2) Upsample2x2;
decltype(ref::Upsample1x2) Upsample1x2;
} // namespace avx
