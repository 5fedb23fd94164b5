// The decoder's records and storage: allocation, the instance's making and freeing, table slots
// and the per-frame working buffers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decoder/jpeg_instance.h"

namespace {

std::atomic<int32_t> g_allocationsLeft{-1};

bool AllocationAllowed() {
    int32_t left = g_allocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    return true;
}

void* GeneralAlloc(size_t size) { return AllocationAllowed() ? std::malloc(size) : nullptr; }
void* GeneralCalloc(size_t size) { return AllocationAllowed() ? std::calloc(1, size) : nullptr; }

// What the aligned blocks hold, for the memory bounds the tests check.
std::atomic<int64_t> g_allocatedBytes{0};
std::atomic<int64_t> g_allocatedPeak{0};

void CountAllocation(int64_t size) {
    const int64_t now = g_allocatedBytes.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = g_allocatedPeak.load(std::memory_order_relaxed);
    while (now > peak && !g_allocatedPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

// Room before an aligned block for the address of the allocation and its size.
constexpr size_t kAlignedHeader = 16;
constexpr size_t kAlignedSlack = kAlignedHeader + 32;

// The size an aligned block was allocated with, from its header.
int64_t AlignedBlockSize(const void* pointer) {
    int64_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(pointer) - 16, sizeof(size));
    return size;
}

// The Huffman tables of T.81 Annex K.3, as BITS followed by HUFFVAL.
struct StandardTable {
    int32_t slot;
    uint8_t bits[16];
    uint8_t huffval[162];
};

constexpr StandardTable kStandardTables[4] = {
    {0, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {1, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {4,
     {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
      0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
      0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
      0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
      0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
      0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
      0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
      0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
      0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
      0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    {5,
     {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
      0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
      0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
      0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
      0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
      0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
      0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
      0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
      0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
      0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
};

constexpr uint8_t kDefaultDcConditioning = 0x10; // L = 0, U = 1
constexpr uint8_t kDefaultAcConditioning = 5;    // Kx = 5

template <typename T> T* AlignUp(uint8_t* p, uintptr_t extra) {
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + extra + 31) & ~uintptr_t{31};
    return reinterpret_cast<T*>(a);
}

int32_t JpegInstallStandardTables(JpegDecoder* instance) {
    for (JpegHuffmanTable& table : instance->huffmanTables) HuffmanTableInit(&table);
    for (const StandardTable& standard : kStandardTables) {
        JpegHuffmanTable* table = &instance->huffmanTables[standard.slot];
        if (table->needsSpec) {
            const int32_t status = HuffmanTableAllocate(table);
            if (status != JpegOk) return status;
        }
        uint8_t huffval[256] = {};
        std::memcpy(huffval, standard.huffval, sizeof(standard.huffval));
        const int32_t status =
            HuffmanTableSet(table, standard.slot & 3, standard.slot >> 2, standard.bits, huffval);
        if (status != JpegOk) return status;
    }
    return JpegOk;
}

// A cleared block of the size, a spare of exactly that size when there is one.
void* TakeBuffer(JpegDecoder* instance, int64_t size) {
    for (JpegSpareBuffer& spare : instance->spares) {
        if (!spare.block || spare.size != size) continue;
        void* block = spare.block;
        spare = JpegSpareBuffer{};
        std::memset(block, 0, static_cast<size_t>(size));
        return block;
    }
    return AlignedAllocZeroed(size);
}

// Allocates a zero-filled buffer into *slot unless it exists already.
template <typename T> bool EnsureBuffer(JpegDecoder* instance, T** slot, int64_t size) {
    if (*slot) return true;
    void* block = TakeBuffer(instance, size);
    if (!block) return false;
    *slot = static_cast<T*>(block);
    return true;
}

void FreeSpares(JpegDecoder* instance) {
    for (JpegSpareBuffer& spare : instance->spares) {
        AlignedFree(spare.block);
        spare = JpegSpareBuffer{};
    }
}

// Keeps a released working buffer of at most kSpareBlockBytes as a spare while a slot is free,
// frees it otherwise.
template <typename T> void KeepBuffer(JpegDecoder* instance, T** slot) {
    void* block = *slot;
    *slot = nullptr;
    if (!block) return;
    const int64_t size = AlignedBlockSize(block);
    JpegSpareBuffer* empty = nullptr;
    for (JpegSpareBuffer& spare : instance->spares)
        if (!spare.block && !empty) empty = &spare;
    if (empty && size <= kSpareBlockBytes) {
        *empty = JpegSpareBuffer{block, size};
        return;
    }
    AlignedFree(block);
}

} // namespace

int32_t JpegBlocksPerMcu(const JpegDecoder* instance) {
    return JpegBlockOffset(instance, instance->componentCount);
}

int32_t JpegBlockOffset(const JpegDecoder* instance, int32_t c) {
    int32_t blocks = 0;
    for (int32_t i = 0; i < c && i < 4; ++i)
        if (instance->components[i]) blocks += instance->components[i]->h * instance->components[i]->v;
    return blocks;
}

int64_t JpegBlockBitWords(const JpegDecoder* instance) {
    int32_t hmax = 1, vmax = 1;
    for (int32_t i = 0; i < instance->componentCount && i < 4; ++i) {
        if (!instance->components[i]) continue;
        hmax = std::max(hmax, instance->components[i]->h);
        vmax = std::max(vmax, instance->components[i]->v);
    }
    const int64_t blocks = static_cast<int64_t>(instance->mcusPerRow) * hmax * instance->mcuRows * vmax;
    return (blocks + 63) / 64;
}

int16_t* JpegCoefficientGroup(JpegDecoder* instance, int32_t group, int32_t mcuRow, int32_t mcuColumn) {
    const int64_t index = static_cast<int64_t>(mcuRow) * instance->mcusPerRow + mcuColumn;
    return instance->coefficients + index * group * 64;
}

const int16_t* JpegCoefficientRow(JpegDecoder* instance, int32_t row) {
    return JpegCoefficientGroup(instance, JpegBlocksPerMcu(instance), row, 0);
}

namespace {

void* AlignBlock(uint8_t* block, int64_t size) {
    if (!block) return nullptr;
    uint8_t* aligned = AlignUp<uint8_t>(block, kAlignedHeader);
    std::memcpy(aligned - 8, &block, sizeof(block));
    std::memcpy(aligned - 16, &size, sizeof(size));
    CountAllocation(size);
    return aligned;
}

bool AlignedSizeFits(int64_t size) {
    return size > 0 && static_cast<uint64_t>(size) <= SIZE_MAX - kAlignedSlack;
}

} // namespace

void* AlignedAlloc(int64_t size) {
    if (!AlignedSizeFits(size)) return nullptr;
    return AlignBlock(static_cast<uint8_t*>(GeneralAlloc(static_cast<size_t>(size) + kAlignedSlack)), size);
}

void* AlignedAllocZeroed(int64_t size) {
    if (!AlignedSizeFits(size)) return nullptr;
    return AlignBlock(static_cast<uint8_t*>(GeneralCalloc(static_cast<size_t>(size) + kAlignedSlack)), size);
}

void AlignedFree(void* pointer) {
    if (!pointer) return;
    void* block;
    std::memcpy(&block, static_cast<uint8_t*>(pointer) - 8, sizeof(block));
    g_allocatedBytes.fetch_sub(AlignedBlockSize(pointer), std::memory_order_relaxed);
    std::free(block);
}

int64_t JpegAllocatedBytes() { return g_allocatedBytes.load(std::memory_order_relaxed); }
int64_t JpegAllocatedPeak() { return g_allocatedPeak.load(std::memory_order_relaxed); }
void JpegResetAllocatedPeak() { g_allocatedPeak.store(JpegAllocatedBytes(), std::memory_order_relaxed); }

void JpegFreeComponent(JpegComponent* component) {
    if (!component) return;
    AlignedFree(component);
}

void JpegFailAllocationsAfter(int32_t after) {
    g_allocationsLeft.store(after < 0 ? -1 : after, std::memory_order_relaxed);
}

int32_t JpegAllocationsLeft() { return g_allocationsLeft.load(std::memory_order_relaxed); }

void QuantTableInit(JpegQuantTable* table) {
    table->raw = AlignUp<uint8_t>(table->storage, 0);
    table->inverse = AlignUp<DequantTable>(table->storage, 95);
}

int32_t QuantTableSet(JpegQuantTable* table, int32_t /*pqTq*/, const uint8_t* zigzag) {
    std::memcpy(table->raw, zigzag, 64);
    return DequantTableBuild(table->raw, table->inverse) == StatusOk ? JpegOk : JpegErrPrimitive;
}

int32_t QuantTableSetWide(JpegQuantTable* table, const uint16_t* zigzag) {
    // The builder reorders bytes: the low and the high bytes are reordered apart and joined.
    uint8_t low[64], high[64];
    for (int32_t n = 0; n < 64; ++n) {
        const uint16_t value = zigzag[n] > 32767 ? 32767 : zigzag[n];
        low[n] = static_cast<uint8_t>(value & 0xFF);
        high[n] = static_cast<uint8_t>(value >> 8);
    }
    std::memcpy(table->raw, low, 64);
    alignas(32) DequantTable highs;
    if (DequantTableBuild(table->raw, table->inverse) != StatusOk ||
        DequantTableBuild(high, &highs) != StatusOk)
        return JpegErrPrimitive;
    for (int32_t n = 0; n < 64; ++n)
        table->inverse->values[n] = static_cast<int16_t>(table->inverse->values[n] | (highs.values[n] << 8));
    return JpegOk;
}

void HuffmanTableInit(JpegHuffmanTable* table) {
    table->needsSpec = 1;
    table->built = 0;
    table->spec = nullptr;
    table->lookup = nullptr;
    std::memset(table->bits, 0, sizeof(table->bits));
    std::memset(table->huffval, 0, sizeof(table->huffval));
}

int32_t HuffmanTableAllocate(JpegHuffmanTable* table) {
    int32_t size = 0;
    int32_t lookupSize = 0;
    if (DecodeTableSize(&size) != StatusOk || CodeLookupTableSize(&lookupSize) != StatusOk)
        return JpegErrPrimitive;
    // One block for both: the code lookup starts on its own cache line after the record.
    const int64_t lookupOffset = (int64_t{size} + 63) & ~int64_t{63};
    void* block = AlignedAlloc(lookupOffset + lookupSize);
    if (!block) return JpegErrNoMemory;
    table->spec = static_cast<HuffmanDecodeTable*>(block);
    table->lookup = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block) + lookupOffset);
    table->needsSpec = 0;
    return JpegOk;
}

int32_t HuffmanTableSet(JpegHuffmanTable* table, int32_t /*th*/, int32_t /*tc*/, const uint8_t* bits,
                        const uint8_t* huffval) {
    std::memcpy(table->bits, bits, sizeof(table->bits));
    std::memcpy(table->huffval, huffval, sizeof(table->huffval));
    table->built = 0;
    if (DecodeTableBuild(table->bits, table->huffval, table->spec) != StatusOk) return JpegErrPrimitive;
    if (CodeLookupTableBuild(table->spec, table->lookup) != StatusOk) return JpegErrPrimitive;
    table->built = 1;
    return JpegOk;
}

bool JpegAdoptKeptHuffmanTable(JpegDecoder* instance, int32_t slot, const uint8_t* bits,
                               const uint8_t* huffval) {
    JpegHuffmanTable* kept = &instance->keptHuffmanTables[slot];
    if (!kept->built || std::memcmp(kept->bits, bits, sizeof(kept->bits)) != 0 ||
        std::memcmp(kept->huffval, huffval, sizeof(kept->huffval)) != 0)
        return false;
    JpegHuffmanTable* table = &instance->frameHuffmanTables[slot];
    HuffmanTableRelease(table);
    *table = *kept;
    HuffmanTableInit(kept);
    return true;
}

void HuffmanTableRelease(JpegHuffmanTable* table) {
    std::memset(table->bits, 0, sizeof(table->bits));
    std::memset(table->huffval, 0, sizeof(table->huffval));
    AlignedFree(table->spec);
    table->spec = nullptr;
    table->lookup = nullptr;
    table->needsSpec = 1;
    table->built = 0;
}

const JpegHuffmanTable* JpegScanHuffmanTable(const JpegDecoder* instance, int32_t slot) {
    if (!instance || slot < 0 || slot > 7) return nullptr;
    const JpegHuffmanTable* own = &instance->frameHuffmanTables[slot];
    return own->needsSpec ? &instance->huffmanTables[slot] : own;
}

JpegDecoder* JpegNewInstance() {
    JpegDecoder* instance = static_cast<JpegDecoder*>(GeneralAlloc(sizeof(JpegDecoder)));
    if (instance) std::memset(instance, 0, sizeof(*instance));
    return instance;
}

void JpegInitInstance(JpegDecoder* instance) {
    for (JpegQuantTable& table : instance->quantTables) QuantTableInit(&table);
    for (JpegHuffmanTable& table : instance->frameHuffmanTables) HuffmanTableInit(&table);
    for (JpegHuffmanTable& table : instance->keptHuffmanTables) HuffmanTableInit(&table);
    // Without the standard tables the instance still decodes frames that carry
    // their own DHT segments.
    instance->standardTablesFixed = JpegInstallStandardTables(instance) == JpegOk ? 1 : 0;
    instance->threads = 1;
}

void JpegDeleteInstance(JpegDecoder* instance) {
    if (!instance) return;
    // All eight slots, also after an installation that stopped half-way.
    for (JpegHuffmanTable& table : instance->huffmanTables) HuffmanTableRelease(&table);
    instance->standardTablesFixed = 0;
    for (JpegHuffmanTable& table : instance->keptHuffmanTables) HuffmanTableRelease(&table);
    FreeSpares(instance);
    std::free(instance);
}

void JpegResetArithmeticConditioning(JpegDecoder* instance) {
    if (!instance) return;
    instance->arithmetic = 0;
    instance->conditioningStatus = JpegOk;
    for (int32_t slot = 0; slot < 4; ++slot) {
        instance->dcConditioning[slot] = kDefaultDcConditioning;
        instance->acConditioning[slot] = kDefaultAcConditioning;
    }
}

int32_t JpegResetFrame(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    instance->reader = JpegByteReader{};
    instance->output = nullptr;
    instance->outChroma = nullptr;
    instance->outWidth = instance->outHeight = instance->outStride = 0;
    instance->width = instance->height = instance->componentCount = 0;
    instance->precision = 8;
    instance->sampling = Sampling444;
    instance->colorSpace = ColorUnknown;
    instance->restartInterval = 0;
    instance->process = ProcessSequential;
    instance->jfifSeen = instance->adobeSeen = instance->adobeTransform = 0;
    instance->mcusPerRow = instance->mcuRows = instance->mcuWidth = instance->mcuHeight = 0;
    instance->paddedWidth = instance->bandRows = instance->padRows = 0;
    instance->blockSide = 8;
    instance->scanHeaderLength = instance->scanComponent = 0;
    instance->ss = instance->se = instance->al = instance->ah = 0;
    instance->dcComplete = instance->acCompleteCount = 0;
    instance->marker = 0;
    instance->coefficients = nullptr;
    instance->acWritten = nullptr;
    instance->band = JpegBandContext{};
    instance->bandScratchBytes = 0;
    for (JpegComponent*& component : instance->components) component = nullptr;
    // Quantisation tables are not touched: they carry over from frame to frame.
    for (JpegHuffmanTable& table : instance->frameHuffmanTables) HuffmanTableInit(&table);
    instance->scanComponentCount = instance->scanCount = 0;
    instance->blocksVisited = 0;
    instance->sequentialScans = 0;
    instance->parallelGroups = 0;
    instance->parallelKind = JpegOneThread;
    JpegResetArithmeticConditioning(instance);
    return JpegOk;
}

int32_t JpegReleaseFrame(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    // A frame that made working buffers has taken the spares it could use: the others are of
    // another geometry.
    if (instance->buffersMade) FreeSpares(instance);
    instance->buffersMade = 0;
    KeepBuffer(instance, &instance->coefficients);
    KeepBuffer(instance, &instance->acWritten);
    KeepBuffer(instance, &instance->band.workBuffer);
    KeepBuffer(instance, &instance->band.bandScratch);
    for (JpegBandBuffers& own : instance->band.buffers) {
        KeepBuffer(instance, &own.plane);
        KeepBuffer(instance, &own.lineBuffer);
        KeepBuffer(instance, &own.savedRow);
        KeepBuffer(instance, &own.nextLineBuffer);
    }
    for (JpegComponent*& component : instance->components) {
        JpegFreeComponent(component);
        component = nullptr;
    }
    // The tables the frame built are kept for the next frames, in place of the slots' older ones.
    for (int32_t slot = 0; slot < 8; ++slot) {
        JpegHuffmanTable* table = &instance->frameHuffmanTables[slot];
        if (table->built) {
            HuffmanTableRelease(&instance->keptHuffmanTables[slot]);
            instance->keptHuffmanTables[slot] = *table;
            HuffmanTableInit(table);
        } else {
            HuffmanTableRelease(table);
        }
    }
    return JpegOk;
}

namespace {

// Whether a component is reconstructed into its line buffer at its own resolution, and the bytes
// of its band plane, line buffers (0: none) and saved row (0: none).
bool ComponentBufferSizes(const JpegDecoder* instance, const JpegComponent* component, int64_t* planeSize,
                          int64_t* lineSize, int64_t* savedSize) {
    const int64_t mpr = instance->mcusPerRow;
    const int64_t mw = instance->mcuWidth;
    const int64_t mh = instance->mcuHeight;
    const int64_t pw = instance->paddedWidth;
    const int process = instance->process;
    const int sampling = instance->sampling;
    const int64_t hUp = component->hUpsample, vUp = component->vUpsample;
    const bool subsampled = process != ProcessLossless && (hUp > 1 || vUp > 1);
    *planeSize = *lineSize = *savedSize = 0;
    if (process == ProcessLossless) {
        *planeSize = 2 * pw;
        *lineSize = 4 * pw;
    } else {
        // Sequential and progressive images are output one band (MCU row) at a time.
        *planeSize = mh * pw;
        if (subsampled && sampling == Sampling422) *lineSize = 2 * ((mw / 2) + 2) * mh * mpr;
        if (subsampled && sampling == Sampling420) *lineSize = 2 * ((mh / 2) + 2) * ((mw / 2) + 2) * mpr;
        // Any other ratio: the band at the component's own resolution, with a border
        // column on each side and a border row above and below.
        if (subsampled && sampling == SamplingOther) *lineSize = (mh / vUp + 2) * (pw / hUp + 2);
        if (sampling == Sampling420) *savedSize = (pw / 2) + 2;
        if (sampling == SamplingOther && vUp == 2) *savedSize = pw / hUp + 2;
    }
    return subsampled;
}

// The next band's low-resolution rows are reconstructed ahead wherever a component is
// interpolated vertically, so that a band's last rows lean on the band below.
bool ReconstructsAhead(const JpegDecoder* instance) {
    bool ahead = false;
    for (int32_t i = 0; i < instance->componentCount && i < 4; ++i)
        ahead = ahead || instance->components[i]->vUpsample == 2;
    return ahead;
}

// A cleared block of the size into *slot (a band context's own, never a spare).
template <typename T> bool MakeBuffer(T** slot, int64_t size) {
    *slot = static_cast<T*>(AlignedAllocZeroed(size));
    return *slot != nullptr;
}

} // namespace

int32_t JpegAllocateFrameBuffers(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    if (instance->sampling == SamplingUnsupported) return JpegErrUnsupported;

    const int64_t mpr = instance->mcusPerRow;
    const int process = instance->process;

    for (int32_t i = 0; i < instance->componentCount && i < 4; ++i)
        if (!instance->components[i]) return JpegErrNoMemory;
    instance->buffersMade = 1;
    if (process == ProcessProgressive || instance->sequentialScans) {
        // The whole image's coefficients, MCU by MCU as the sequential work buffer holds one row
        // of them; the scans fill it and the bands are reconstructed from it at the end.
        if (!EnsureBuffer(instance, &instance->coefficients,
                          static_cast<int64_t>(instance->mcuRows) * mpr * JpegBlocksPerMcu(instance) * 128))
            return JpegErrNoMemory;
        if (process == ProcessProgressive && instance->arithmetic &&
            !EnsureBuffer(instance, &instance->acWritten,
                          JpegBlockBitWords(instance) * instance->componentCount * 8))
            return JpegErrNoMemory;
    } else if (process == ProcessLossless) {
        if (!EnsureBuffer(instance, &instance->band.workBuffer, 2 * mpr)) return JpegErrNoMemory;
    } else {
        if (!EnsureBuffer(instance, &instance->band.workBuffer, mpr * JpegBlocksPerMcu(instance) * 128))
            return JpegErrNoMemory;
    }
    const bool ahead = ReconstructsAhead(instance);
    for (int32_t i = 0; i < instance->componentCount && i < 4; ++i) {
        JpegComponent* component = instance->components[i];
        JpegBandBuffers* own = &instance->band.buffers[i];
        int64_t planeSize = 0, lineSize = 0, savedSize = 0;
        const bool subsampled = ComponentBufferSizes(instance, component, &planeSize, &lineSize, &savedSize);
        if (lineSize != 0 && !own->lineBuffer) {
            if (!EnsureBuffer(instance, &own->lineBuffer, lineSize)) return JpegErrNoMemory;
            if (process == ProcessLossless) {
                component->rowCurrent = reinterpret_cast<int16_t*>(own->lineBuffer);
                component->rowPrevious = reinterpret_cast<int16_t*>(own->lineBuffer + 2 * instance->width);
            }
        }
        if (subsampled && ahead && !EnsureBuffer(instance, &own->nextLineBuffer, lineSize))
            return JpegErrNoMemory;
        if (!EnsureBuffer(instance, &own->plane, planeSize)) return JpegErrNoMemory;
        if (savedSize != 0 && !EnsureBuffer(instance, &own->savedRow, savedSize)) return JpegErrNoMemory;
    }
    const int64_t scratch = instance->bandScratchBytes;
    if (scratch != 0 && !EnsureBuffer(instance, &instance->band.bandScratch, scratch)) return JpegErrNoMemory;
    return JpegOk;
}

int32_t JpegAllocateBandBuffers(const JpegDecoder* frame, JpegBandContext* band) {
    if (!frame || frame->sampling == SamplingUnsupported || frame->process == ProcessLossless)
        return JpegErrUnsupported;
    for (int32_t i = 0; i < frame->componentCount && i < 4; ++i)
        if (!frame->components[i]) return JpegErrNoMemory;
    // Gathered pictures take their rows from the coefficient buffer: no work buffer.
    if (frame->process != ProcessProgressive && !frame->sequentialScans &&
        !MakeBuffer(&band->workBuffer,
                    static_cast<int64_t>(frame->mcusPerRow) * JpegBlocksPerMcu(frame) * 128))
        return JpegErrNoMemory;
    const bool ahead = ReconstructsAhead(frame);
    for (int32_t i = 0; i < frame->componentCount && i < 4; ++i) {
        JpegBandBuffers* own = &band->buffers[i];
        int64_t planeSize = 0, lineSize = 0, savedSize = 0;
        const bool subsampled =
            ComponentBufferSizes(frame, frame->components[i], &planeSize, &lineSize, &savedSize);
        if (lineSize != 0 && !MakeBuffer(&own->lineBuffer, lineSize)) return JpegErrNoMemory;
        if (subsampled && ahead && !MakeBuffer(&own->nextLineBuffer, lineSize)) return JpegErrNoMemory;
        if (!MakeBuffer(&own->plane, planeSize)) return JpegErrNoMemory;
        if (savedSize != 0 && !MakeBuffer(&own->savedRow, savedSize)) return JpegErrNoMemory;
    }
    const int64_t scratch = frame->bandScratchBytes;
    if (scratch != 0 && !MakeBuffer(&band->bandScratch, scratch)) return JpegErrNoMemory;
    return JpegOk;
}

void JpegFreeBandBuffers(JpegBandContext* band) {
    for (JpegBandBuffers& own : band->buffers) {
        AlignedFree(own.plane);
        AlignedFree(own.lineBuffer);
        AlignedFree(own.savedRow);
        AlignedFree(own.nextLineBuffer);
        own = JpegBandBuffers{};
    }
    AlignedFree(band->workBuffer);
    AlignedFree(band->bandScratch);
    band->workBuffer = nullptr;
    band->bandScratch = nullptr;
}

void JpegFreeFrameBandBuffers(JpegDecoder* instance, int32_t c) {
    JpegBandBuffers& own = instance->band.buffers[c];
    AlignedFree(own.plane);
    AlignedFree(own.lineBuffer);
    AlignedFree(own.savedRow);
    AlignedFree(own.nextLineBuffer);
    own = JpegBandBuffers{};
}

void JpegBandToParser(JpegDecoder* frame) {
    frame->reader.pos = frame->band.cursor.pos;
    frame->marker = frame->band.cursor.marker;
}
