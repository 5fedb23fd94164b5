// Processor identification as pure functions of recorded data.
//
// The running processor is read once into a CpuidSnapshot; everything selection needs (feature
// flags, the level they allow, the largest cache) is decoded from the snapshot alone, so that
// tests can feed recorded or composed register values. Likewise the processor class is derived
// from the two strings of the processor description, wherever they were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "primitives/primitives.h"

// One CPUID result, in the order the instruction names its registers.
struct CpuidRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// Sub-leaves of the deterministic cache leaf that are looked at, at most.
inline constexpr int kMaxCacheSubleaves = 32;

// The CPUID leaves (and XCR0) that selection and the cache query read. A leaf above the
// processor's highest basic leaf (leaf0.eax) is left zero.
struct CpuidSnapshot {
    CpuidRegisters leaf0; // highest basic leaf; vendor in EBX, EDX, ECX
    CpuidRegisters leaf1; // feature flags
    uint64_t xcr0;        // XGETBV(0); zero unless leaf 1 reports OSXSAVE and AVX
    CpuidRegisters leaf2; // cache and TLB descriptors (one execution)
    int32_t leaf4Count;   // sub-leaves recorded in leaf4, up to and including the null one
    CpuidRegisters leaf4[kMaxCacheSubleaves];
};

// Leaf 1 ECX and EDX bits that selection uses.
inline constexpr uint32_t kCpuidEcxSse3 = 1u << 0;
inline constexpr uint32_t kCpuidEcxSsse3 = 1u << 9;
inline constexpr uint32_t kCpuidEcxSse41 = 1u << 19;
inline constexpr uint32_t kCpuidEcxMovbe = 1u << 22;
inline constexpr uint32_t kCpuidEcxOsxsave = 1u << 27;
inline constexpr uint32_t kCpuidEcxAvx = 1u << 28;
inline constexpr uint32_t kCpuidEdxSse2 = 1u << 26;
// XCR0: the operating system saves XMM (bit 1) and YMM (bit 2) state.
inline constexpr uint64_t kXcr0XmmYmm = (1u << 1) | (1u << 2);

// Reads the running processor. On a processor without CPUID the snapshot is all zero.
CpuidSnapshot TakeCpuidSnapshot();

ProcessorFeatures DecodeProcessorFeatures(const CpuidSnapshot& snapshot);

// The automatic choice: the level the features allow and the status that goes with it
// (0; 36 when nothing above the baseline is there; 20 when the vendor is not Intel, which
// keeps the level chosen).
struct DispatchChoice {
    int32_t level;
    int32_t status;
};
DispatchChoice ChooseDispatchLevel(const ProcessorFeatures& features);

// Whether the implementations of a level use only instructions these features include
// (x86 meaning; a build for another processor runs the reference at every level).
bool FeaturesRunLevel(const ProcessorFeatures& features, int32_t level);

// Largest data or unified cache in bytes: status 0 with the size, or 36 (not an Intel
// processor, or no cache leaf) / 37 (the leaves say nothing usable) with size 0.
struct CacheSizeResult {
    int64_t size;
    int32_t status;
};
CacheSizeResult LargestCacheFromSnapshot(const CpuidSnapshot& snapshot);

// ---------------------------------------------------------------------------
// Processor description: the "VendorIdentifier" and "Identifier" values of the registry's
// processor key, at most 127 characters each.

inline constexpr size_t kProcessorValueSize = 128;

// Class from the two values; a null pointer counts as an empty value.
ProcessorClass DeriveProcessorClass(const char* vendor, const char* identifier);

struct ProcessorDescription {
    char vendor[kProcessorValueSize];
    char identifier[kProcessorValueSize];
};

// The two values as Windows writes them ("AuthenticAMD", "AMD64 Family 25 Model 1 Stepping 1"),
// made from the first processor of a /proc/cpuinfo text. A missing or unusable field leaves
// the value it feeds empty.
ProcessorDescription DescribeProcessorFromCpuinfo(std::string_view cpuinfo);

#if defined(_WIN32)
// The class from the two values under a registry key (root is an HKEY); ReadProcessorClass
// reads the processor key of HKEY_LOCAL_MACHINE. A value that is missing, not a string or
// longer than 127 characters counts as empty; a key that cannot be opened gives class 0.
ProcessorClass ReadProcessorClassFromKey(void* root, const char* subkey);
#endif
