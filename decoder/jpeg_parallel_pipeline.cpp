// Any other sequential scan: the calling thread decodes the MCU rows in order, as one thread does,
// into a ring of coefficient rows, while the pool's threads reconstruct and output groups of rows
// as soon as their rows (and, where chroma is interpolated vertically, the rows on either side)
// are in the ring. A group waits once, for all its rows: waking the waiting threads after every
// row cost the decoding thread more than the threads gained. The ring holds the rows of a group
// for each reconstructing thread and of the one being decoded. A row is decoded over a copy of
// the row before whenever its decoding fails, which is what the one work buffer of one thread
// holds then; a row that decodes cleanly does not depend on what its slot held.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"

using namespace jpeg_parallel;

struct Pipeline {
    int32_t rows;
    int32_t rowsPerTask;
    int32_t taskCount;
    int32_t ringRows;
    bool ahead;
    int64_t rowBlocks;
    int16_t* ring;
    uint8_t* ringEnds;
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
    const JpegDecoder* frame; // what the reconstructing threads read, and only read
    std::mutex lock;
    std::condition_variable rowReady;
    std::condition_variable taskDone;
    // Rows in the ring so far (written only by the decoding thread), and, under the lock, the first
    // task not finished.
    std::atomic<int32_t> rowsDecoded{0};
    int32_t lowestUnfinished = 0;
    uint8_t* finished; // per task
};

namespace {

int16_t* RingRow(const Pipeline* pipeline, int32_t row) {
    return pipeline->ring + static_cast<int64_t>(row % pipeline->ringRows) * pipeline->rowBlocks * 64;
}

uint8_t* RingEnds(const Pipeline* pipeline, int32_t row) {
    return pipeline->ringEnds + static_cast<int64_t>(row % pipeline->ringRows) * pipeline->rowBlocks;
}

// The last task that reads row `row`: groups read the rows above and below their own when chroma
// is interpolated vertically.
int32_t LastReader(const Pipeline* pipeline, int32_t row) {
    const int32_t task = (pipeline->ahead ? row + 1 : row) / pipeline->rowsPerTask;
    return task < pipeline->taskCount - 1 ? task : pipeline->taskCount - 1;
}

// The first row after a group's own and the rows it reads: the rows it waits for.
int32_t RowsNeeded(const Pipeline* pipeline, int32_t end) {
    const int32_t needed = end + (pipeline->ahead ? 1 : 0);
    return needed < pipeline->rows ? needed : pipeline->rows;
}

// A group's rows, from the ring (the group waited for them).
const int16_t* PipelineRow(void* context, JpegBandContext* band, int32_t row) {
    const Pipeline* pipeline = static_cast<const Pipeline*>(context);
    band->workBuffer = RingRow(pipeline, row);
    band->blockEnds = RingEnds(pipeline, row);
    return band->workBuffer;
}

void ReconstructTask(void* context, int32_t index) {
    Pipeline* pipeline = static_cast<Pipeline*>(context);
    GroupRecord* record = TakeFreeRecord(pipeline->records, pipeline->recordCount);
    JpegBandContext* band = StartBand(record, pipeline->frame);
    const int32_t first = index * pipeline->rowsPerTask;
    const int32_t end =
        first + pipeline->rowsPerTask < pipeline->rows ? first + pipeline->rowsPerTask : pipeline->rows;
    const int32_t needed = RowsNeeded(pipeline, end);
    if (pipeline->rowsDecoded.load(std::memory_order_acquire) < needed) {
        std::unique_lock<std::mutex> hold(pipeline->lock);
        pipeline->rowReady.wait(
            hold, [&] { return pipeline->rowsDecoded.load(std::memory_order_acquire) >= needed; });
    }
    // Failures of the output stage are the one thread's too: it goes on and the frame succeeds.
    JpegReconstructBandRange({PipelineRow, pipeline}, first, end, pipeline->frame, band);
    record->busy.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->finished[index] = 1;
        while (pipeline->lowestUnfinished < pipeline->taskCount &&
               pipeline->finished[pipeline->lowestUnfinished])
            ++pipeline->lowestUnfinished;
    }
    pipeline->taskDone.notify_all();
}

} // namespace

int32_t JpegDecodeRowsPipelined(JpegDecoder* frame) {
    if (!frame || frame->threads < 2) return JpegErrUnsupported;
    const int32_t rows = frame->mcuRows;
    // The decoding thread is the bottleneck, and one other keeps up with it. More only cost it:
    // the rows it writes have to be taken back from the caches of the threads that read them, and
    // with three or four threads the frame was no faster, at times slower, than on one.
    const int32_t threads = frame->threads < 2 ? frame->threads : 2;
    // Groups of a few rows: several a thread, and rows above and below a group cost little beside it.
    int32_t rowsPerTask = rows / (4 * threads);
    rowsPerTask = rowsPerTask < 2 ? 2 : rowsPerTask > 8 ? 8 : rowsPerTask;
    const int32_t taskCount = (rows + rowsPerTask - 1) / rowsPerTask;
    if (taskCount < 2) return JpegErrUnsupported;
    // The decoding thread must carry enough of the frame for handing its rows over to pay. Below
    // about 2.5 bytes of entropy-coded data a block (1080p at quality 75 has 1.5 to 2.1, at 85
    // from 2.2 in 4:4:4 to 3.2 in 4:2:0) the reconstructing thread has the most to do, and such
    // frames came out between 0.8 and 1.2 times as fast as on one thread from run to run.
    const int64_t frameBlocks = static_cast<int64_t>(JpegBlocksPerMcu(frame)) * frame->mcusPerRow * rows;
    if (int64_t{2} * (frame->reader.size - frame->reader.pos) < 5 * frameBlocks) return JpegErrUnsupported;
    Pipeline* pipeline = new (std::nothrow) Pipeline;
    if (!pipeline) return JpegErrNoMemory;
    pipeline->rows = rows;
    pipeline->rowsPerTask = rowsPerTask;
    pipeline->taskCount = taskCount;
    pipeline->ahead = JpegChromaAhead(frame);
    pipeline->rowBlocks = static_cast<int64_t>(JpegBlocksPerMcu(frame)) * frame->mcusPerRow;
    const int32_t ringRows = threads * rowsPerTask + 2;
    pipeline->ringRows = ringRows < rows ? ringRows : rows;
    pipeline->recordCount = threads;
    pipeline->frame = frame;
    // The ring is kept from frame to frame (fresh pages for it every frame cost a good part of
    // what the threads gain at 1080p). Its blocks may hold anything: each is cleared whole at first
    // use.
    const int64_t slots = pipeline->ringRows * pipeline->rowBlocks;
    if (frame->ringBlockSize < slots * 129) {
        AlignedFree(frame->ringBlock);
        frame->ringBlock = AlignedAlloc(slots * 129);
        frame->ringBlockSize = frame->ringBlock ? slots * 129 : 0;
    }
    pipeline->ring = static_cast<int16_t*>(frame->ringBlock);
    pipeline->ringEnds = frame->ringBlock ? static_cast<uint8_t*>(frame->ringBlock) + slots * 128 : nullptr;
    pipeline->finished = static_cast<uint8_t*>(AlignedAllocZeroed(taskCount));
    int32_t status = pipeline->ring && pipeline->finished ? JpegOk : JpegErrNoMemory;
    if (status == JpegOk) {
        std::memset(pipeline->ringEnds, 63, static_cast<size_t>(slots));
        if (!TakeRecords(frame, pipeline->records, threads)) status = JpegErrNoMemory;
    }
    JpegTaskBatch* batch =
        status == JpegOk ? JpegStartTasks(taskCount, threads - 1, ReconstructTask, pipeline) : nullptr;
    if (status == JpegOk && !batch) status = JpegErrUnsupported;
    if (status == JpegOk) {
        // The rows are decoded as one thread decodes them, from the frame's cursor on, in a copy
        // of the frame's band context: the reconstructing threads read the frame meanwhile, and
        // the decoding writes its band whole (to decode a failed row again). The ring's rows
        // stand in for the frame's work buffer while they are decoded.
        JpegBandContext decoding = frame->band;
        JpegBandContext* band = &decoding;
        int16_t* const workBuffer = band->workBuffer;
        uint8_t* const blockEnds = band->blockEnds;
        // The rows given up, counted here and handed to the frame's report once the reconstructing
        // threads are done with the frame.
        int32_t rowsFailed = 0;
        for (int32_t row = 0; row < rows; ++row) {
            if (row >= pipeline->ringRows) {
                // The slot's last row must have been read by every group that reads it.
                const int32_t reader = LastReader(pipeline, row - pipeline->ringRows);
                std::unique_lock<std::mutex> hold(pipeline->lock);
                pipeline->taskDone.wait(hold, [&] { return pipeline->lowestUnfinished > reader; });
            }
            int16_t* coefficients = RingRow(pipeline, row);
            band->workBuffer = coefficients;
            band->blockEnds = RingEnds(pipeline, row);
            // What decoding a row changes besides the row's blocks, to decode it again.
            const JpegBandContext saved = *band;
            if (JpegDecodeMcuRow(frame, band) != JpegOk) {
                ++rowsFailed;
                // Failed: again, over what one thread's work buffer holds then: the row before,
                // or for the first row the cleared buffer of a new frame.
                *band = saved;
                const size_t bytes = static_cast<size_t>(pipeline->rowBlocks) * 128;
                if (row > 0) {
                    std::memcpy(coefficients, RingRow(pipeline, row - 1), bytes);
                    std::memcpy(band->blockEnds, RingEnds(pipeline, row - 1),
                                static_cast<size_t>(pipeline->rowBlocks));
                } else {
                    std::memset(coefficients, 0, bytes);
                }
                JpegDecodeMcuRow(frame, band);
            }
            pipeline->rowsDecoded.store(row + 1, std::memory_order_release);
            // Only a row that completes some group's rows wakes anyone (the lock orders the
            // wake-up after a waiter's last look).
            const int32_t groupEnd = row + 1 - (pipeline->ahead ? 1 : 0);
            if (row + 1 == rows || (groupEnd > 0 && groupEnd % rowsPerTask == 0)) {
                { std::lock_guard<std::mutex> hold(pipeline->lock); }
                pipeline->rowReady.notify_all();
            }
        }
        JpegJoinTasks(batch);
        band->workBuffer = workBuffer;
        band->blockEnds = blockEnds;
        frame->band = decoding;
        frame->rowsConcealed += rowsFailed;
        frame->parallelGroups = taskCount;
        frame->parallelKind = JpegPipelinedRows;
    }

    AlignedFree(pipeline->finished);
    delete pipeline;
    return status;
}
