// A picture gathered by its scans (progressive, or sequential in several scans), made in groups of
// rows side by side: the coefficients are all there, so no group waits for anything.
#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_workers.h"

using namespace jpeg_parallel;

namespace {

struct GatheredPlan {
    JpegRowSource source;
    const JpegDecoder* frame;
    int32_t rows;
    int32_t groupCount;
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
    int32_t status[kMaxGroups];
};

void ReconstructGathered(void* context, int32_t index) {
    GatheredPlan* plan = static_cast<GatheredPlan*>(context);
    GroupRecord* record = TakeFreeRecord(plan->records, plan->recordCount);
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(plan->rows) * index / plan->groupCount);
    const int32_t end =
        static_cast<int32_t>(static_cast<int64_t>(plan->rows) * (index + 1) / plan->groupCount);
    JpegBandContext* band = StartBand(record, plan->frame);
    plan->status[index] = JpegReconstructBandRange(plan->source, first, end, plan->frame, band);
    record->busy.store(false, std::memory_order_release);
}

} // namespace

int32_t JpegReconstructBandsInParallel(JpegRowSource rows, JpegDecoder* frame, bool* ran) {
    *ran = false;
    if (!frame || frame->threads < 2 || frame->mcuRows < 2) return JpegOk;
    GatheredPlan plan{};
    plan.source = rows;
    plan.frame = frame;
    plan.rows = frame->mcuRows;
    // Two groups a thread even out rows of different cost; each group reconstructs its neighbours'
    // subsampled rows too where chroma is interpolated vertically, so not more.
    plan.groupCount = 2 * frame->threads;
    if (plan.groupCount > kMaxGroups) plan.groupCount = kMaxGroups;
    if (plan.groupCount > plan.rows) plan.groupCount = plan.rows;
    plan.recordCount = frame->threads < plan.groupCount ? frame->threads : plan.groupCount;
    if (!TakeRecords(frame, plan.records, plan.recordCount)) return JpegOk;
    JpegRunTasks(plan.groupCount, plan.recordCount, ReconstructGathered, &plan);
    *ran = true;
    frame->parallelGroups = plan.groupCount;
    frame->parallelKind = JpegParallelBands;
    // The first failure from the top, as one thread meets it.
    for (int32_t g = 0; g < plan.groupCount; ++g)
        if (plan.status[g] != JpegOk) return plan.status[g];
    return JpegOk;
}
