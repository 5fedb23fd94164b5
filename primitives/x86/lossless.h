// x86 implementations of the lossless row primitives. Bit-identical to the reference.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::LosslessReconstructFirstRow) LosslessReconstructFirstRow;
decltype(ref::LosslessReconstructRow) LosslessReconstructRow;
decltype(ref::LosslessShiftLeft) LosslessShiftLeft;
decltype(ref::LosslessClampToBytes) LosslessClampToBytes;
} // namespace sse2

namespace ssse3 {
decltype(ref::LosslessReconstructFirstRow) LosslessReconstructFirstRow;
decltype(ref::LosslessReconstructRow) LosslessReconstructRow;
} // namespace ssse3

namespace sse41 {
decltype(ref::LosslessClampToBytes) LosslessClampToBytes;
} // namespace sse41

namespace avx {
decltype(ref::LosslessReconstructFirstRow) LosslessReconstructFirstRow;
decltype(ref::LosslessReconstructRow) LosslessReconstructRow;
decltype(ref::LosslessShiftLeft) LosslessShiftLeft;
decltype(ref::LosslessClampToBytes) LosslessClampToBytes;
} // namespace avx
