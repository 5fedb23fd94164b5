// Processor selection: the process-wide dispatch level, the kept feature probe and the kept
// largest-cache query.
#include <atomic>
#include <cstdint>

#include "primitives/cache_bypass.h"
#include "primitives/cpu_builtins.h"
#include "primitives/cpu_identification.h"
#include "primitives/primitives.h"

std::atomic<int32_t> DispatchLevel{0};

namespace {

// The probe result lives in one atomic word, so that two threads probing at once store the
// same value without racing on a record. The top bit says the word holds a result.
static_assert(sizeof(ProcessorFeatures) == 12, "pack every field of ProcessorFeatures below");
constexpr uint64_t kFeaturesKept = 1ull << 63;
std::atomic<uint64_t> g_features{0};

uint64_t PackFeatures(const ProcessorFeatures& f) {
    uint64_t bits = f.maxBasicLeaf;
    const bool flags[] = {f.sse3, f.ssse3, f.movbe, f.sse41, f.avx, f.osAvx, f.genuineIntel};
    for (int i = 0; i < 7; ++i) bits |= static_cast<uint64_t>(flags[i]) << (32 + i);
    return bits | kFeaturesKept;
}

ProcessorFeatures UnpackFeatures(uint64_t bits) {
    ProcessorFeatures f{};
    f.maxBasicLeaf = static_cast<uint32_t>(bits);
    auto flag = [bits](int i) { return ((bits >> (32 + i)) & 1u) != 0; };
    f.sse3 = flag(0);
    f.ssse3 = flag(1);
    f.movbe = flag(2);
    f.sse41 = flag(3);
    f.avx = flag(4);
    f.osAvx = flag(5);
    f.genuineIntel = flag(6);
    return f;
}

// The cache query result: the size is stored before the status is published.
constexpr int32_t kCacheNotQueried = -1;
std::atomic<int64_t> g_cacheSize{0};
std::atomic<int32_t> g_cacheStatus{kCacheNotQueried};

// Set only by checkasm; kCacheBypassMeasured otherwise.
std::atomic<int64_t> g_bypassThreshold{kCacheBypassMeasured};

} // namespace

ProcessorFeatures ProbeProcessorFeatures() {
    uint64_t bits = g_features.load(std::memory_order_acquire);
    if (!(bits & kFeaturesKept)) {
        bits = PackFeatures(DecodeProcessorFeatures(TakeCpuidSnapshot()));
        g_features.store(bits, std::memory_order_release);
    }
    return UnpackFeatures(bits);
}

int32_t AutoSelectDispatchLevel() {
    const DispatchChoice choice = ChooseDispatchLevel(ProbeProcessorFeatures());
    DispatchLevel.store(choice.level, std::memory_order_relaxed);
    return choice.status;
}

int32_t SetDispatchLevel(int32_t code) {
    int32_t level = 0;
    switch (code) {
    case -1: return AutoSelectDispatchLevel();
    case 0:
    case 32:
    case 66: level = 1; break;
    case 33:
    case 34:
    case 67: level = 2; break;
    case 36: level = 3; break;
    case 35:
    case 37:
    case 38:
    case 68:
    case 69:
    case 71: level = 4; break;
    case 70: level = 5; break;
    case 64:
    case 65:
    case 96: return StatusCpuUnsupported;
    default:
        // Codes 1 to 11 name processors no level is meant for: the level stays.
        if (code >= 1 && code <= 11) return StatusCpuUnsupported;
        return StatusBadSelectionCode;
    }
    DispatchLevel.store(level, std::memory_order_relaxed);
    return StatusOk;
}

int32_t SelectProcessorDispatch(ProcessorClass processorClass) {
    switch (processorClass) {
    case ProcessorIntel: return AutoSelectDispatchLevel();
    case ProcessorAmdFamily15Amd64: return SetDispatchLevel(32);
    case ProcessorAmdFamily15X86: return SetDispatchLevel(6);
    default: return SetDispatchLevel(1);
    }
}

int32_t QueryLargestCacheSize(int64_t* size) {
    if (!size) return StatusNullPointer;
    const int32_t kept = g_cacheStatus.load(std::memory_order_acquire);
    if (kept != kCacheNotQueried) {
        *size = g_cacheSize.load(std::memory_order_relaxed);
        return kept;
    }
    const CacheSizeResult result = LargestCacheFromSnapshot(TakeCpuidSnapshot());
    g_cacheSize.store(result.size, std::memory_order_relaxed);
    g_cacheStatus.store(result.status, std::memory_order_release);
    *size = result.size;
    return result.status;
}

bool DispatchLevelSupported(int32_t level) {
#if MJPGDEC_HAVE_CPUID
    return FeaturesRunLevel(ProbeProcessorFeatures(), level);
#else
    // Without x86 every level runs the portable reference; selection only ever yields these.
    return level == 0 || level == 1;
#endif
}

const char* DispatchLevelName(int32_t level) {
    static constexpr const char* kNames[kDispatchLevelCount] = {"sse2",       "sse3",  "ssse3",
                                                                "ssse3movbe", "sse41", "avx"};
    return level >= 0 && level < kDispatchLevelCount ? kNames[level] : "?";
}

bool ForceDispatchLevel(int32_t level) {
    if (level < 0 || level >= kDispatchLevelCount || !DispatchLevelSupported(level)) return false;
    DispatchLevel.store(level, std::memory_order_relaxed);
    return true;
}

bool UseCacheBypass(int64_t bytes, int64_t floor) {
    const int64_t forced = g_bypassThreshold.load(std::memory_order_relaxed);
    if (forced >= 0) return bytes >= forced;
    if (bytes < floor) return false;
    int64_t cache = 0;
    return QueryLargestCacheSize(&cache) == StatusOk && cache > 0 && bytes > cache;
}

void SetCacheBypassThresholdForTesting(int64_t threshold) {
    g_bypassThreshold.store(threshold < 0 ? kCacheBypassMeasured : threshold, std::memory_order_relaxed);
}
