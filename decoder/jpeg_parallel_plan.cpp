// A frame's scan on several threads. Four ways, each giving the bytes and status of one thread:
// restart segments side by side (jpeg_parallel_restart.cpp), a scan without restart intervals
// decoded in pieces that locate its rows and then in groups of rows as restart segments are
// (jpeg_parallel_synced.cpp), the rows of any other sequential scan decoded on the calling thread
// while others reconstruct them (jpeg_parallel_pipeline.cpp), and the bands of a picture gathered
// by its scans made in groups of rows (jpeg_parallel_bands.cpp).
//
// Here what they share: the records a group of rows is decoded with, one per thread and kept from
// frame to frame, and how a scan's rows are cut into groups.
#include <cstring>
#include <new>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_reconstruct.h"

namespace jpeg_parallel {

namespace {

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
    g.gathered = frame->process == ProcessProgressive || frame->sequentialScans;
    for (int32_t c = 0; c < frame->componentCount && c < 4; ++c) {
        const JpegComponent* component = frame->components[c];
        g.factors[c][0] = component->h;
        g.factors[c][1] = component->v;
        g.factors[c][2] = component->hUpsample;
        g.factors[c][3] = component->vUpsample;
        g.ahead = g.ahead || frame->band.buffers[c].nextLineBuffer != nullptr;
    }
    return g;
}

void FreeRecord(GroupRecord* record) {
    if (!record) return;
    JpegFreeBandBuffers(&record->owned);
    AlignedFree(record->owned.blockEnds);
    record->~GroupRecord();
    AlignedFree(record);
}

// A record for groups of the frame's scan, its buffers made as the frame's own are; null when
// memory is short.
GroupRecord* MakeRecord(const JpegDecoder* frame) {
    void* block = AlignedAllocZeroed(sizeof(GroupRecord));
    if (!block) return nullptr;
    GroupRecord* record = new (block) GroupRecord{};
    record->geometry = GeometryOf(frame);
    const int64_t blocks = static_cast<int64_t>(JpegBlocksPerMcu(frame)) * frame->mcusPerRow;
    record->owned.blockEnds = static_cast<uint8_t*>(AlignedAlloc(blocks));
    if (JpegAllocateBandBuffers(frame, &record->owned) != JpegOk || !record->owned.blockEnds) {
        FreeRecord(record);
        return nullptr;
    }
    return record;
}

// The first row at or above `row` that starts an interval.
int32_t IntervalStartAtOrAbove(const int32_t* rowStarts, int32_t row) {
    while (row > 0 && rowStarts[row] < 0) --row;
    return row;
}

} // namespace

int32_t NextMarker(const uint8_t* data, int32_t size, int32_t* pos, int32_t* at) {
    while (*pos < size) {
        const void* hit = std::memchr(data + *pos, 0xFF, static_cast<size_t>(size - *pos));
        if (!hit) break;
        int32_t p = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data) + 1;
        while (p < size && data[p] == 0xFF) ++p;
        if (p >= size) break;
        *pos = p + 1;
        if (data[p] == 0x00) continue;
        *at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
        return data[p];
    }
    *pos = size;
    return 0;
}

bool TakeRecords(JpegDecoder* frame, GroupRecord** records, int32_t count) {
    const Geometry geometry = GeometryOf(frame);
    for (int32_t r = 0; r < count; ++r) {
        GroupRecord*& kept = frame->groupRecords[r];
        if (kept && !(kept->geometry == geometry)) {
            FreeRecord(kept);
            kept = nullptr;
        }
        if (!kept) {
            kept = MakeRecord(frame);
            if (!kept) return false;
        }
        // Whatever the work buffer's blocks hold from before: cleared whole at first use.
        std::memset(kept->owned.blockEnds, 63,
                    static_cast<size_t>(JpegBlocksPerMcu(frame)) * static_cast<size_t>(frame->mcusPerRow));
        kept->busy.store(false, std::memory_order_relaxed);
        records[r] = kept;
    }
    return true;
}

GroupRecord* TakeFreeRecord(GroupRecord* const* records, int32_t count) {
    for (int32_t r = 0;; r = (r + 1) % count) {
        if (records[r]->busy.exchange(true, std::memory_order_acquire)) continue;
        return records[r];
    }
}

JpegBandContext* StartBand(GroupRecord* record, const JpegDecoder* frame) {
    JpegBandContext* band = &record->band;
    *band = JpegBandContext{};
    band->cursor.data = frame->reader.data;
    band->cursor.size = frame->reader.size;
    band->cursor.pos = frame->reader.pos;
    band->workBuffer = record->owned.workBuffer;
    band->blockEnds = record->owned.blockEnds;
    for (int32_t c = 0; c < 4; ++c) band->buffers[c] = record->owned.buffers[c];
    band->bandScratch = record->owned.bandScratch;
    band->bandRows = frame->mcuHeight;
    return band;
}

bool PlanGroups(const JpegDecoder* frame, Plan* plan, int32_t dataEnd, int64_t* weights) {
    const int32_t* rowStarts = plan->rowStarts;
    int32_t startRows = 0;
    for (int32_t row = 0; row < frame->mcuRows; ++row) startRows += rowStarts[row] >= 0;
    if (startRows < 2) return false;
    // More groups than threads even out rows of different detail; where chroma is
    // interpolated vertically each group decodes two rows more, so fewer.
    const int32_t perThread = JpegChromaAhead(frame) ? 1 : 8;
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
        Group& group = plan->groups[plan->groupCount++];
        group.first = previous;
        group.end = end;
        group.start = JpegChromaAhead(frame) && previous > 0 ? IntervalStartAtOrAbove(rowStarts, previous - 1)
                                                             : previous;
        previous = end;
    }
    return plan->groupCount >= 2;
}

} // namespace jpeg_parallel

using namespace jpeg_parallel;

void JpegFreeGroupRecords(JpegDecoder* instance) {
    if (!instance) return;
    AlignedFree(instance->ringBlock);
    instance->ringBlock = nullptr;
    instance->ringBlockSize = 0;
    for (JpegSpareBuffer& store : instance->pieceStores) {
        AlignedFree(store.block);
        store = JpegSpareBuffer{};
    }
    for (GroupRecord*& record : instance->groupRecords) {
        FreeRecord(record);
        record = nullptr;
    }
}
