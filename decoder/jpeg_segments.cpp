// Restart segments decoded in parallel: a sequential scan whose restart intervals start on MCU
// rows is cut into groups of rows, each decoded on a thread of its own from the start of its
// first interval, from entropy decoding to packed pixels.
//
// A restart interval starts with the DC predictors at zero and the bit reader empty, so a group
// that starts at one decodes exactly what one thread decodes there, as long as the segment before
// ended where its marker is and no row anywhere failed: a failed row keeps what the work buffer
// held from the row before it, which on one thread is another row than in a group. So the scan is
// looked over first for exactly the expected RST0 .. RST7 sequence, and every row is checked
// afterwards; anything else sends the scan back to one thread, whose output then overwrites every
// band the groups wrote.
//
// Where chroma is interpolated vertically (4:2:0), a band's top and bottom rows lean on the last
// low-resolution row of the band above and the first of the band below: a group also decodes the
// MCU row above its first (from that row's own interval start) and the one below its last, for
// their chroma only. No group waits for another.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/jpeg_internal.h"

namespace {

constexpr int32_t kMaxGroups = 4 * kJpegMaxThreads;

// What a record's buffers were made for: a frame with the same needs them of the same sizes.
struct Geometry {
    int32_t process, sampling, layout, componentCount;
    int32_t mcusPerRow, mcuWidth, mcuHeight, paddedWidth;
    int32_t factors[4][4]; // h, v, hUpsample, vUpsample
    int32_t ahead;         // next line buffers (vertical interpolation)

    bool operator==(const Geometry&) const = default;
};

Geometry GeometryOf(const JpegDecoder* frame) {
    Geometry g{};
    g.process = frame->process;
    g.sampling = frame->sampling;
    g.layout = frame->outLayout;
    g.componentCount = frame->componentCount;
    g.mcusPerRow = frame->mcusPerRow;
    g.mcuWidth = frame->mcuWidth;
    g.mcuHeight = frame->mcuHeight;
    g.paddedWidth = frame->paddedWidth;
    for (int32_t c = 0; c < frame->componentCount && c < 4; ++c) {
        const JpegComponent* component = frame->components[c];
        g.factors[c][0] = component->h;
        g.factors[c][1] = component->v;
        g.factors[c][2] = component->hUpsample;
        g.factors[c][3] = component->vUpsample;
        g.ahead = g.ahead || component->nextLineBuffer != nullptr;
    }
    return g;
}

} // namespace

// The record a group decodes with: a copy of the frame's, with working buffers, component records
// and bit reader of its own; tables and output are the frame's, read only (the output in the
// group's own rows). One per thread; `busy` while a group uses it.
struct GroupRecord {
    JpegDecoder instance;
    JpegComponent components[4];
    Geometry geometry;
    std::atomic<bool> busy;
};

namespace {

struct Group {
    int32_t start; // first MCU row decoded: the first row of an interval
    int32_t first; // bands output: first .. end - 1
    int32_t end;
    int32_t status;
};

struct Plan {
    // Byte position just past the RSTn marker that starts each MCU row's interval (-1: the row
    // starts none).
    int32_t* rowStarts;
    Group groups[kMaxGroups];
    int32_t groupCount;
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
};

// Whether subsampled chroma is reconstructed ahead of the bands (vertical interpolation), which
// the frame's buffers say.
bool ChromaAhead(const JpegDecoder* frame) {
    for (int32_t c = 0; c < frame->componentCount; ++c)
        if (frame->components[c]->nextLineBuffer) return true;
    return false;
}

// Finds the scan's RSTn markers from data[start] on and records where each row's interval
// starts, and in *end where the entropy-coded data ends. False unless they come exactly in the
// expected order, one fewer than the intervals, and no other marker stands before the last of them.
bool FindRowStarts(const JpegDecoder* frame, int32_t start, int32_t* rowStarts, int32_t* end) {
    const uint8_t* data = frame->reader.data;
    const int32_t size = frame->reader.size;
    const int64_t mcus = static_cast<int64_t>(frame->mcusPerRow) * frame->mcuRows;
    const int64_t interval = frame->restartInterval;
    const int64_t intervals = (mcus + interval - 1) / interval;
    for (int32_t row = 0; row < frame->mcuRows; ++row) rowStarts[row] = -1;
    rowStarts[0] = start;
    int64_t found = 1;
    int32_t pos = start;
    *end = size;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, 0xFF, static_cast<size_t>(size - pos));
        if (!hit) break;
        int32_t p = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data) + 1;
        // Fill bytes before a marker are passed over, as every fetch does.
        while (p < size && data[p] == 0xFF) ++p;
        if (p >= size) break;
        const int32_t code = data[p];
        pos = p + 1;
        if (code == 0x00) continue;
        if (code < 0xD0 || code > 0xD7) {
            *end = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
            break;
        }
        if (found == intervals || code != 0xD0 + static_cast<int32_t>((found - 1) % 8)) return false;
        // Interval `found` starts at MCU found * interval; a row start when that is a whole row.
        const int64_t mcu = found * interval;
        if (mcu % frame->mcusPerRow == 0) rowStarts[mcu / frame->mcusPerRow] = pos;
        ++found;
    }
    return found == intervals;
}

// The rows of a group's record after the next MCU row was decoded into its work buffer: rows are
// decoded in order from the group's start up to the one asked for.
const int16_t* DecodeGroupRow(JpegDecoder* instance, int32_t row) {
    while (instance->nextDecodedRow <= row) {
        if (JpegDecodeMcuRow(instance->workBuffer, instance) != JpegOk) instance->rowFailed = 1;
        ++instance->nextDecodedRow;
    }
    return instance->workBuffer;
}

void FreeRecord(GroupRecord* record) {
    if (!record) return;
    JpegDecoder* instance = &record->instance;
    for (int32_t c = 0; c < 4; ++c) {
        JpegComponent* component = instance->components[c];
        if (!component) continue;
        AlignedFree(component->plane);
        AlignedFree(component->lineBuffer);
        AlignedFree(component->savedRow);
        AlignedFree(component->nextLineBuffer);
    }
    AlignedFree(instance->workBuffer);
    AlignedFree(instance->blockEnds);
    if (instance->entropy.Release) instance->entropy.Release(&instance->entropy);
    record->~GroupRecord();
    AlignedFree(record);
}

// The record's copy of the frame's record, its own buffers kept.
void TakeFrame(GroupRecord* record, const JpegDecoder* frame) {
    JpegDecoder* instance = &record->instance;
    JpegComponent* owned[4] = {};
    for (int32_t c = 0; c < 4; ++c) owned[c] = instance->components[c];
    int16_t* workBuffer = instance->workBuffer;
    uint8_t* blockEnds = instance->blockEnds;
    const EntropyStateHolder entropy = instance->entropy;
    std::memcpy(static_cast<void*>(instance), frame, sizeof(JpegDecoder));
    for (JpegSpareBuffer& spare : instance->spares) spare = JpegSpareBuffer{};
    for (GroupRecord*& kept : instance->groupRecords) kept = nullptr;
    instance->coefficients = nullptr;
    instance->workBuffer = workBuffer;
    instance->blockEnds = blockEnds;
    instance->entropy = entropy;
    for (int32_t c = 0; c < 4; ++c) {
        instance->components[c] = nullptr;
        if (!frame->components[c]) continue;
        JpegComponent* component = &record->components[c];
        const JpegComponent buffers = *component;
        *component = *frame->components[c];
        component->plane = owned[c] ? buffers.plane : nullptr;
        component->lineBuffer = owned[c] ? buffers.lineBuffer : nullptr;
        component->savedRow = owned[c] ? buffers.savedRow : nullptr;
        component->nextLineBuffer = owned[c] ? buffers.nextLineBuffer : nullptr;
        component->rowCurrent = component->rowPrevious = nullptr;
        instance->components[c] = component;
    }
}

// A record for groups of the frame's scan, its buffers made as the frame's own are; null when
// memory is short.
GroupRecord* MakeRecord(const JpegDecoder* frame) {
    void* block = AlignedAllocZeroed(sizeof(GroupRecord));
    if (!block) return nullptr;
    GroupRecord* record = new (block) GroupRecord{};
    JpegDecoder* instance = &record->instance;
    TakeFrame(record, frame);
    // The frame's holder, without its state: the allocation below makes the record's own.
    instance->entropy = frame->entropy;
    instance->entropy.Clear(&instance->entropy);
    record->geometry = GeometryOf(frame);
    const int64_t blocks = static_cast<int64_t>(JpegBlocksPerMcu(instance)) * instance->mcusPerRow;
    instance->blockEnds = static_cast<uint8_t*>(AlignedAlloc(blocks));
    if (JpegAllocateFrameBuffers(instance) != JpegOk || !instance->blockEnds ||
        !instance->entropy.Get(&instance->entropy)) {
        FreeRecord(record);
        return nullptr;
    }
    return record;
}

// The records for `count` threads: the instance's kept ones where they were made for this
// geometry, new ones otherwise. False when memory is short.
bool TakeRecords(JpegDecoder* frame, Plan* plan, int32_t count) {
    const Geometry geometry = GeometryOf(frame);
    for (int32_t r = 0; r < count; ++r) {
        GroupRecord*& kept = frame->groupRecords[r];
        if (kept && !(kept->geometry == geometry)) {
            FreeRecord(kept);
            kept = nullptr;
        }
        if (kept) {
            TakeFrame(kept, frame);
        } else {
            kept = MakeRecord(frame);
            if (!kept) return false;
        }
        // Whatever the work buffer's blocks hold from before: cleared whole at first use.
        std::memset(kept->instance.blockEnds, 63,
                    static_cast<size_t>(JpegBlocksPerMcu(frame)) * static_cast<size_t>(frame->mcusPerRow));
        kept->busy.store(false, std::memory_order_relaxed);
        plan->records[plan->recordCount++] = kept;
    }
    return true;
}

void DecodeGroup(void* context, int32_t index) {
    Plan* plan = static_cast<Plan*>(context);
    Group* group = &plan->groups[index];
    // No more groups run at once than there are threads, and there is a record for each.
    GroupRecord* record = nullptr;
    for (int32_t r = 0; !record; r = (r + 1) % plan->recordCount)
        if (!plan->records[r]->busy.exchange(true, std::memory_order_acquire)) record = plan->records[r];
    JpegDecoder* instance = &record->instance;
    instance->reader.pos = plan->rowStarts[group->start];
    instance->marker = 0;
    instance->restartCountdown = instance->restartInterval;
    for (int32_t c = 0; c < instance->componentCount; ++c) instance->components[c]->dcPredictor = 0;
    instance->nextDecodedRow = group->start;
    instance->rowFailed = 0;
    int32_t status = JpegErrPrimitive;
    if (BitReaderStateReset(instance->entropy.Get(&instance->entropy)) == StatusOk) {
        status = JpegReconstructBandRange(DecodeGroupRow, group->first, group->end, instance);
        if (status == JpegOk && instance->rowFailed) status = JpegErrPrimitive;
    }
    group->status = status;
    record->busy.store(false, std::memory_order_release);
}

// The first row at or above `row` that starts an interval.
int32_t IntervalStartAtOrAbove(const int32_t* rowStarts, int32_t row) {
    while (row > 0 && rowStarts[row] < 0) --row;
    return row;
}

} // namespace

int32_t JpegDecodeSegmentsInParallel(JpegDecoder* frame) {
    if (!frame || frame->threads < 2 || frame->restartInterval <= 0 || frame->mcuRows < 2)
        return JpegErrUnsupported;
    int32_t* rowStarts = static_cast<int32_t*>(AlignedAlloc(int64_t{4} * frame->mcuRows));
    int64_t* weights = static_cast<int64_t*>(AlignedAlloc(int64_t{8} * frame->mcuRows));
    if (!rowStarts || !weights) {
        AlignedFree(rowStarts);
        AlignedFree(weights);
        return JpegErrNoMemory;
    }
    Plan plan{};
    plan.rowStarts = rowStarts;
    int32_t dataEnd = 0;
    int32_t status =
        FindRowStarts(frame, frame->reader.pos, rowStarts, &dataEnd) ? JpegOk : JpegErrUnsupported;
    // Groups start on rows that start an interval, as evenly as those allow.
    int32_t startRows = 0;
    for (int32_t row = 0; status == JpegOk && row < frame->mcuRows; ++row) startRows += rowStarts[row] >= 0;
    if (status == JpegOk && startRows < 2) status = JpegErrUnsupported;
    if (status == JpegOk) {
        // More groups than threads even out rows of different detail; where chroma is
        // interpolated vertically each group decodes two rows more, so fewer.
        const int32_t perThread = ChromaAhead(frame) ? 1 : 4;
        int32_t wanted = frame->threads * perThread;
        if (wanted > kMaxGroups) wanted = kMaxGroups;
        if (wanted > startRows) wanted = startRows;
        // A row costs about as much for its transforms and output as the average row's entropy
        // decoding, and its own entropy decoding in proportion to its bytes: each group ends at
        // the first interval start where the rows above it reach its share of that cost.
        const int32_t rows = frame->mcuRows;
        const int64_t bytes = dataEnd > rowStarts[0] ? dataEnd - rowStarts[0] : rows;
        const int64_t fixed = bytes / rows + 1;
        int64_t total = 0;
        for (int32_t row = 0; row < rows; ++row) {
            weights[row] = fixed;
            total += fixed;
        }
        for (int32_t row = 0; row < rows;) {
            int32_t next = row + 1;
            while (next < rows && rowStarts[next] < 0) ++next;
            const int64_t span = (next < rows ? rowStarts[next] : dataEnd) - rowStarts[row];
            for (int32_t r = row; r < next && span > 0; ++r) {
                weights[r] += span / (next - row);
                total += span / (next - row);
            }
            row = next;
        }
        int32_t previous = 0;
        int64_t reached = 0;
        for (int32_t g = 1; g <= wanted && previous < rows; ++g) {
            int32_t end = previous;
            const int64_t share = g < wanted ? total * g / wanted : total;
            while (end < rows && (end == previous || reached < share || rowStarts[end] < 0))
                reached += weights[end++];
            Group& group = plan.groups[plan.groupCount++];
            group.first = previous;
            group.end = end;
            group.start = ChromaAhead(frame) && previous > 0 ? IntervalStartAtOrAbove(rowStarts, previous - 1)
                                                             : previous;
            previous = end;
        }
        if (plan.groupCount < 2) status = JpegErrUnsupported;
    }
    const int32_t threads = frame->threads < plan.groupCount ? frame->threads : plan.groupCount;
    if (status == JpegOk && !TakeRecords(frame, &plan, threads)) status = JpegErrNoMemory;
    if (status == JpegOk) {
        JpegRunTasks(plan.groupCount, threads, DecodeGroup, &plan);
        for (int32_t g = 0; g < plan.groupCount; ++g)
            if (plan.groups[g].status != JpegOk) status = plan.groups[g].status;
        if (status == JpegOk) frame->parallelGroups = plan.groupCount;
    }
    AlignedFree(rowStarts);
    AlignedFree(weights);
    return status;
}

void JpegFreeGroupRecords(JpegDecoder* instance) {
    if (!instance) return;
    for (GroupRecord*& record : instance->groupRecords) {
        FreeRecord(record);
        record = nullptr;
    }
}
