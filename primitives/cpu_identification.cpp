// Decoding of CPUID register values: feature flags, the automatic level and the largest cache.
#include "primitives/cpu_identification.h"

#include <cstdint>
#include <limits>

#include "primitives/cpu_builtins.h"

namespace {

bool VendorIsGenuineIntel(const CpuidRegisters& leaf0) {
    // "GenuineIntel" in EBX, EDX, ECX, little-endian.
    return leaf0.ebx == 0x756E6547u && leaf0.edx == 0x49656E69u && leaf0.ecx == 0x6C65746Eu;
}

// Second- and third-level cache descriptors of CPUID leaf 2 with their sizes, largest first,
// so that the first descriptor found gives the largest cache. Within one size the order does
// not matter. Level-1, trace-cache, TLB and prefetch descriptors are left out: they never name
// the largest cache.
struct CacheDescriptor {
    uint8_t code;
    uint32_t kib;
};
constexpr CacheDescriptor kLeaf2CacheDescriptors[] = {
    {0xEC, 24 * 1024}, // 3rd level, 24-way
    {0xEB, 18 * 1024}, // 3rd level, 24-way
    {0x4D, 16 * 1024}, // 3rd level, 16-way
    {0x4C, 12 * 1024}, // 3rd level, 12-way
    {0xEA, 12 * 1024}, // 3rd level, 24-way
    {0x47, 8 * 1024},  // 3rd level, 8-way
    {0x4B, 8 * 1024},  // 3rd level, 16-way
    {0xE4, 8 * 1024},  // 3rd level, 16-way
    {0x4A, 6 * 1024},  // 3rd level, 12-way
    {0x4E, 6 * 1024},  // 2nd level, 24-way
    {0xDE, 6 * 1024},  // 3rd level, 12-way
    {0x29, 4 * 1024},  // 3rd level, 8-way, sectored
    {0x46, 4 * 1024},  // 3rd level, 4-way
    {0x49, 4 * 1024},  // 3rd level on one Xeon MP model, 2nd level elsewhere; 4 MiB either way
    {0xD8, 4 * 1024},  // 3rd level, 8-way
    {0xE3, 4 * 1024},  // 3rd level, 16-way
    {0x48, 3 * 1024},  // 2nd level, 12-way
    {0xDD, 3 * 1024},  // 3rd level, 12-way
    {0x25, 2 * 1024},  // 3rd level, 8-way, sectored
    {0x45, 2 * 1024},  // 2nd level, 4-way, 32-byte lines
    {0x7D, 2 * 1024},  // 2nd level, 8-way
    {0x85, 2 * 1024},  // 2nd level, 8-way, 32-byte lines
    {0xD2, 2 * 1024},  // 3rd level, 4-way
    {0xD7, 2 * 1024},  // 3rd level, 8-way
    {0xE2, 2 * 1024},  // 3rd level, 16-way
    {0xDC, 1536},      // 3rd level, 12-way
    {0x23, 1024},      // 3rd level, 8-way, sectored
    {0x24, 1024},      // 2nd level, 16-way
    {0x44, 1024},      // 2nd level, 4-way, 32-byte lines
    {0x78, 1024},      // 2nd level, 4-way
    {0x7C, 1024},      // 2nd level, 8-way, sectored
    {0x84, 1024},      // 2nd level, 8-way, 32-byte lines
    {0x87, 1024},      // 2nd level, 8-way
    {0xD1, 1024},      // 3rd level, 4-way
    {0xD6, 1024},      // 3rd level, 8-way
    {0x22, 512},       // 3rd level, 4-way, sectored
    {0x3E, 512},       // 2nd level, 4-way, sectored
    {0x43, 512},       // 2nd level, 4-way, 32-byte lines
    {0x7B, 512},       // 2nd level, 8-way, sectored
    {0x7F, 512},       // 2nd level, 2-way
    {0x80, 512},       // 2nd level, 8-way
    {0x83, 512},       // 2nd level, 8-way, 32-byte lines
    {0x86, 512},       // 2nd level, 4-way
    {0xD0, 512},       // 3rd level, 4-way
    {0x3D, 384},       // 2nd level, 6-way, sectored
    {0x21, 256},       // 2nd level, 8-way
    {0x3C, 256},       // 2nd level, 4-way, sectored
    {0x42, 256},       // 2nd level, 4-way, 32-byte lines
    {0x7A, 256},       // 2nd level, 8-way, sectored
    {0x82, 256},       // 2nd level, 8-way, 32-byte lines
    {0x3A, 192},       // 2nd level, 6-way, sectored
    {0x79, 128},       // 2nd level, 8-way, sectored
    {0x39, 128},       // 2nd level, 4-way, sectored
    {0x3B, 128},       // 2nd level, 2-way, sectored
    {0x41, 128},       // 2nd level, 4-way, 32-byte lines
};
static_assert(sizeof(kLeaf2CacheDescriptors) / sizeof(kLeaf2CacheDescriptors[0]) == 55,
              "the second- and third-level descriptors of processors whose highest leaf is 2 or 3");

// Size of one cache described by a leaf-4 sub-leaf: ways x partitions x line size x sets,
// each field stored minus one. Saturates instead of wrapping on values no processor reports.
int64_t Leaf4CacheBytes(const CpuidRegisters& r) {
    const uint64_t ways = (r.ebx >> 22) + 1ull;
    const uint64_t partitions = ((r.ebx >> 12) & 0x3FFu) + 1ull;
    const uint64_t lineSize = (r.ebx & 0xFFFu) + 1ull;
    const uint64_t sets = r.ecx + 1ull;
    const uint64_t perSet = ways * partitions * lineSize; // at most 2^32
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (sets > kMax / perSet) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(perSet * sets);
}

CacheSizeResult LargestCacheFromLeaf4(const CpuidSnapshot& s) {
    int64_t largest = 0;
    const int count = s.leaf4Count < kMaxCacheSubleaves ? s.leaf4Count : kMaxCacheSubleaves;
    for (int i = 0; i < count; ++i) {
        const CpuidRegisters& r = s.leaf4[i];
        const uint32_t type = r.eax & 0x1Fu;
        if (type == 0) break;    // no more caches
        if (type == 2) continue; // instruction cache
        const int64_t bytes = Leaf4CacheBytes(r);
        if (bytes > largest) largest = bytes;
    }
    if (largest == 0) return {0, StatusCacheUnknown};
    return {largest, StatusOk};
}

CacheSizeResult LargestCacheFromLeaf2(const CpuidSnapshot& s) {
    const CpuidRegisters& r = s.leaf2;
    // AL counts the executions needed for the full description; only one is ever read.
    if ((r.eax & 0xFFu) != 1) return {0, StatusCacheUnknown};
    bool present[256] = {};
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int k = 0; k < 4; ++k) {
        if (regs[k] & 0x80000000u) continue; // the register holds no descriptors
        for (int b = (k == 0 ? 1 : 0); b < 4; ++b) present[(regs[k] >> (8 * b)) & 0xFFu] = true;
    }
    for (const CacheDescriptor& d : kLeaf2CacheDescriptors) {
        if (present[d.code]) return {static_cast<int64_t>(d.kib) * 1024, StatusOk};
    }
    return {0, StatusCacheUnknown};
}

} // namespace

CpuidSnapshot TakeCpuidSnapshot() {
    CpuidSnapshot s{};
#if MJPGDEC_HAVE_CPUID
    uint32_t regs[4];
    auto run = [&regs](uint32_t leaf, uint32_t subleaf) {
        ExecuteCpuid(leaf, subleaf, regs);
        return CpuidRegisters{regs[0], regs[1], regs[2], regs[3]};
    };
    s.leaf0 = run(0, 0);
    const uint32_t highest = s.leaf0.eax;
    if (highest >= 1) {
        s.leaf1 = run(1, 0);
        // XGETBV faults unless the operating system has enabled it (OSXSAVE).
        constexpr uint32_t kNeeded = kCpuidEcxOsxsave | kCpuidEcxAvx;
        if ((s.leaf1.ecx & kNeeded) == kNeeded) s.xcr0 = ReadXcr0();
    }
    if (highest >= 2) s.leaf2 = run(2, 0);
    if (highest >= 4) {
        for (int i = 0; i < kMaxCacheSubleaves; ++i) {
            s.leaf4[i] = run(4, static_cast<uint32_t>(i));
            s.leaf4Count = i + 1;
            if ((s.leaf4[i].eax & 0x1Fu) == 0) break;
        }
    }
#endif
    return s;
}

ProcessorFeatures DecodeProcessorFeatures(const CpuidSnapshot& s) {
    ProcessorFeatures f{};
    f.maxBasicLeaf = s.leaf0.eax;
    f.genuineIntel = VendorIsGenuineIntel(s.leaf0);
    if (f.maxBasicLeaf < 1) return f;
    const uint32_t ecx = s.leaf1.ecx;
    f.sse3 = (ecx & kCpuidEcxSse3) != 0;
    f.ssse3 = (ecx & kCpuidEcxSsse3) != 0;
    f.sse41 = (ecx & kCpuidEcxSse41) != 0;
    f.movbe = (ecx & kCpuidEcxMovbe) != 0;
    f.avx = (ecx & kCpuidEcxAvx) != 0;
    // XCR0 means something only when the processor lets the operating system report it.
    const bool xgetbvValid = (ecx & kCpuidEcxOsxsave) != 0 && f.avx;
    f.osAvx = xgetbvValid && (s.xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
    return f;
}

DispatchChoice ChooseDispatchLevel(const ProcessorFeatures& f) {
    DispatchChoice c{0, StatusOk};
    if (f.avx && f.osAvx)
        c.level = 5;
    else if (f.sse41)
        c.level = 4;
    else if (f.ssse3 && !f.movbe)
        c.level = 2;
    else if (f.ssse3)
        c.level = 3;
    else if (f.sse3)
        c.level = 1;
    else
        c.status = StatusCpuUnsupported;
    if (!f.genuineIntel) c.status = StatusCpuNotIntel;
    return c;
}

bool FeaturesRunLevel(const ProcessorFeatures& f, int32_t level) {
    switch (level) {
    case 0: return true; // SSE2 and MMX are part of x86-64
    case 1: return f.sse3;
    case 2: return f.ssse3;
    case 3: return f.ssse3 && f.movbe;
    case 4: return f.sse41 && f.ssse3;
    case 5: return f.avx && f.osAvx && f.sse41;
    default: return false;
    }
}

CacheSizeResult LargestCacheFromSnapshot(const CpuidSnapshot& s) {
    if (!VendorIsGenuineIntel(s.leaf0) || s.leaf0.eax < 2) return {0, StatusCpuUnsupported};
    if (s.leaf0.eax >= 4) return LargestCacheFromLeaf4(s);
    return LargestCacheFromLeaf2(s);
}
