// x86 implementations of the memory primitives and of the plane copy, which shares their stores.
// Bit-identical to the reference: they write exactly the bytes the reference writes.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::ZeroBytes) ZeroBytes;
decltype(ref::CopyBytes) CopyBytes;
decltype(ref::CopyPlane) CopyPlane;
} // namespace sse2
