// Restart segments: a sequential scan whose restart intervals start on MCU rows is cut into groups
// of rows, each decoded on a thread of its own from the start of its first interval, from entropy
// decoding to packed pixels.
//
// A restart interval starts with the DC predictors at zero and the bit reader empty, so a group
// that starts at one decodes exactly what one thread decodes there, as long as the segment before
// ended where its marker is and no row anywhere failed: a failed row keeps what the work buffer
// held from the row before it, which on one thread is another row than in a group. So the scan is
// looked over first for exactly the expected RST0 .. RST7 sequence, and every row is checked
// afterwards; anything else sends the scan to the next way, whose output then overwrites every
// band the groups wrote.
//
// Where chroma is interpolated vertically (4:2:0), a band's top and bottom rows lean on the last
// low-resolution row of the band above and the first of the band below: a group also decodes the
// MCU row above its first (from that row's own interval start) and the one below its last, for
// their chroma only. No group waits for another.
#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"

namespace jpeg_parallel {

namespace {

// Finds the scan's RSTn markers from data[start] on and records where each row's interval
// starts, and in *end where the entropy-coded data ends. False unless they come exactly in the
// expected order, one fewer than the intervals, and no other marker stands before the last of them.
bool FindRowStarts(const JpegDecoder* frame, int32_t start, int32_t* rowStarts, int32_t* end) {
    const int64_t mcus = static_cast<int64_t>(frame->mcusPerRow) * frame->mcuRows;
    const int64_t interval = frame->restartInterval;
    const int64_t intervals = (mcus + interval - 1) / interval;
    for (int32_t row = 0; row < frame->mcuRows; ++row) rowStarts[row] = -1;
    rowStarts[0] = start;
    int64_t found = 1;
    int32_t pos = start;
    *end = frame->reader.size;
    for (;;) {
        int32_t at = 0;
        const int32_t code = NextMarker(frame->reader.data, frame->reader.size, &pos, &at);
        if (code != 0 && !RestartCode(code)) *end = at;
        if (!RestartCode(code)) break;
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
const int16_t* DecodeGroupRow(void* frame, JpegBandContext* band, int32_t row) {
    while (band->nextDecodedRow <= row) {
        if (JpegDecodeMcuRow(static_cast<const JpegDecoder*>(frame), band) != JpegOk) band->rowFailed = 1;
        ++band->nextDecodedRow;
    }
    return band->workBuffer;
}

void DecodeGroup(void* context, int32_t index) {
    Plan* plan = static_cast<Plan*>(context);
    Group* group = &plan->groups[index];
    GroupRecord* record = TakeFreeRecord(plan->records, plan->recordCount);
    const JpegDecoder* frame = plan->frame;
    JpegBandContext* band = StartBand(record, frame);
    EntropyCursor& cursor = band->cursor;
    cursor.marker = 0;
    band->restartCountdown = frame->restartInterval;
    band->nextDecodedRow = group->start;
    band->rowFailed = 0;
    int32_t status = BitReaderStateReset(&cursor.bits) == StatusOk ? JpegOk : JpegErrPrimitive;
    cursor.pos = plan->rowStarts[group->start];
    for (int32_t c = 0; c < frame->componentCount; ++c) band->dcPredictors[c] = 0;
    if (status == JpegOk) {
        status =
            JpegReconstructBandRange({DecodeGroupRow, plan->frame}, group->first, group->end, frame, band);
        if (status == JpegOk && band->rowFailed) status = JpegErrPrimitive;
    }
    group->status = status;
    record->busy.store(false, std::memory_order_release);
}

} // namespace

int32_t RunGroups(JpegDecoder* frame, Plan* plan, int32_t kind) {
    const int32_t threads = frame->threads < plan->groupCount ? frame->threads : plan->groupCount;
    if (!TakeRecords(frame, plan->records, threads)) return JpegErrNoMemory;
    plan->recordCount = threads;
    plan->frame = frame;
    JpegRunTasks(plan->groupCount, threads, DecodeGroup, plan);
    int32_t status = JpegOk;
    for (int32_t g = 0; g < plan->groupCount; ++g)
        if (plan->groups[g].status != JpegOk) status = plan->groups[g].status;
    if (status == JpegOk) {
        frame->parallelGroups = plan->groupCount;
        frame->parallelKind = kind;
    }
    return status;
}

} // namespace jpeg_parallel

using namespace jpeg_parallel;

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
    if (status == JpegOk && !PlanGroups(frame, &plan, dataEnd, weights)) status = JpegErrUnsupported;
    if (status == JpegOk) status = RunGroups(frame, &plan, JpegParallelSegments);
    AlignedFree(rowStarts);
    AlignedFree(weights);
    return status;
}
