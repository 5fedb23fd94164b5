// A frame's scan on several threads. Four ways, each giving the bytes and status of one thread:
// restart segments side by side (here first), a scan without restart intervals decoded in pieces
// that locate its rows and then in groups of rows as restart segments are, the rows of any other
// sequential scan decoded on the calling thread while others reconstruct them, and the bands of a
// picture gathered by its scans made in groups of rows (at the end).
//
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
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"

namespace {

constexpr int32_t kMaxGroups = 8 * kJpegMaxThreads;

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
    JpegDecoder instance; // first: the record is found from its instance
    JpegComponent components[4];
    Geometry geometry;
    std::atomic<bool> busy;
    struct Pipeline* pipeline; // while it reconstructs rows another thread decodes
};

namespace {

struct Group {
    int32_t start; // first MCU row decoded: the first row of an interval
    int32_t first; // bands output: first .. end - 1
    int32_t end;
    int32_t status;
};

// The bit reader's state where an MCU starts, as one thread has it there: what a group of rows of a
// scan without restart intervals starts from.
struct ReaderMark {
    int64_t bit; // where its next bit is: 8 * that byte's index + the bit's place in it
    int64_t mcu; // the MCU's index in the scan
    int32_t pos;
    int32_t marker; // met by the fetch ahead (pos is past it): no byte after it is ever read
    int32_t bitCount;
    uint64_t accumulator;
    int16_t preds[4];
};

struct Plan {
    // Byte position just past the RSTn marker that starts each MCU row's interval (-1: the row
    // starts none); for a scan without intervals, about where each row starts.
    int32_t* rowStarts;
    // A scan without intervals: the last mark at or before each row's first MCU (else null).
    const ReaderMark* const* rowMarks;
    Group groups[kMaxGroups];
    int32_t groupCount;
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
};

// The next marker in the entropy-coded data from data[*pos] on, stuffed zero bytes and the fill
// bytes before a marker passed over, as every fetch passes them: its code (0: none before the end),
// where its first 0xFF stands (*at), and *pos just past it.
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

inline bool RestartCode(int32_t code) { return code >= 0xD0 && code <= 0xD7; }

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
    AlignedFree(instance->bandScratch);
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
    uint8_t* bandScratch = instance->bandScratch;
    const EntropyStateHolder entropy = instance->entropy;
    std::memcpy(static_cast<void*>(instance), frame, sizeof(JpegDecoder));
    for (JpegSpareBuffer& spare : instance->spares) spare = JpegSpareBuffer{};
    // What the frame keeps for its threads is the frame's alone.
    for (GroupRecord*& kept : instance->groupRecords) kept = nullptr;
    instance->ringBlock = nullptr;
    instance->ringBlockSize = 0;
    // A gathered picture's coefficients are the frame's, read only.
    instance->coefficients = frame->coefficients;
    instance->workBuffer = workBuffer;
    instance->blockEnds = blockEnds;
    instance->bandScratch = bandScratch;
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
bool TakeRecords(JpegDecoder* frame, GroupRecord** records, int32_t count) {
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
        kept->pipeline = nullptr;
        records[r] = kept;
    }
    return true;
}

// No more groups run at once than there are threads, and there is a record for each. A record
// may come from a group of the same frame: what the bands change in it beside their buffers is put
// back as the frame has it (the band height, which the last band sets to its own).
GroupRecord* TakeFreeRecord(GroupRecord* const* records, int32_t count) {
    for (int32_t r = 0;; r = (r + 1) % count) {
        if (records[r]->busy.exchange(true, std::memory_order_acquire)) continue;
        records[r]->instance.bandRows = records[r]->instance.mcuHeight;
        return records[r];
    }
}

void DecodeGroup(void* context, int32_t index) {
    Plan* plan = static_cast<Plan*>(context);
    Group* group = &plan->groups[index];
    GroupRecord* record = TakeFreeRecord(plan->records, plan->recordCount);
    JpegDecoder* instance = &record->instance;
    instance->marker = 0;
    instance->restartCountdown = instance->restartInterval;
    instance->nextDecodedRow = group->start;
    instance->rowFailed = 0;
    BitReaderState* state = instance->entropy.Get(&instance->entropy);
    int32_t status = BitReaderStateReset(state) == StatusOk ? JpegOk : JpegErrPrimitive;
    if (!plan->rowMarks) {
        instance->reader.pos = plan->rowStarts[group->start];
        for (int32_t c = 0; c < instance->componentCount; ++c) instance->components[c]->dcPredictor = 0;
    } else if (status == JpegOk) {
        // From the mark at or before the row's first MCU, the MCUs up to it decoded and dropped.
        const ReaderMark* mark = plan->rowMarks[group->start];
        instance->reader.pos = mark->pos;
        instance->marker = mark->marker;
        state->accumulator = mark->accumulator;
        state->bitCount = mark->bitCount;
        for (int32_t c = 0; c < instance->componentCount; ++c)
            instance->components[c]->dcPredictor = mark->preds[c];
        const int64_t skip = static_cast<int64_t>(group->start) * instance->mcusPerRow - mark->mcu;
        if (skip < 0 || JpegDecodeMcus(instance->workBuffer, skip, instance) != JpegOk)
            status = JpegErrPrimitive;
    }
    if (status == JpegOk) {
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

namespace {

// Cuts the frame's rows into groups for its threads on rows that rowStarts gives (>= 0), each
// ending where the rows above it reach its share of the cost; dataEnd ends the data. False when
// fewer than two groups come out.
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

// Decodes the planned groups on the frame's threads; JpegOk when every one decoded cleanly.
int32_t RunGroups(JpegDecoder* frame, Plan* plan, int32_t kind) {
    const int32_t threads = frame->threads < plan->groupCount ? frame->threads : plan->groupCount;
    if (!TakeRecords(frame, plan->records, threads)) return JpegErrNoMemory;
    plan->recordCount = threads;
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
    if (status == JpegOk && !PlanGroups(frame, &plan, dataEnd, weights)) status = JpegErrUnsupported;
    if (status == JpegOk) status = RunGroups(frame, &plan, JpegParallelSegments);
    AlignedFree(rowStarts);
    AlignedFree(weights);
    return status;
}

// ---------------------------------------------------------------------------------------------
// A sequential scan without restart intervals, on three threads or more: the entropy-coded data is
// cut at byte positions picked by size into pieces, each decoded on a thread of its own from its
// first byte as if an MCU started there. Such a decoder soon falls in step with the true stream:
// after a few MCUs (in photographs a few dozen to a few hundred bytes) it starts an MCU at the very
// bit where one thread starts one, and from there on it decodes what one thread does, but for DC
// predictors off by a constant per component. The piece before, decoding on past its own end,
// meets that bit among the first MCU starts the next piece recorded, which ties them together:
// the true index of the next piece's MCUs and its predictors' offset. This locating pass keeps the
// reader's state every few MCUs; the rows are then decoded in groups, as restart segments are, each
// from the kept state nearest before its first row, and every row is checked afterwards. A piece
// that never falls in step is decoded through by the piece before; anything else that cannot be
// tied up sends the scan to the next way.

namespace {

constexpr int32_t kHeadMcus = 48;   // the MCU starts a piece records for the piece before to meet
constexpr int32_t kMarkSpacing = 8; // MCUs between kept states
constexpr int32_t kMaxPieces = kJpegMaxThreads;

struct Piece {
    int32_t begin; // its first byte
    ReaderMark head[kHeadMcus];
    int32_t headCount; // 0: the piece is not used
    ReaderMark* marks; // the state at every kMarkSpacing-th MCU of its own (mcu: its own index)
    int64_t markCount;
    int64_t mcusDone; // its own MCUs decoded
    bool failed;      // the MCU after those failed
    int32_t joined;   // the later piece it met, -1: none
    int64_t joinMcu;  // its own MCU index there, and that piece's head entry
    int32_t joinHead;
    int16_t joinPreds[4];
};

struct Locating {
    JpegDecoder* frame;
    Piece pieces[kMaxPieces];
    int32_t pieceCount;
    int32_t dataEnd;
    int64_t mcus;
    int64_t markCapacity;
};

// The first byte of what the fetch takes as one: a 0xFF data byte is 0xFF 0x00 after any number of
// fill bytes 0xFF, every other data byte itself. Each of them ends in a byte other than 0xFF, so
// the one that ends just before `end` starts after the last such byte before it.
int32_t FetchedByteStart(const uint8_t* data, int32_t end) {
    int32_t p = end - 1;
    if (data[p] == 0x00)
        while (p > 0 && data[p - 1] == 0xFF) --p;
    return p;
}

// Where the reader's next bit is, as 8 * the index of the first byte of its data byte + the bit's
// place in it: back from pos over a marker the fetch met (and the fill bytes before it), or over
// fill bytes it took at the very end of the data, then over the pending bits one data byte at a
// time as the fetch took it, stuffed pairs and their fill bytes whole. So two readers at the same
// bit agree whatever they fetched ahead, and readers at different bits never do.
int64_t BitPosition(const uint8_t* data, int32_t size, int32_t pos, int32_t marker,
                    const BitReaderState& state) {
    int32_t p = pos;
    if (marker != 0 && p > 0) --p;
    if (marker != 0 || p == size)
        while (p > 0 && data[p - 1] == 0xFF) --p;
    int32_t bits = state.bitCount;
    while (bits > 0 && p > 0) {
        p = FetchedByteStart(data, p);
        bits -= 8;
    }
    return static_cast<int64_t>(p) * 8 - bits;
}

ReaderMark MarkOf(const uint8_t* data, int32_t size, int32_t pos, int32_t marker, const BitReaderState& state,
                  const int16_t* preds, int32_t components, int64_t mcu) {
    ReaderMark mark{};
    mark.bit = BitPosition(data, size, pos, marker, state);
    mark.mcu = mcu;
    mark.pos = pos;
    mark.marker = marker;
    mark.bitCount = state.bitCount;
    mark.accumulator = state.accumulator;
    for (int32_t c = 0; c < components && c < 4; ++c) mark.preds[c] = preds[c];
    return mark;
}

struct PieceDecoder {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
    int32_t marker;
    BitReaderState state;
    int16_t preds[4];
    SequentialMcuComponent components[4];
    int32_t componentCount;
    int16_t* coefficients; // room for kMarkSpacing MCUs, dropped
    uint8_t* ends;

    PieceDecoder(JpegDecoder* frame, int32_t begin, int16_t* work, uint8_t* blockEnds)
        : data(frame->reader.data), size(frame->reader.size), pos(begin),
          marker(0), state{}, preds{}, components{}, componentCount(frame->componentCount),
          coefficients(work), ends(blockEnds) {
        BitReaderStateReset(&state);
        JpegScanMcuComponents(frame, components);
        for (int32_t c = 0; c < componentCount; ++c) components[c].dcPred = &preds[c];
    }
    bool Decode(int32_t count) {
        int32_t done = 0;
        return DecodeMcusSequential(data, size, &pos, coefficients, ends, count, components, componentCount,
                                    &marker, &state, &done) >= 0;
    }
    ReaderMark Mark(int64_t mcu) const {
        return MarkOf(data, size, pos, marker, state, preds, componentCount, mcu);
    }

    // Where it stands, to go back to.
    struct Place {
        int32_t pos, marker;
        BitReaderState state;
        int16_t preds[4];
    };
    Place Here() const { return {pos, marker, state, {preds[0], preds[1], preds[2], preds[3]}}; }
    void GoBack(const Place& place) {
        pos = place.pos;
        marker = place.marker;
        state = place.state;
        for (int32_t c = 0; c < 4; ++c) preds[c] = place.preds[c];
    }
};

// The first MCU starts of a piece, decoded one by one from its first byte; where one fails to
// decode (the data is no MCU start there), the piece starts again a few bytes on.
void RecordHead(JpegDecoder* frame, Locating* locating, Piece* piece, int16_t* work, uint8_t* ends) {
    const uint8_t* data = frame->reader.data;
    piece->headCount = 0;
    for (int32_t attempt = 0; attempt < 8; ++attempt) {
        int32_t begin = piece->begin;
        // Only where one thread's fetch starts a data byte, after a byte other than 0xFF: never on a
        // fill byte, on the 0xFF of a stuffed pair or on its zero byte, where the fetch would take
        // other data bytes than one thread's and the piece's bit positions would not be one
        // thread's.
        if (begin > 0 && data[begin - 1] == 0xFF) {
            while (begin < locating->dataEnd && data[begin] == 0xFF) ++begin;
            ++begin;
        }
        if (begin >= locating->dataEnd) return;
        piece->begin = begin;
        PieceDecoder decoder(frame, begin, work, ends);
        int32_t count = 0;
        for (; count < kHeadMcus; ++count) {
            piece->head[count] = decoder.Mark(count);
            if (decoder.marker != 0 || !decoder.Decode(1)) break;
        }
        if (count == kHeadMcus) {
            piece->headCount = kHeadMcus;
            return;
        }
        piece->begin = decoder.pos + 1;
    }
}

void LocatePiece(void* context, int32_t index) {
    Locating* locating = static_cast<Locating*>(context);
    Piece* piece = &locating->pieces[index];
    JpegDecoder* frame = locating->frame;
    const int32_t blocksPerMcu = JpegBlocksPerMcu(frame);
    int16_t* work = static_cast<int16_t*>(AlignedAlloc(int64_t{128} * blocksPerMcu * kMarkSpacing));
    uint8_t* ends = static_cast<uint8_t*>(AlignedAlloc(int64_t{blocksPerMcu} * kMarkSpacing));
    piece->failed = true;
    if (!work || !ends) {
        AlignedFree(work);
        AlignedFree(ends);
        return;
    }
    std::memset(ends, 63, static_cast<size_t>(blocksPerMcu) * kMarkSpacing);
    PieceDecoder decoder(frame, piece->begin, work, ends);
    int32_t target = index + 1;
    int32_t headAt = 0;
    int64_t own = 0;
    piece->failed = false;
    // A piece never decodes more MCUs than the scan has and the run-in of its start.
    while (own < locating->mcus + kHeadMcus) {
        if (own % kMarkSpacing == 0 && piece->markCount < locating->markCapacity)
            piece->marks[piece->markCount++] = decoder.Mark(own);
        // Past the end of the data the reader only makes zeros up: one thread has no MCU there that
        // a later piece could be met at, and the last piece stops.
        if (decoder.marker != 0) break;
        while (target < locating->pieceCount && locating->pieces[target].headCount == 0) ++target;
        int32_t count = kMarkSpacing - static_cast<int32_t>(own % kMarkSpacing);
        if (target < locating->pieceCount) {
            const Piece& next = locating->pieces[target];
            const int64_t bit =
                BitPosition(decoder.data, decoder.size, decoder.pos, decoder.marker, decoder.state);
            if (bit >= next.head[0].bit) {
                while (headAt < next.headCount && next.head[headAt].bit < bit) ++headAt;
                if (headAt == next.headCount) {
                    // Passed them all without meeting one: the next piece never fell in step, and
                    // this one decodes on through it.
                    ++target;
                    headAt = 0;
                    continue;
                }
                if (next.head[headAt].bit == bit) {
                    piece->joined = target;
                    piece->joinMcu = own;
                    piece->joinHead = headAt;
                    for (int32_t c = 0; c < 4; ++c) piece->joinPreds[c] = decoder.preds[c];
                    break;
                }
                count = 1;
            }
        }
        const PieceDecoder::Place before = decoder.Here();
        if (!decoder.Decode(count)) {
            // One by one again from the chunk's start, for the exact MCU: the scan's last MCUs come
            // before the end of the data, what follows them does not.
            decoder.GoBack(before);
            while (count > 1 && decoder.Decode(1)) {
                ++own;
                --count;
            }
            piece->failed = true;
            break;
        }
        own += count;
    }
    piece->mcusDone = own;
    AlignedFree(work);
    AlignedFree(ends);
}

// Where the scan's entropy-coded data ends: at its first marker. False where that is an RSTn, which
// a scan without intervals has no place for.
bool FindScanEnd(const JpegDecoder* frame, int32_t start, int32_t* end) {
    int32_t pos = start;
    *end = frame->reader.size;
    return !RestartCode(NextMarker(frame->reader.data, frame->reader.size, &pos, end));
}

// Ties the pieces up from the first, which starts where one thread does: every kept state of the
// chain, in scan order, with its true MCU index and predictors, into marks. False where the chain
// breaks off before the data ends (a failed MCU: the frame is damaged there).
bool TieUp(const Locating* locating, ReaderMark* marks, int64_t* markCount) {
    int32_t current = 0;
    int64_t offset = 0;    // true index - own index
    int64_t validFrom = 0; // own MCUs from which the piece is in step
    int16_t delta[4] = {}; // true predictors - own ones
    *markCount = 0;
    for (;;) {
        const Piece& piece = locating->pieces[current];
        const int64_t validEnd = piece.joined >= 0 ? piece.joinMcu : piece.mcusDone;
        for (int64_t m = 0; m < piece.markCount; ++m) {
            const ReaderMark& own = piece.marks[m];
            if (own.mcu < validFrom || own.mcu > validEnd) continue;
            ReaderMark mark = own;
            mark.mcu = own.mcu + offset;
            for (int32_t c = 0; c < 4; ++c) mark.preds[c] = static_cast<int16_t>(own.preds[c] + delta[c]);
            if (*markCount > 0 && marks[*markCount - 1].mcu >= mark.mcu) continue;
            marks[(*markCount)++] = mark;
        }
        if (piece.joined < 0) return !piece.failed || piece.mcusDone + offset >= locating->mcus;
        const Piece& next = locating->pieces[piece.joined];
        const ReaderMark& met = next.head[piece.joinHead];
        for (int32_t c = 0; c < 4; ++c)
            delta[c] = static_cast<int16_t>(piece.joinPreds[c] + delta[c] - met.preds[c]);
        offset = piece.joinMcu + offset - met.mcu;
        validFrom = met.mcu;
        current = piece.joined;
    }
}

} // namespace

int32_t JpegDecodeSyncedSegments(JpegDecoder* frame) {
    if (!frame || frame->threads < 3 || frame->restartInterval != 0 || frame->mcuRows < 2)
        return JpegErrUnsupported;
    const int32_t start = frame->reader.pos;
    Locating* locating = new (std::nothrow) Locating{};
    if (!locating) return JpegErrNoMemory;
    locating->frame = frame;
    locating->mcus = static_cast<int64_t>(frame->mcusPerRow) * frame->mcuRows;
    int32_t status = FindScanEnd(frame, start, &locating->dataEnd) ? JpegOk : JpegErrUnsupported;
    const int64_t bytes = locating->dataEnd - start;
    int32_t pieces = frame->threads < kMaxPieces ? frame->threads : kMaxPieces;
    // Each piece is worth its run-in only when it is long.
    while (pieces > 1 && bytes / pieces < 16 * 1024) --pieces;
    if (pieces < 2) status = JpegErrUnsupported;
    locating->pieceCount = pieces;
    locating->markCapacity = (locating->mcus + kHeadMcus) / kMarkSpacing + 2;
    ReaderMark* marks = nullptr;
    const ReaderMark** rowMarks = nullptr;
    int32_t* rowStarts = nullptr;
    int64_t* weights = nullptr;
    if (status == JpegOk) {
        const int64_t rows = frame->mcuRows;
        marks = static_cast<ReaderMark*>(
            AlignedAlloc(int64_t{sizeof(ReaderMark)} * locating->markCapacity * pieces));
        rowMarks = static_cast<const ReaderMark**>(AlignedAlloc(int64_t{sizeof(ReaderMark*)} * rows));
        rowStarts = static_cast<int32_t*>(AlignedAlloc(int64_t{4} * rows));
        weights = static_cast<int64_t*>(AlignedAlloc(int64_t{8} * rows));
        if (!marks || !rowMarks || !rowStarts || !weights) status = JpegErrNoMemory;
    }
    // The chain: a mark every kMarkSpacing MCUs of the scan and two more at each join at most.
    ReaderMark* chain = nullptr;
    if (status == JpegOk) {
        chain = static_cast<ReaderMark*>(
            AlignedAlloc(int64_t{sizeof(ReaderMark)} * (locating->markCapacity + 2 * pieces)));
        if (!chain) status = JpegErrNoMemory;
    }
    if (status == JpegOk) {
        const int32_t blocksPerMcu = JpegBlocksPerMcu(frame);
        int16_t* work = static_cast<int16_t*>(AlignedAlloc(int64_t{128} * blocksPerMcu));
        uint8_t* ends = static_cast<uint8_t*>(AlignedAlloc(blocksPerMcu));
        if (!work || !ends) status = JpegErrNoMemory;
        for (int32_t p = 0; p < pieces && status == JpegOk; ++p) {
            Piece& piece = locating->pieces[p];
            piece.begin = p == 0 ? start : static_cast<int32_t>(start + bytes * p / pieces);
            piece.marks = marks + locating->markCapacity * p;
            piece.joined = -1;
            if (p > 0) {
                std::memset(ends, 63, static_cast<size_t>(blocksPerMcu));
                RecordHead(frame, locating, &piece, work, ends);
            }
        }
        AlignedFree(work);
        AlignedFree(ends);
    }
    if (status == JpegOk) {
        JpegRunTasks(pieces, pieces, LocatePiece, locating);
        int64_t markCount = 0;
        if (!TieUp(locating, chain, &markCount) || markCount == 0) status = JpegErrUnsupported;
        // Each row from the last mark at or before its first MCU.
        int64_t m = 0;
        for (int32_t row = 0; status == JpegOk && row < frame->mcuRows; ++row) {
            const int64_t first = static_cast<int64_t>(row) * frame->mcusPerRow;
            while (m + 1 < markCount && chain[m + 1].mcu <= first) ++m;
            if (chain[m].mcu > first || first - chain[m].mcu > frame->mcusPerRow) {
                status = JpegErrUnsupported;
                break;
            }
            rowMarks[row] = &chain[m];
            rowStarts[row] = chain[m].pos;
        }
    }
    if (status == JpegOk) {
        Plan plan{};
        plan.rowStarts = rowStarts;
        plan.rowMarks = rowMarks;
        status = PlanGroups(frame, &plan, locating->dataEnd, weights)
                     ? RunGroups(frame, &plan, JpegSyncedSegments)
                     : JpegErrUnsupported;
    }
    AlignedFree(marks);
    AlignedFree(chain);
    AlignedFree(rowMarks);
    AlignedFree(rowStarts);
    AlignedFree(weights);
    delete locating;
    return status;
}

void JpegFreeGroupRecords(JpegDecoder* instance) {
    if (!instance) return;
    AlignedFree(instance->ringBlock);
    instance->ringBlock = nullptr;
    instance->ringBlockSize = 0;
    for (GroupRecord*& record : instance->groupRecords) {
        FreeRecord(record);
        record = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Any other sequential scan: the calling thread decodes the MCU rows in order, as one thread does,
// into a ring of coefficient rows, while the pool's threads reconstruct and output groups of rows
// as soon as their rows (and, where chroma is interpolated vertically, the rows on either side)
// are in the ring. A group waits once, for all its rows: waking the waiting threads after every
// row cost the decoding thread more than the threads gained. The ring holds the rows of a group
// for each reconstructing thread and of the one being decoded. A row is decoded over a copy of
// the row before whenever its decoding fails, which is what the one work buffer of one thread
// holds then; a row that decodes cleanly does not depend on what its slot held.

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
const int16_t* PipelineRow(JpegDecoder* instance, int32_t row) {
    Pipeline* pipeline = reinterpret_cast<GroupRecord*>(instance)->pipeline;
    instance->workBuffer = RingRow(pipeline, row);
    instance->blockEnds = RingEnds(pipeline, row);
    return instance->workBuffer;
}

void ReconstructTask(void* context, int32_t index) {
    Pipeline* pipeline = static_cast<Pipeline*>(context);
    GroupRecord* record = TakeFreeRecord(pipeline->records, pipeline->recordCount);
    JpegDecoder* instance = &record->instance;
    int16_t* const ownBuffer = instance->workBuffer;
    uint8_t* const ownEnds = instance->blockEnds;
    record->pipeline = pipeline;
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
    JpegReconstructBandRange(PipelineRow, first, end, instance);
    instance->workBuffer = ownBuffer;
    instance->blockEnds = ownEnds;
    record->pipeline = nullptr;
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

// What decoding a row changes besides the row's blocks, to decode it again.
struct EntropyPosition {
    int32_t pos, marker, restartCountdown;
    BitReaderState state;
    int16_t predictors[4];
};

EntropyPosition SavePosition(JpegDecoder* frame) {
    EntropyPosition saved{};
    saved.pos = frame->reader.pos;
    saved.marker = frame->marker;
    saved.restartCountdown = frame->restartCountdown;
    saved.state = *frame->entropy.Get(&frame->entropy);
    for (int32_t c = 0; c < frame->componentCount; ++c)
        saved.predictors[c] = frame->components[c]->dcPredictor;
    return saved;
}

void RestorePosition(JpegDecoder* frame, const EntropyPosition& saved) {
    frame->reader.pos = saved.pos;
    frame->marker = saved.marker;
    frame->restartCountdown = saved.restartCountdown;
    *frame->entropy.Get(&frame->entropy) = saved.state;
    for (int32_t c = 0; c < frame->componentCount; ++c)
        frame->components[c]->dcPredictor = saved.predictors[c];
}

} // namespace

int32_t JpegDecodeRowsPipelined(JpegDecoder* frame) {
    if (!frame || frame->threads < 2 || !frame->entropy.Get(&frame->entropy)) return JpegErrUnsupported;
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
        uint8_t* const frameEnds = frame->blockEnds;
        for (int32_t row = 0; row < rows; ++row) {
            if (row >= pipeline->ringRows) {
                // The slot's last row must have been read by every group that reads it.
                const int32_t reader = LastReader(pipeline, row - pipeline->ringRows);
                std::unique_lock<std::mutex> hold(pipeline->lock);
                pipeline->taskDone.wait(hold, [&] { return pipeline->lowestUnfinished > reader; });
            }
            int16_t* coefficients = RingRow(pipeline, row);
            frame->blockEnds = RingEnds(pipeline, row);
            const EntropyPosition saved = SavePosition(frame);
            if (JpegDecodeMcuRow(coefficients, frame) != JpegOk) {
                // Failed: again, over what one thread's work buffer holds then: the row before,
                // or for the first row the cleared buffer of a new frame.
                RestorePosition(frame, saved);
                const size_t bytes = static_cast<size_t>(pipeline->rowBlocks) * 128;
                if (row > 0) {
                    std::memcpy(coefficients, RingRow(pipeline, row - 1), bytes);
                    std::memcpy(frame->blockEnds, RingEnds(pipeline, row - 1),
                                static_cast<size_t>(pipeline->rowBlocks));
                } else {
                    std::memset(coefficients, 0, bytes);
                }
                JpegDecodeMcuRow(coefficients, frame);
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
        frame->blockEnds = frameEnds;
        JpegJoinTasks(batch);
        frame->parallelGroups = taskCount;
        frame->parallelKind = JpegPipelinedRows;
    }

    AlignedFree(pipeline->finished);
    delete pipeline;
    return status;
}

namespace {

// A picture gathered by its scans (progressive, or sequential in several scans), made in groups of
// rows side by side: the coefficients are all there, so no group waits for anything.
struct GatheredPlan {
    const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row);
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
    plan->status[index] = JpegReconstructBandRange(plan->rowCoefficients, first, end, &record->instance);
    record->busy.store(false, std::memory_order_release);
}

} // namespace

int32_t JpegReconstructBandsInParallel(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                                       JpegDecoder* frame, bool* ran) {
    *ran = false;
    if (!frame || frame->threads < 2 || frame->mcuRows < 2) return JpegOk;
    GatheredPlan plan{};
    plan.rowCoefficients = rowCoefficients;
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
