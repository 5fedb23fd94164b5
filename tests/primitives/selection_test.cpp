/*
 * Checks how CPUID data, vendor strings and selection codes turn into a dispatch level, a
 * processor class and a largest cache size. Most tests fill a CpuidSnapshot by hand, decode it
 * into ProcessorFeatures and compare the chosen level and status with a table row, so their
 * results do not depend on the machine. Tests that write the shared DispatchLevel create a
 * LevelRestorer first, because later tests in the same process read the same variable. The
 * LiveProcessor tests query the real processor instead and compare the answers with a fresh
 * snapshot. On Windows a last test feeds the class derivation from a temporary registry key.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "primitives/cache_bypass.h"
#include "primitives/cpu_identification.h"
#include "primitives/dispatch.h"
#include "primitives/primitives.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Puts DispatchLevel back as the test found it.
class LevelRestorer {
  public:
    // The level is saved on construction, so the object has to be declared before the first store
    // in a test. The destructor also runs when a fatal assertion returns early.
    LevelRestorer() : saved_(DispatchLevel.load()) {}
    ~LevelRestorer() { DispatchLevel.store(saved_); }
    // A copy would store the saved level a second time when it is destroyed, possibly over a level
    // set in between.
    LevelRestorer(const LevelRestorer&) = delete;
    LevelRestorer& operator=(const LevelRestorer&) = delete;

  private:
    int32_t saved_;
};

// Leaf 0 for a 12-character vendor string: its bytes go to EBX, EDX, ECX in that order.
CpuidRegisters Leaf0(const char* vendor, uint32_t highestLeaf) {
    // The vendor must supply at least 12 characters, since 12 bytes are copied whatever its
    // length. "GenuineIntel" splits into "Genu" for EBX, "ineI" for EDX and "ntel" for ECX.
    CpuidRegisters r{};
    r.eax = highestLeaf;
    std::memcpy(&r.ebx, vendor, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    return r;
}

// Builds a snapshot in which only the vendor, the highest leaf, the leaf 1 flags and XCR0 vary;
// the leaf 1 EAX value is the same for all callers, and the cache leaves stay zero. Register sets
// are written in the order EAX, EBX, ECX, EDX, so the two flag words come last.
CpuidSnapshot FeatureSnapshot(const char* vendor, uint32_t ecx, uint32_t edx, uint64_t xcr0,
                              uint32_t highestLeaf = 0x0B) {
    CpuidSnapshot s{};
    s.leaf0 = Leaf0(vendor, highestLeaf);
    s.leaf1 = {0x000306A9, 0, ecx, edx};
    s.xcr0 = xcr0;
    return s;
}

// This is an EDX flag, while the masks below belong in ECX; the two must not be swapped when
// calling FeatureSnapshot.
constexpr uint32_t kSse2 = kCpuidEdxSse2;
constexpr uint32_t kSse3 = kCpuidEcxSse3;
// From here each mask contains the one before it, as on a real processor. MOVBE is left out
// because it alone separates level 2 from level 3, so rows add it where they need it.
constexpr uint32_t kSsse3 = kCpuidEcxSse3 | kCpuidEcxSsse3;
constexpr uint32_t kSse41 = kSsse3 | kCpuidEcxSse41;
// OSXSAVE is part of the mask because AVX counts only when the system has enabled XSAVE and XCR0
// can be consulted. Rows remove one bit at a time to show that each is required.
constexpr uint32_t kAvxFlags = kSse41 | kCpuidEcxOsxsave | kCpuidEcxAvx;

// Runs each row through decoding and selection. Vendor and level are independent: a non-Intel
// processor still gets the level its flags allow, but the status becomes StatusCpuNotIntel, even
// where an Intel processor with the same flags would give StatusCpuUnsupported.
TEST(CpuidDecoding, LevelAndStatusFromFeatureFlags) {
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t highestLeaf;
        uint32_t ecx;
        uint64_t xcr0;
        int32_t level;
        int32_t status;
    };
    // In XCR0, bit 1 stands for XMM state and bit 2 for YMM state, and level 5 needs both. So 0x7
    // gives level 5, while 0x3 (no bit 2) and 0x5 (no bit 1) fall back to level 4. The row with
    // highest leaf 0 carries full AVX flags in leaf 1, yet expects level 0, because a leaf above
    // the reported maximum must not be believed.
    const Case cases[] = {
        {"SSE2 only", "GenuineIntel", 0x0B, 0, 0, 0, StatusCpuUnsupported},
        {"SSE3", "GenuineIntel", 0x0B, kSse3, 0, 1, StatusOk},
        {"SSSE3 without MOVBE", "GenuineIntel", 0x0B, kSsse3, 0, 2, StatusOk},
        {"SSSE3 with MOVBE", "GenuineIntel", 0x0B, kSsse3 | kCpuidEcxMovbe, 0, 3, StatusOk},
        {"SSE4.1", "GenuineIntel", 0x0B, kSse41, 0, 4, StatusOk},
        {"SSE4.1 with MOVBE", "GenuineIntel", 0x0B, kSse41 | kCpuidEcxMovbe, 0, 4, StatusOk},
        {"AVX with OS YMM state", "GenuineIntel", 0x0D, kAvxFlags, 0x7, 5, StatusOk},
        {"AVX, OS saves XMM only", "GenuineIntel", 0x0D, kAvxFlags, 0x3, 4, StatusOk},
        {"AVX, OS saves YMM but not XMM", "GenuineIntel", 0x0D, kAvxFlags, 0x5, 4, StatusOk},
        {"AVX without OSXSAVE", "GenuineIntel", 0x0D, kAvxFlags & ~kCpuidEcxOsxsave, 0x7, 4, StatusOk},
        {"OSXSAVE without AVX", "GenuineIntel", 0x0D, kAvxFlags & ~kCpuidEcxAvx, 0x7, 4, StatusOk},
        {"leaf 1 beyond the highest leaf", "GenuineIntel", 0, kAvxFlags, 0x7, 0, StatusCpuUnsupported},
        {"other vendor with AVX", "AuthenticAMD", 0x0D, kAvxFlags, 0x7, 5, StatusCpuNotIntel},
        {"other vendor with SSSE3", "CentaurHauls", 0x0A, kSsse3, 0, 2, StatusCpuNotIntel},
        {"other vendor, SSE2 only", "AuthenticAMD", 0x0D, 0, 0, 0, StatusCpuNotIntel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The SSE2 flag is set for every row, so the rows differ only in what lies above that
        // baseline.
        const ProcessorFeatures f =
            DecodeProcessorFeatures(FeatureSnapshot(c.vendor, c.ecx, kSse2, c.xcr0, c.highestLeaf));
        const DispatchChoice choice = ChooseDispatchLevel(f);
        EXPECT_EQ(choice.level, c.level);
        EXPECT_EQ(choice.status, c.status);
        EXPECT_EQ(f.genuineIntel, std::strcmp(c.vendor, "GenuineIntel") == 0);
        EXPECT_EQ(f.maxBasicLeaf, c.highestLeaf);
        // Automatic selection never picks a level whose instructions the features lack.
        EXPECT_TRUE(FeaturesRunLevel(f, choice.level));
    }
}

// Uses whole register values rather than single flags, so unrelated bits are set as well and must
// not disturb decoding. In XCR0, 0x207 has bits 0, 1, 2 and 9 set; bits 1 and 2 are the ones that
// make osAvx true.
TEST(CpuidDecoding, RecordedSnapshotOfThisDevelopmentMachine) {
    // An AMD EPYC (family 25, model 1) under a hypervisor: AVX, AVX2, MOVBE, OS saves x87, SSE,
    // AVX and PKRU state. AMD, so the level is chosen from the flags but reported as non-Intel.
    CpuidSnapshot s{};
    // In register order the third value is ECX, which holds the last four vendor characters; the
    // middle four are in EDX, the fourth value.
    s.leaf0 = {0x00000010, 0x68747541, 0x444D4163, 0x69746E65};
    s.leaf1 = {0x00A00F11, 0x0E100800, 0xFFFA3203, 0x178BFBFD};
    s.xcr0 = 0x207;
    const ProcessorFeatures f = DecodeProcessorFeatures(s);
    EXPECT_TRUE(f.sse3 && f.ssse3 && f.movbe && f.sse41 && f.avx && f.osAvx);
    EXPECT_FALSE(f.genuineIntel);
    const DispatchChoice choice = ChooseDispatchLevel(f);
    EXPECT_EQ(choice.level, 5);
    EXPECT_EQ(choice.status, StatusCpuNotIntel);
    EXPECT_EQ(LargestCacheFromSnapshot(s).status, StatusCpuUnsupported);
}

// Checks the yes-or-no question for every level, not just the best one. Selection and forcing rely
// on this answer agreeing with the flags.
TEST(CpuidDecoding, LevelsTheFeaturesCanRun) {
    auto features = [](uint32_t ecx, uint64_t xcr0) {
        return DecodeProcessorFeatures(FeatureSnapshot("GenuineIntel", ecx, kSse2, xcr0));
    };
    struct Case {
        const char* name;
        ProcessorFeatures f;
        bool runs[6];
    };
    // The entries of runs are indexed by level, 0 to 5. The AVX rows include MOVBE so that level 3
    // is expected to run too; without OS state only level 5 drops out.
    const Case cases[] = {
        {"SSE2 only", features(0, 0), {true, false, false, false, false, false}},
        {"SSSE3 without MOVBE", features(kSsse3, 0), {true, true, true, false, false, false}},
        {"SSSE3 with MOVBE", features(kSsse3 | kCpuidEcxMovbe, 0), {true, true, true, true, false, false}},
        {"AVX without OS state",
         features(kAvxFlags | kCpuidEcxMovbe, 0x3),
         {true, true, true, true, true, false}},
        {"AVX with OS state",
         features(kAvxFlags | kCpuidEcxMovbe, 0x7),
         {true, true, true, true, true, true}},
    };
    // The array has six entries, so kDispatchLevelCount must not grow past six without a new
    // column in each row. The values just outside the range, -1 and the count itself, must be
    // refused rather than used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int level = 0; level < kDispatchLevelCount; ++level)
            EXPECT_EQ(FeaturesRunLevel(c.f, level), c.runs[level]) << "level " << level;
        EXPECT_FALSE(FeaturesRunLevel(c.f, -1));
        EXPECT_FALSE(FeaturesRunLevel(c.f, kDispatchLevelCount));
    }
}

// The vendor is tested first, and only an AMD vendor makes the identifier matter. Then both an
// architecture name and family 15 are needed: family 23 or a text without "AMD64" or "x86" gives
// ProcessorOther. Null pointers behave like empty strings.
TEST(ProcessorClassDerivation, VendorAndIdentifierStrings) {
    struct Case {
        const char* vendor;
        const char* identifier;
        ProcessorClass expected;
    };
    const Case cases[] = {
        {"GenuineIntel", "Intel64 Family 6 Model 85 Stepping 4", ProcessorIntel},
        {"GenuineIntel", "", ProcessorIntel},
        {"GenuineIntel", nullptr, ProcessorIntel},
        {"GenuineIntel", "AMD64 Family 15 Model 107 Stepping 2", ProcessorIntel}, // the vendor decides first
        {"  Intel(R) ", "", ProcessorIntel},                                      // a substring is enough
        {"AuthenticAMD", "AMD64 Family 15 Model 107 Stepping 2", ProcessorAmdFamily15Amd64},
        {"AuthenticAMD", "x86 Family 15 Model 47 Stepping 2", ProcessorAmdFamily15X86},
        {"AuthenticAMD", "AMD64 Family 23 Model 113 Stepping 0", ProcessorOther},
        {"AuthenticAMD", "AMD64 Family 25 Model 1 Stepping 1", ProcessorOther},
        {"AuthenticAMD", "x86 Family 6 Model 8 Stepping 1", ProcessorOther},
        {"AuthenticAMD", "Family 15 Model 107 Stepping 2", ProcessorOther}, // neither architecture named
        {"AuthenticAMD", "", ProcessorOther},
        {"AuthenticAMD", nullptr, ProcessorOther},
        {"CentaurHauls", "x86 Family 15 Model 1 Stepping 0", ProcessorOther},
        {"HygonGenuine", "AMD64 Family 15 Model 0 Stepping 0", ProcessorOther},
        {"", "AMD64 Family 15 Model 107 Stepping 2", ProcessorOther},
        {"", "", ProcessorOther},
        {nullptr, nullptr, ProcessorOther},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so null rows are printed as
        // "(null)".
        SCOPED_TRACE(std::string(c.vendor ? c.vendor : "(null)") + " / " +
                     (c.identifier ? c.identifier : "(null)"));
        EXPECT_EQ(DeriveProcessorClass(c.vendor, c.identifier), c.expected);
    }
}

// Checks that cpuinfo text is rewritten in the form of the registry strings, so that one
// derivation serves both sources. The rows cover a later processor with different values, which
// must not overwrite the first one's, and "model name", which must not be taken for "model".
TEST(ProcessorClassDerivation, CpuinfoFormattedAsTheRegistryValues) {
    struct Case {
        const char* name;
        const char* cpuinfo;
        const char* vendor;
        const char* identifier;
        ProcessorClass expected;
    };
    // The identifier is complete or empty. With "stepping : unknown" the vendor is kept but the
    // identifier is dropped, so an AMD family 15 processor ends up as ProcessorOther.
    const Case cases[] = {
        {"AMD, first processor only",
         "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
         "model name\t: AMD EPYC\nstepping\t: 1\nflags\t\t: fpu sse sse2\n\n"
         "processor\t: 1\nvendor_id\t: AuthenticAMD\ncpu family\t: 15\nmodel\t\t: 107\nstepping\t: 2\n\n",
         "AuthenticAMD", "AMD64 Family 25 Model 1 Stepping 1", ProcessorOther},
        {"AMD family 15",
         "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 15\nmodel\t\t: 107\n"
         "model name\t: AMD Athlon(tm) 64 X2 Dual Core Processor 4800+\nstepping\t: 2\n",
         "AuthenticAMD", "AMD64 Family 15 Model 107 Stepping 2", ProcessorAmdFamily15Amd64},
        {"Intel, model name before model",
         "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
         "model name\t: Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz\nmodel\t\t: 85\nstepping\t: 4\n",
         "GenuineIntel", "Intel64 Family 6 Model 85 Stepping 4", ProcessorIntel},
        {"stepping not a number",
         "vendor_id\t: AuthenticAMD\ncpu family\t: 15\nmodel\t\t: 107\nstepping\t: unknown\n", "AuthenticAMD",
         "", ProcessorOther},
        {"no vendor (another architecture)", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n\n",
         "", "", ProcessorOther},
        {"empty", "", "", "", ProcessorOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The description is checked as text first and then passed on to the class derivation, so
        // a failure shows which of the two steps went wrong.
        const ProcessorDescription d = DescribeProcessorFromCpuinfo(c.cpuinfo);
        EXPECT_STREQ(d.vendor, c.vendor);
        EXPECT_STREQ(d.identifier, c.identifier);
        EXPECT_EQ(DeriveProcessorClass(d.vendor, d.identifier), c.expected);
    }
    // The vendor value has 202 characters. It must be dropped whole: a truncated vendor could
    // still match a substring test.
    const std::string longVendor = "vendor_id\t: " + std::string(200, 'A') + "MD\ncpu family\t: 15\n";
    EXPECT_STREQ(DescribeProcessorFromCpuinfo(longVendor).vendor, "") << "too long for the value buffer";
}

// Goes through the three kinds of selection code: those that fix a level, those that are refused
// and leave the level alone, and -1, which chooses from the processor's features.
TEST(SelectionCodes, EveryCodeOfTheTableAndOthers) {
    LevelRestorer restore;
    struct Case {
        int32_t code;
        int32_t level; // -1: the level stays
        int32_t status;
    };
    // These codes are stored without asking whether the processor can run the level: code 70 must
    // give level 5 and StatusOk on any machine. For that reason the loop only reads the level back
    // and calls no routed primitive.
    const Case fixed[] = {
        {0, 1, StatusOk},  {32, 1, StatusOk}, {66, 1, StatusOk}, {33, 2, StatusOk}, {34, 2, StatusOk},
        {67, 2, StatusOk}, {36, 3, StatusOk}, {35, 4, StatusOk}, {37, 4, StatusOk}, {38, 4, StatusOk},
        {68, 4, StatusOk}, {69, 4, StatusOk}, {71, 4, StatusOk}, {70, 5, StatusOk},
    };
    for (const Case& c : fixed) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // The starting level always differs from the expected one, so a call that stores nothing
        // is noticed. With six levels, an expected 5 starts from 2 and an expected 1 from 4.
        DispatchLevel.store((c.level + 3) % kDispatchLevelCount);
        EXPECT_EQ(SetDispatchLevel(c.code), c.status);
        EXPECT_EQ(DispatchLevel.load(), c.level);
    }

    // Refused codes come in two groups with different statuses: 1 to 11, 64, 65 and 96 give
    // StatusCpuUnsupported, and the others StatusBadSelectionCode. The second group holds
    // neighbours of accepted codes, such as 31, 39 and 72, and both ends of int32_t.
    std::vector<Case> unchanged;
    for (int32_t code = 1; code <= 11; ++code) unchanged.push_back({code, -1, StatusCpuUnsupported});
    for (int32_t code : {64, 65, 96}) unchanged.push_back({code, -1, StatusCpuUnsupported});
    for (int32_t code : {12, -2, 31, 39, 63, 72, 95, 97, INT32_MIN, INT32_MAX})
        unchanged.push_back({code, -1, StatusBadSelectionCode});
    for (const Case& c : unchanged) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Two starting levels are used because a wrong store of 0 or 4 would go unseen if that
        // were the only level tried.
        for (int32_t before : {0, 4}) {
            DispatchLevel.store(before);
            EXPECT_EQ(SetDispatchLevel(c.code), c.status);
            EXPECT_EQ(DispatchLevel.load(), before);
        }
    }

    // -1 is the automatic choice for the features of this processor.
    const DispatchChoice automatic = ChooseDispatchLevel(ProbeProcessorFeatures());
    // Moving off the automatic level first makes the store visible; the modulo keeps the value in
    // range when the automatic level is the highest.
    DispatchLevel.store((automatic.level + 1) % kDispatchLevelCount);
    EXPECT_EQ(SetDispatchLevel(-1), automatic.status);
    EXPECT_EQ(DispatchLevel.load(), automatic.level);
    // The call above left the automatic level in place, so it has to be moved away again before
    // the second entry point is tried.
    DispatchLevel.store((automatic.level + 1) % kDispatchLevelCount);
    EXPECT_EQ(AutoSelectDispatchLevel(), automatic.status);
    EXPECT_EQ(DispatchLevel.load(), automatic.level);
    EXPECT_TRUE(DispatchLevelSupported(automatic.level))
        << "selection picked a level this processor cannot run";
}

// Checks what each processor class does to the level. Classes without a choice, including the
// value 7 that names no class, must report StatusCpuUnsupported and leave the level as it was.
TEST(SelectionCodes, SelectProcessorDispatchPerClass) {
    LevelRestorer restore;
    for (int32_t before : {0, 4}) {
        SCOPED_TRACE("level before " + std::to_string(before));
        for (ProcessorClass cls : {ProcessorOther, ProcessorAmdFamily15X86, static_cast<ProcessorClass>(7)}) {
            DispatchLevel.store(before);
            EXPECT_EQ(SelectProcessorDispatch(cls), StatusCpuUnsupported) << "class " << cls;
            EXPECT_EQ(DispatchLevel.load(), before) << "class " << cls;
        }
        // Family 15 under AMD64 leads to level 1 without consulting this processor's features;
        // neither starting level is 1, so the store shows.
        DispatchLevel.store(before);
        EXPECT_EQ(SelectProcessorDispatch(ProcessorAmdFamily15Amd64), StatusOk);
        EXPECT_EQ(DispatchLevel.load(), 1);
    }
    const DispatchChoice automatic = ChooseDispatchLevel(ProbeProcessorFeatures());
    DispatchLevel.store((automatic.level + 1) % kDispatchLevelCount);
    // The Intel class takes the automatic path, so both level and status must equal what the probe
    // gives here, even on a machine of another make.
    EXPECT_EQ(SelectProcessorDispatch(ProcessorIntel), automatic.status);
    EXPECT_EQ(DispatchLevel.load(), automatic.level);
}

// The result carries both the variant and the argument: NamedByLevel<3>(7) is 307, so a wrong
// table entry and a lost argument give different numbers.
template <int N> int32_t NamedByLevel(int32_t x) { return N * 100 + x; }

// The table lists its entries in level order, and Route must pick the entry at the current
// DispatchLevel. The stand-alone functions use no special instructions, so all levels can be tried
// on any processor.
TEST(Routing, EachLevelRunsItsOwnTableEntry) {
    LevelRestorer restore;
    constexpr VariantTable<int32_t(int32_t)> table = {NamedByLevel<0>, NamedByLevel<1>, NamedByLevel<2>,
                                                      NamedByLevel<3>, NamedByLevel<4>, NamedByLevel<5>};
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        DispatchLevel.store(level);
        EXPECT_EQ(Route(table, 7), level * 100 + 7);
    }
}

// Forcing differs from the selection codes: it takes a level directly and refuses one that the
// processor cannot run, returning false and leaving the old level.
TEST(Routing, ForcedLevels) {
    LevelRestorer restore;
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        // Start from a neighbouring level so that both outcomes can be told apart: the new level
        // after success, the previous one after refusal.
        DispatchLevel.store((level + 1) % kDispatchLevelCount);
        const int32_t before = DispatchLevel.load();
        EXPECT_EQ(ForceDispatchLevel(level), DispatchLevelSupported(level)) << level;
        EXPECT_EQ(DispatchLevel.load(), DispatchLevelSupported(level) ? level : before) << level;
    }
    // Level 0, which no selection code yields, is always there.
    DispatchLevel.store(1);
    EXPECT_TRUE(ForceDispatchLevel(DispatchSse2));
    EXPECT_EQ(DispatchLevel.load(), 0);
    // 70 is a valid selection code but not a level, so this also shows that the two kinds of
    // number are not interchangeable.
    for (int32_t outside : {-1, kDispatchLevelCount, 70}) {
        EXPECT_FALSE(ForceDispatchLevel(outside));
        EXPECT_EQ(DispatchLevel.load(), 0);
    }
    EXPECT_STREQ(DispatchLevelName(DispatchSse41), "sse41");
    // The count is one past the last level, and the name lookup must answer "?" instead of reading
    // beyond its names.
    EXPECT_STREQ(DispatchLevelName(kDispatchLevelCount), "?");
}

// ---------------------------------------------------------------------------
// Largest cache.

// A leaf-4 sub-leaf for one cache; the fields are stored minus one.
CpuidRegisters CacheSubleaf(uint32_t type, uint32_t level, uint32_t ways, uint32_t partitions,
                            uint32_t lineSize, uint32_t sets) {
    // EAX takes the type in its low five bits and the level from bit 5; EBX takes ways from bit
    // 22, partitions from bit 12 and line size from bit 0; ECX takes the sets. For 8 ways, 1
    // partition, 64-byte lines and 64 sets, EBX is 0x01C0003F and ECX is 63, which decodes to 8 *
    // 1 * 64 * 64 = 32768 bytes. Each count must be at least 1, since 0 would wrap around.
    return {type | (level << 5), ((ways - 1) << 22) | ((partitions - 1) << 12) | (lineSize - 1), sets - 1, 0};
}
constexpr uint32_t kData = 1, kInstruction = 2, kUnified = 3;
// Type 0 in EAX ends the list of caches, so sub-leaves after this one must be ignored.
const CpuidRegisters kNoMoreCaches{0, 0, 0, 0};

// Appends the sub-leaves in the given order and counts them, so the list must fit into the leaf4
// array. The default highest leaf is above 4, which makes the deterministic leaf the source of the
// answer.
CpuidSnapshot Leaf4Snapshot(std::initializer_list<CpuidRegisters> subleaves,
                            const char* vendor = "GenuineIntel", uint32_t highestLeaf = 0x16) {
    CpuidSnapshot s{};
    s.leaf0 = Leaf0(vendor, highestLeaf);
    for (const CpuidRegisters& r : subleaves) s.leaf4[s.leaf4Count++] = r;
    return s;
}

// The size is the product of ways, partitions, line size and sets, and the largest data or unified
// cache wins wherever it stands in the list.
TEST(LargestCache, DeterministicCacheLeaf) {
    const CpuidRegisters l1d = CacheSubleaf(kData, 1, 8, 1, 64, 64);        // 32 KiB
    const CpuidRegisters l1i = CacheSubleaf(kInstruction, 1, 8, 1, 64, 64); // 32 KiB
    const CpuidRegisters l2 = CacheSubleaf(kUnified, 2, 16, 1, 64, 1024);   // 1 MiB
    const CpuidRegisters l3 = CacheSubleaf(kUnified, 3, 11, 1, 64, 32768);  // 22 MiB
    struct Case {
        const char* name;
        CpuidSnapshot s;
        int64_t size;
        int32_t status;
    };
    // Wrong results would be visible in the numbers: the instruction cache in the third row is 16
    // * 64 * 4096 = 4 MiB and would beat the expected 48 KiB if it counted. In the last row all
    // fields are at their maximum, giving 1024 * 1024 * 4096 * 2^32 = 2^64 bytes, so the size must
    // stop at INT64_MAX instead of wrapping to 0.
    const Case cases[] = {
        {"L1d, L1i, L2, L3", Leaf4Snapshot({l1d, l1i, l2, l3, kNoMoreCaches}), 11 * 64 * 32768, StatusOk},
        {"largest listed first", Leaf4Snapshot({l3, l2, l1d, kNoMoreCaches}), 11 * 64 * 32768, StatusOk},
        {"instruction cache is not counted",
         Leaf4Snapshot({CacheSubleaf(kData, 1, 12, 1, 64, 64), CacheSubleaf(kInstruction, 2, 16, 1, 64, 4096),
                        kNoMoreCaches}),
         48 * 1024, StatusOk},
        {"partitions count", Leaf4Snapshot({CacheSubleaf(kUnified, 2, 8, 2, 64, 512), kNoMoreCaches}),
         512 * 1024, StatusOk},
        {"nothing after the null sub-leaf", Leaf4Snapshot({l1d, kNoMoreCaches, l3}), 32 * 1024, StatusOk},
        {"first sub-leaf null", Leaf4Snapshot({kNoMoreCaches, l3}), 0, StatusCacheUnknown},
        {"instruction cache only", Leaf4Snapshot({l1i, kNoMoreCaches}), 0, StatusCacheUnknown},
        {"highest leaf exactly 4", Leaf4Snapshot({l2, kNoMoreCaches}, "GenuineIntel", 4), 1024 * 1024,
         StatusOk},
        {"not Intel", Leaf4Snapshot({l3, kNoMoreCaches}, "AuthenticAMD"), 0, StatusCpuUnsupported},
        {"fields no processor reports",
         Leaf4Snapshot({{kUnified, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, kNoMoreCaches}), INT64_MAX, StatusOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CacheSizeResult r = LargestCacheFromSnapshot(c.s);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.size, c.size);
    }
}

// Prepares a snapshot for processors that report caches only as leaf 2 descriptor bytes. The leaf
// 4 entry is a decoy of 16 * 64 * 65536 bytes, 64 MiB, larger than any size expected from the
// descriptors, so using it by mistake fails the test.
CpuidSnapshot Leaf2Snapshot(CpuidRegisters leaf2, uint32_t highestLeaf = 2,
                            const char* vendor = "GenuineIntel") {
    CpuidSnapshot s{};
    s.leaf0 = Leaf0(vendor, highestLeaf);
    s.leaf2 = leaf2;
    // Leaf 4 is not looked at below leaf 4, whatever it holds.
    s.leaf4[0] = CacheSubleaf(kUnified, 3, 16, 1, 64, 65536);
    s.leaf4Count = 1;
    return s;
}

// Each register byte is a descriptor, except AL, which must be 1 for the leaf to be used.
// StatusCacheUnknown means that the leaf was read but gave no size; StatusCpuUnsupported means
// that the vendor or highest leaf ruled it out.
TEST(LargestCache, CacheDescriptorLeaf) {
    constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
    struct Case {
        const char* name;
        CpuidSnapshot s;
        int64_t size;
        int32_t status;
    };
    // Several rows plant the 24 MiB descriptor 0xEC where it must not count. In the EBX value
    // 0x800000EC bit 31 marks the register as invalid, so only 0x41 in EDX remains and the answer
    // is 128 KiB. The rows with AL 0 or 2 hold the same byte in EAX and must give no size at all.
    const Case cases[] = {
        {"trace cache, L1d 8K, no L3, L2 256K", Leaf2Snapshot({0x665B5001, 0, 0, 0x007A7040}), 256 * KiB,
         StatusOk},
        {"L1 16K+16K, L2 512K; highest leaf 3", Leaf2Snapshot({0x03020101, 0, 0, 0x0C040843}, 3), 512 * KiB,
         StatusOk},
        {"L1 32K+32K, L2 4M (0x49)", Leaf2Snapshot({0x0B5AB101, 0x000000F0, 0, 0x2C300449}), 4 * MiB,
         StatusOk},
        {"the largest of several wins", Leaf2Snapshot({0x00D67D01, 0x00002C49, 0, 0}), 4 * MiB, StatusOk},
        {"24M L3", Leaf2Snapshot({0x00000001, 0, 0, 0x00EC0000}), 24 * MiB, StatusOk},
        {"1.5M L3", Leaf2Snapshot({0x0000DC01, 0, 0, 0}), 1536 * KiB, StatusOk},
        {"384K L2", Leaf2Snapshot({0x00000001, 0x3D, 0, 0}), 384 * KiB, StatusOk},
        {"192K L2", Leaf2Snapshot({0x00000001, 0, 0x3A, 0}), 192 * KiB, StatusOk},
        {"128K L2 (0x41)", Leaf2Snapshot({0x00004101, 0, 0, 0}), 128 * KiB, StatusOk},
        {"128K L2 (0x3B)", Leaf2Snapshot({0x003B0001, 0, 0, 0}), 128 * KiB, StatusOk},
        {"128K L2 (0x79)", Leaf2Snapshot({0x79000001, 0, 0, 0}), 128 * KiB, StatusOk},
        {"register with bit 31 set ignored", Leaf2Snapshot({0x00000001, 0x800000EC, 0, 0x00000041}),
         128 * KiB, StatusOk},
        {"EAX with bit 31 set ignored", Leaf2Snapshot({0x80EC0001, 0, 0, 0}), 0, StatusCacheUnknown},
        {"AL is 2", Leaf2Snapshot({0x00EC0002, 0, 0, 0}), 0, StatusCacheUnknown},
        {"AL is 0", Leaf2Snapshot({0x00EC0000, 0, 0, 0}), 0, StatusCacheUnknown},
        {"TLB, level-1, no-L2 and prefetch descriptors only",
         Leaf2Snapshot({0x03020101, 0x0000F040, 0x2C30, 0}), 0, StatusCacheUnknown},
        {"not Intel", Leaf2Snapshot({0x00EC0001, 0, 0, 0}, 2, "AuthenticAMD"), 0, StatusCpuUnsupported},
        {"highest leaf 1", Leaf2Snapshot({0x00EC0001, 0, 0, 0}, 1), 0, StatusCpuUnsupported},
        {"highest leaf 0", Leaf2Snapshot({0x00EC0001, 0, 0, 0}, 0), 0, StatusCpuUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CacheSizeResult r = LargestCacheFromSnapshot(c.s);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.size, c.size);
    }
}

// ---------------------------------------------------------------------------
// This machine.

TEST(LiveProcessor, QueriesAreKeptAndConsistent) {
    const ProcessorFeatures first = ProbeProcessorFeatures();
    const ProcessorFeatures second = ProbeProcessorFeatures();
    const ProcessorFeatures fresh = DecodeProcessorFeatures(TakeCpuidSnapshot());
    // The loop takes pointers so that both results are compared field by field with the first one.
    for (const ProcessorFeatures* f : {&second, &fresh}) {
        EXPECT_EQ(f->sse3, first.sse3);
        EXPECT_EQ(f->ssse3, first.ssse3);
        EXPECT_EQ(f->movbe, first.movbe);
        EXPECT_EQ(f->sse41, first.sse41);
        EXPECT_EQ(f->avx, first.avx);
        EXPECT_EQ(f->osAvx, first.osAvx);
        EXPECT_EQ(f->genuineIntel, first.genuineIntel);
        EXPECT_EQ(f->maxBasicLeaf, first.maxBasicLeaf);
    }
    EXPECT_TRUE(DispatchLevelSupported(0));

    EXPECT_EQ(QueryLargestCacheSize(nullptr), StatusNullPointer);
    // -1 is a size the query cannot return, so it shows that the output is written. On failure 0
    // is expected, not the old value.
    int64_t size = -1;
    const int32_t status = QueryLargestCacheSize(&size);
    const CacheSizeResult expected = LargestCacheFromSnapshot(TakeCpuidSnapshot());
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(size, expected.size);
    if (status == StatusOk)
        EXPECT_GT(size, 0);
    else
        EXPECT_EQ(size, 0);
    int64_t again = -1;
    EXPECT_EQ(QueryLargestCacheSize(&again), status);
    EXPECT_EQ(again, size);
    ::testing::Test::RecordProperty("largest_cache_status", status);
    ::testing::Test::RecordProperty("largest_cache_bytes", std::to_string(size));
}

// Covers the two ways to decide on bypassing the cache: the measured cache size together with the
// caller's floor, and a test threshold that replaces both.
TEST(LiveProcessor, CacheBypassFollowsTheKnownCacheAndTheHook) {
    int64_t cache = 0;
    // The cache size may be unknown on this machine, for instance on a non-Intel processor, so the
    // expectations below depend on it instead of failing there.
    const bool known = QueryLargestCacheSize(&cache) == StatusOk && cache > 0;
    const int64_t huge = int64_t{1} << 40;
    // Never below the floor, and only above a cache size the processor reported.
    EXPECT_FALSE(UseCacheBypass(huge - 1, huge));
    // 2^40 bytes is far above both the floor and real cache sizes, so only the missing cache size
    // can make this false.
    EXPECT_EQ(UseCacheBypass(huge, 512 * 1024), known);
    if (known) {
        // The measured limit is exclusive: a block exactly as large as the cache still goes
        // through it, and one byte more does not.
        EXPECT_FALSE(UseCacheBypass(cache, 0));
        EXPECT_TRUE(UseCacheBypass(cache + 1, 0));
    }
    // A threshold set by the hook overrides the floor, so even 1 byte qualifies here against a
    // floor of 2^40.
    SetCacheBypassThresholdForTesting(0);
    EXPECT_TRUE(UseCacheBypass(1, huge));
    SetCacheBypassThresholdForTesting(4096);
    // Unlike the measured limit, the hook's threshold is inclusive: 4095 is refused even with
    // floor 0, and 4096 is accepted even with a huge floor.
    EXPECT_FALSE(UseCacheBypass(4095, 0));
    EXPECT_TRUE(UseCacheBypass(4096, huge));
    // The threshold outlives this test, so it must go back to the measured mode. Failed EXPECT
    // checks do not end the test, so this line is still reached after one; an ASSERT above it
    // would break that.
    SetCacheBypassThresholdForTesting(kCacheBypassMeasured);
    EXPECT_EQ(UseCacheBypass(huge, 512 * 1024), known);
}

// Compares the class read from the system's processor description with one worked out here from
// CPUID, two separate sources for the same facts.
TEST(LiveProcessor, ClassFromTheProcessorDescription) {
    const ProcessorClass cls = ReadProcessorClass();
    ::testing::Test::RecordProperty("processor_class", cls);
    // The range check relies on ProcessorOther being the lowest enumerator and
    // ProcessorAmdFamily15Amd64 the highest; a class added outside them needs new bounds.
    EXPECT_GE(cls, ProcessorOther);
    EXPECT_LE(cls, ProcessorAmdFamily15Amd64);
    EXPECT_EQ(ReadProcessorClass(), cls);

    // The description names the same maker and family as CPUID does.
    const CpuidSnapshot s = TakeCpuidSnapshot();
    // Leaf 1 holds the family, so without it there is nothing to compare. The skip returns from
    // the test, but the checks above have already run.
    if (s.leaf0.eax < 1) GTEST_SKIP() << "no CPUID";
    // The thirteenth byte stays 0 and terminates the text for strcmp. The copies follow the order
    // EBX, EDX, ECX, the reverse of what Leaf0 does.
    char vendor[13] = {};
    std::memcpy(vendor, &s.leaf0.ebx, 4);
    std::memcpy(vendor + 4, &s.leaf0.edx, 4);
    std::memcpy(vendor + 8, &s.leaf0.ecx, 4);
    // The extended family is added only when the base family is 15. The recorded value 0x00A00F11
    // above has base 15 and extension 10, which makes family 25; without the addition it would
    // pass for family 15.
    const uint32_t baseFamily = (s.leaf1.eax >> 8) & 0xF;
    const uint32_t family = baseFamily == 0xF ? baseFamily + ((s.leaf1.eax >> 20) & 0xFF) : baseFamily;
    ProcessorClass expected = ProcessorOther;
    if (std::strcmp(vendor, "GenuineIntel") == 0)
        expected = ProcessorIntel;
    else if (std::strcmp(vendor, "AuthenticAMD") == 0 && family == 15)
        expected = ProcessorAmdFamily15Amd64;
    EXPECT_EQ(cls, expected) << vendor << " family " << family;
}

#if defined(_WIN32)

// The registry side of the description, on a key of our own under the current user.
TEST(RegistryDescription, ValuesThatCountAsEmpty) {
    // The process id keeps test runs at the same time from writing to each other's key.
    const std::string path =
        "Software\\mjpgdec-tests\\CentralProcessor-" + std::to_string(GetCurrentProcessId());
    // The type is part of the value because the reader must accept text by its registry type, not
    // by its bytes.
    struct Value {
        DWORD type;
        std::string data; // stored as is: a NUL is included only where the text has one
    };
    struct Case {
        const char* name;
        Value vendor;
        Value identifier;
        ProcessorClass expected;
    };
    // A std::string's own terminator is not counted by size(), so a NUL that is to be stored has
    // to be appended as a character.
    auto withNul = [](std::string text) {
        text.push_back('\0');
        return text;
    };
    // The limit is 127 characters plus a terminator. 115 + 12 = 127 characters fit, while 116 + 12
    // = 128 leave no room for the NUL, whether or not one is stored. Such a value counts as empty,
    // as does one of type REG_BINARY, even if its bytes spell a matching vendor.
    const Case cases[] = {
        {"vendor and identifier",
         {REG_SZ, withNul("AuthenticAMD")},
         {REG_SZ, withNul("AMD64 Family 15 Model 107 Stepping 2")},
         ProcessorAmdFamily15Amd64},
        {"stored without a terminating NUL",
         {REG_SZ, "AuthenticAMD"},
         {REG_SZ, "x86 Family 15 Model 47 Stepping 2"},
         ProcessorAmdFamily15X86},
        {"127 characters fit",
         {REG_SZ, withNul(std::string(115, 'x') + "GenuineIntel")},
         {REG_SZ, ""},
         ProcessorIntel},
        {"128 characters without a NUL do not fit",
         {REG_SZ, std::string(116, 'x') + "GenuineIntel"},
         {REG_SZ, ""},
         ProcessorOther},
        {"128 characters and a NUL do not fit",
         {REG_SZ, withNul(std::string(116, 'x') + "GenuineIntel")},
         {REG_SZ, ""},
         ProcessorOther},
        {"far too long",
         {REG_SZ, withNul(std::string(300, 'x') + "GenuineIntel")},
         {REG_SZ, ""},
         ProcessorOther},
        {"not a string", {REG_BINARY, "GenuineIntel"}, {REG_SZ, ""}, ProcessorOther},
        {"identifier not a string",
         {REG_SZ, "AuthenticAMD"},
         {REG_BINARY, "AMD64 Family 15"},
         ProcessorOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row creates the key and deletes it again, so no value from one row can affect the
        // next.
        HKEY key = nullptr;
        // This is fatal on failure because the calls below need an open key.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The pairs hold pointers, so the row's values are not copied. The size passed on is
        // data.size(), which keeps the rows without a NUL truly unterminated.
        for (auto [name, value] :
             {std::pair{"VendorIdentifier", &c.vendor}, std::pair{"Identifier", &c.identifier}})
            ASSERT_EQ(RegSetValueExA(key, name, 0, value->type,
                                     reinterpret_cast<const BYTE*>(value->data.data()),
                                     static_cast<DWORD>(value->data.size())),
                      ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(ReadProcessorClassFromKey(HKEY_CURRENT_USER, path.c_str()), c.expected);
        RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
    }
    // The last row's key has been deleted, so this reads a path that does not exist; a missing key
    // must act like empty strings.
    EXPECT_EQ(ReadProcessorClassFromKey(HKEY_CURRENT_USER, path.c_str()), ProcessorOther) << "no key";
    // Creating the key also created its parent, which needs its own deletion. It can go only after
    // its child, because RegDeleteKeyA refuses a key that has subkeys; with another run's key
    // still there, the parent stays.
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\mjpgdec-tests");
}

#endif

} // namespace
