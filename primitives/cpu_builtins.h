// The processor identification instructions, and nothing else that is compiler-specific.
//
// Everything that needs CPUID or XGETBV goes through these two functions, so that a compiler
// with other intrinsics (__cpuidex/_xgetbv) only needs this header changed. On a processor
// that is not x86, MJPGDEC_HAVE_CPUID is 0 and neither function exists.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define MJPGDEC_HAVE_CPUID 1
#else
#define MJPGDEC_HAVE_CPUID 0
#endif

#if MJPGDEC_HAVE_CPUID

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

// CPUID with a leaf in EAX and a sub-leaf in ECX; out receives EAX, EBX, ECX, EDX. The caller
// checks the leaf against the highest leaf of the processor: leaves above it return another
// leaf's data.
inline void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint32_t>(regs[i]);
#else
    __cpuid_count(leaf, subleaf, out[0], out[1], out[2], out[3]);
#endif
}

// XGETBV of register 0 (XCR0: which register state the operating system saves). Faults unless
// CPUID leaf 1 reports OSXSAVE; the caller checks that first. Written as the instruction itself
// rather than the intrinsic, which GCC only offers inside functions compiled for XSAVE.
inline uint64_t ReadXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}

#endif // MJPGDEC_HAVE_CPUID
