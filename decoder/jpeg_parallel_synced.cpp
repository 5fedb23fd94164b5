// A sequential scan without restart intervals, on two threads or more: the entropy-coded data is
// cut at byte positions picked by size into pieces, each decoded on a thread of its own from its
// first byte as if an MCU started there, into a coefficient store of its own. Such a decoder soon
// falls in step with the true stream: after a few MCUs (in photographs a few dozen to a few
// hundred bytes) it starts an MCU at the very bit where one thread starts one, and from there on
// it decodes what one thread does, but for DC predictors off by a constant per component (modulo
// 2^16, as every DC sum is). The piece before, decoding on past its own end, meets that bit among
// the first MCU starts the next piece recorded, which ties them together: the true index of the
// next piece's MCUs and its DC offset, the difference of the two predictors there (offsets add up
// along the chain). The MCUs the next piece decoded before that bit (its run-in, from a wrong
// start) are dropped: the piece before decoded them. So every entropy-coded byte is decoded once
// but for the run-ins; the bands are then made side by side from the stores, each row's DC values
// corrected once, by the first thread that reads it, and the rows where two pieces meet put
// together from both.
//
// On N threads that gives at most N / (1 + r) of one thread, r the share of the MCUs decoded in
// run-ins (a few MCUs a piece: well under 1 % of a 1080p frame), less what the pieces' bytes and
// the bands' rows do not share out evenly.
//
// A piece that never falls in step is decoded through by the piece before. A block that fails in
// step, where one thread fails too, would leave the rest of its row to the work buffer's row
// before, which stores do not keep: such a frame, and anything else that cannot be tied up, is
// left to the next way, which overwrites every band.
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"

using namespace jpeg_parallel;

namespace {

constexpr int32_t kHeadMcus = 48; // the MCU starts a piece records for the piece before to meet
constexpr int32_t kMaxPieces = kJpegMaxThreads;
constexpr int32_t kHeadPending = -1;
// MCUs decoded in one call before the next piece's first MCU start: fewer than its head holds, so
// that the piece passes some of them at most before it looks for one to meet.
constexpr int32_t kRunMcus = 32;
static_assert(kRunMcus < kHeadMcus);
// Bytes a store takes for each block: its coefficients and the index of its last non-zero one.
constexpr int64_t kBlockBytes = 129;

// Where an MCU starts, as a piece's decoder has it there: the bit (8 * that byte's index + the
// bit's place in it), the piece's own index of the MCU and its predictors.
struct HeadMark {
    int64_t bit;
    int64_t mcu;
    int16_t preds[4];
};

struct Piece {
    int32_t firstGuess; // its first byte as cut, before the piece moved on from it (read by all)
    int32_t begin;      // its first byte (its own task's until headCount is published)
    HeadMark head[kHeadMcus];
    // kHeadPending until its task has recorded the head; 0: the piece is not used.
    std::atomic<int32_t> headCount;
    // Its own MCU k at block k * blocksPerMcu of coefficients and ends, room for capacity MCUs, in
    // the instance's pieceStores[store].
    int16_t* coefficients;
    uint8_t* ends;
    int64_t capacity;
    int64_t limit;    // the most MCUs it decodes
    int64_t mcusDone; // its own MCUs decoded
    bool failed;      // the MCU after those failed, or memory ran short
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
    int32_t blocksPerMcu;
    int64_t mcus;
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
int64_t BitPosition(const EntropyCursor& cursor) {
    const uint8_t* const data = cursor.data;
    const int32_t size = cursor.size;
    const int32_t marker = cursor.marker;
    int32_t p = cursor.pos;
    if (marker != 0 && p > 0) --p;
    if (marker != 0 || p == size)
        while (p > 0 && data[p - 1] == 0xFF) --p;
    int32_t bits = cursor.bits.bitCount;
    while (bits > 0 && p > 0) {
        p = FetchedByteStart(data, p);
        bits -= 8;
    }
    return static_cast<int64_t>(p) * 8 - bits;
}

struct PieceDecoder {
    EntropyCursor cursor;
    int16_t preds[4];
    SequentialMcuComponent components[4] = {};
    int32_t componentCount;

    PieceDecoder(const JpegDecoder* frame, int32_t begin) { Start(frame, begin); }
    PieceDecoder(const PieceDecoder&) = delete; // its components point at its own predictors
    PieceDecoder& operator=(const PieceDecoder&) = delete;
    // From byte `begin` on as if an MCU started there, the predictors at zero.
    void Start(const JpegDecoder* frame, int32_t begin) {
        cursor = EntropyCursor{frame->reader.data, frame->reader.size, begin, 0, {}, {}};
        BitReaderStateReset(&cursor.bits);
        for (int16_t& pred : preds) pred = 0;
        componentCount = frame->componentCount;
        JpegScanMcuComponents(frame, preds, components);
    }
    HeadMark Mark(int64_t mcu) const {
        HeadMark mark{};
        mark.bit = BitPosition(cursor);
        mark.mcu = mcu;
        for (int32_t c = 0; c < componentCount && c < 4; ++c) mark.preds[c] = preds[c];
        return mark;
    }
};

// Room in the piece's store for `mcus` MCUs, the `used` ones it holds kept; false when memory is
// short.
bool Reserve(JpegSpareBuffer* store, Piece* piece, int32_t blocksPerMcu, int64_t mcus, int64_t used) {
    if (mcus <= piece->capacity) return true;
    int64_t capacity = piece->capacity + piece->capacity / 2;
    if (capacity < mcus) capacity = mcus;
    if (capacity > piece->limit) capacity = piece->limit;
    void* block = AlignedAlloc(capacity * blocksPerMcu * kBlockBytes);
    if (!block) return false;
    int16_t* coefficients = static_cast<int16_t*>(block);
    uint8_t* ends = reinterpret_cast<uint8_t*>(coefficients + capacity * blocksPerMcu * 64);
    if (used > 0) {
        std::memcpy(coefficients, piece->coefficients, static_cast<size_t>(used * blocksPerMcu * 128));
        std::memcpy(ends, piece->ends, static_cast<size_t>(used * blocksPerMcu));
    }
    AlignedFree(store->block);
    store->block = block;
    store->size = capacity * blocksPerMcu * kBlockBytes;
    piece->coefficients = coefficients;
    piece->ends = ends;
    piece->capacity = capacity;
    return true;
}

// The piece's store from the instance's kept one where that is large enough for `mcus` MCUs (all
// of it then), else a new one of that room.
bool TakeStore(JpegSpareBuffer* store, Piece* piece, int32_t blocksPerMcu, int64_t mcus) {
    const int64_t kept = store->block ? store->size / (blocksPerMcu * kBlockBytes) : 0;
    piece->capacity = 0;
    if (kept < mcus) return Reserve(store, piece, blocksPerMcu, mcus, 0);
    piece->capacity = kept;
    piece->coefficients = static_cast<int16_t*>(store->block);
    piece->ends = reinterpret_cast<uint8_t*>(piece->coefficients + kept * blocksPerMcu * 64);
    return true;
}

// `count` MCUs from the piece's own MCU `own` on into its store; the MCUs it finished in *done.
bool DecodeInto(PieceDecoder* decoder, Piece* piece, int32_t blocksPerMcu, int64_t own, int32_t count,
                int64_t* done) {
    int32_t blocks = 0;
    const int64_t first = own * blocksPerMcu;
    const int32_t status =
        DecodeMcusSequential(&decoder->cursor, piece->coefficients + first * 64, piece->ends + first, count,
                             decoder->components, decoder->componentCount, &blocks);
    *done = status >= 0 ? count : blocks / blocksPerMcu;
    return status >= 0;
}

// The first MCU starts of a later piece, decoded one by one from its first byte into its store;
// where one fails to decode (the data is no MCU start there), the piece starts again a few bytes
// on. True with the decoder past them.
bool RecordHead(const JpegDecoder* frame, const Locating* locating, Piece* piece, PieceDecoder* decoder) {
    const uint8_t* data = frame->reader.data;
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
        if (begin >= locating->dataEnd) return false;
        piece->begin = begin;
        decoder->Start(frame, begin);
        int32_t count = 0;
        for (; count < kHeadMcus; ++count) {
            piece->head[count] = decoder->Mark(count);
            int64_t done = 0;
            if (decoder->cursor.marker != 0 ||
                !DecodeInto(decoder, piece, locating->blocksPerMcu, count, 1, &done))
                break;
        }
        if (count == kHeadMcus) return true;
        piece->begin = decoder->cursor.pos + 1;
    }
    return false;
}

void DecodePiece(void* context, int32_t index) {
    Locating* locating = static_cast<Locating*>(context);
    Piece* piece = &locating->pieces[index];
    JpegDecoder* frame = locating->frame;
    JpegSpareBuffer* store = &frame->pieceStores[index];
    const int32_t blocksPerMcu = locating->blocksPerMcu;
    piece->failed = true;
    piece->mcusDone = 0;
    // Room for the piece's share of the MCUs and some more; the store grows where it needs more.
    int64_t room = locating->mcus / locating->pieceCount;
    room += room / 4 + 2 * frame->mcusPerRow + kHeadMcus;
    if (room > piece->limit) room = piece->limit;
    if (!TakeStore(store, piece, blocksPerMcu, room)) {
        piece->headCount.store(0, std::memory_order_release);
        return;
    }
    PieceDecoder decoder(frame, piece->begin);
    int64_t own = 0;
    if (index > 0) {
        const bool used = RecordHead(frame, locating, piece, &decoder);
        piece->headCount.store(used ? kHeadMcus : 0, std::memory_order_release);
        if (!used) return;
        own = kHeadMcus;
    }
    int32_t target = index + 1;
    int32_t headAt = 0;
    piece->failed = false;
    while (own < piece->limit) {
        int64_t count = kRunMcus;
        if (target < locating->pieceCount) {
            const Piece& next = locating->pieces[target];
            const int32_t heads = next.headCount.load(std::memory_order_acquire);
            if (heads == 0) {
                ++target;
                headAt = 0;
                continue;
            }
            const int64_t bit = BitPosition(decoder.cursor);
            // The next piece's head starts at its first byte as cut or after it.
            const int64_t from = heads > 0 ? next.head[0].bit : int64_t{8} * next.firstGuess;
            if (bit >= from) {
                count = 1;
                // Until the next piece's task has recorded its head, one MCU at a time: every MCU
                // start passed meanwhile is one its head may hold, but the piece meets a later one
                // all the same once both are in step.
                if (heads > 0) {
                    while (headAt < heads && next.head[headAt].bit < bit) ++headAt;
                    if (headAt == heads) {
                        // Passed them all without meeting one: the next piece never fell in step,
                        // and this one decodes on through it.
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
                }
            }
        }
        if (count > piece->limit - own) count = piece->limit - own;
        if (!Reserve(store, piece, blocksPerMcu, own + count, own)) {
            piece->failed = true;
            break;
        }
        int64_t done = 0;
        const bool ok = DecodeInto(&decoder, piece, blocksPerMcu, own, static_cast<int32_t>(count), &done);
        own += done;
        if (!ok) {
            piece->failed = true;
            break;
        }
    }
    piece->mcusDone = own;
}

// Where the scan's entropy-coded data ends: at its first marker. False where that is an RSTn, which
// a scan without intervals has no place for.
bool FindScanEnd(const JpegDecoder* frame, int32_t start, int32_t* end) {
    int32_t pos = start;
    *end = frame->reader.size;
    return !RestartCode(NextMarker(frame->reader.data, frame->reader.size, &pos, end));
}

// The MCUs first .. end - 1 of the scan as one piece's store holds them: its own MCU index is the
// true one - shift, and its DC values are `offset` below the true ones, per component.
struct Stretch {
    const Piece* piece;
    int64_t first, end, shift;
    int16_t offset[4];
};

// Ties the pieces up from the first, which starts where one thread does, into the stretches of
// the scan, in order. False where the chain breaks off before the scan's last MCU (a failed MCU:
// the frame is damaged there, or memory ran short).
bool TieUp(const Locating* locating, Stretch* stretches, int32_t* stretchCount) {
    int32_t current = 0;
    int64_t shift = 0;     // true index - own index
    int64_t validFrom = 0; // own MCUs from which the piece is in step
    int16_t delta[4] = {}; // true predictors - own ones
    *stretchCount = 0;
    for (;;) {
        const Piece& piece = locating->pieces[current];
        const int64_t validEnd = piece.joined >= 0 ? piece.joinMcu : piece.mcusDone;
        int64_t end = validEnd + shift;
        if (end > locating->mcus) end = locating->mcus;
        const int64_t first = validFrom + shift;
        if (end > first) {
            Stretch& stretch = stretches[(*stretchCount)++];
            stretch.piece = &piece;
            stretch.first = first;
            stretch.end = end;
            stretch.shift = shift;
            for (int32_t c = 0; c < 4; ++c) stretch.offset[c] = delta[c];
        }
        if (end >= locating->mcus) return true;
        if (piece.joined < 0) return false;
        const Piece& next = locating->pieces[piece.joined];
        const HeadMark& met = next.head[piece.joinHead];
        for (int32_t c = 0; c < 4; ++c)
            delta[c] = static_cast<int16_t>(piece.joinPreds[c] + delta[c] - met.preds[c]);
        shift = piece.joinMcu + shift - met.mcu;
        validFrom = met.mcu;
        current = piece.joined;
    }
}

// The rows of the scan for the band loops, from the stretches: a row within one stretch straight
// from its store, its DC values corrected there once; a row where stretches meet put together in
// a row of its own, once. Whichever thread asks for a row first does that; one that asks
// meanwhile waits for it.
struct StoreRows {
    const JpegDecoder* frame;
    const Stretch* stretches;
    int32_t stretchCount;
    int32_t blocksPerMcu;
    int8_t componentOf[64]; // each block of an MCU
    int32_t* meetSlot;      // per row: its row in meetRows, or -1
    int16_t* meetRows;
    uint8_t* meetEnds;
    std::atomic<uint8_t>* rowState; // per row: 0 to be made ready, 1 being made so, 2 ready
};

enum RowState : uint8_t { kRowToFix = 0, kRowFixing = 1, kRowReady = 2 };

const Stretch* StretchOf(const StoreRows* rows, int64_t mcu) {
    int32_t s = 0;
    while (s + 1 < rows->stretchCount && rows->stretches[s].end <= mcu) ++s;
    return &rows->stretches[s];
}

// Adds the stretch's offset to the DC values of `mcus` MCUs at coefficients.
void CorrectDc(const StoreRows* rows, const Stretch* stretch, int16_t* coefficients, int64_t mcus) {
    const int32_t blocks = rows->blocksPerMcu;
    for (int64_t m = 0; m < mcus; ++m)
        for (int32_t b = 0; b < blocks; ++b) {
            int16_t& dc = coefficients[(m * blocks + b) * 64];
            dc = static_cast<int16_t>(dc + stretch->offset[rows->componentOf[b]]);
        }
}

bool HasOffset(const Stretch& stretch) {
    return (stretch.offset[0] | stretch.offset[1] | stretch.offset[2] | stretch.offset[3]) != 0;
}

void MakeRowReady(const StoreRows* rows, int32_t row) {
    const int32_t perRow = rows->frame->mcusPerRow;
    const int64_t first = static_cast<int64_t>(row) * perRow;
    const int32_t slot = rows->meetSlot[row];
    if (slot < 0) {
        const Stretch* stretch = StretchOf(rows, first);
        CorrectDc(rows, stretch,
                  stretch->piece->coefficients + (first - stretch->shift) * rows->blocksPerMcu * 64, perRow);
        return;
    }
    const int64_t rowBlocks = static_cast<int64_t>(perRow) * rows->blocksPerMcu;
    int16_t* coefficients = rows->meetRows + slot * rowBlocks * 64;
    uint8_t* ends = rows->meetEnds + slot * rowBlocks;
    for (int64_t mcu = first; mcu < first + perRow;) {
        const Stretch* stretch = StretchOf(rows, mcu);
        const int64_t end = stretch->end < first + perRow ? stretch->end : first + perRow;
        const int64_t from = (mcu - stretch->shift) * rows->blocksPerMcu;
        const int64_t at = (mcu - first) * rows->blocksPerMcu;
        const int64_t blocks = (end - mcu) * rows->blocksPerMcu;
        std::memcpy(coefficients + at * 64, stretch->piece->coefficients + from * 64,
                    static_cast<size_t>(blocks * 128));
        std::memcpy(ends + at, stretch->piece->ends + from, static_cast<size_t>(blocks));
        CorrectDc(rows, stretch, coefficients + at * 64, end - mcu);
        mcu = end;
    }
}

const int16_t* StoreRow(void* context, JpegBandContext* band, int32_t row) {
    const StoreRows* rows = static_cast<const StoreRows*>(context);
    std::atomic<uint8_t>& state = rows->rowState[row];
    if (state.load(std::memory_order_acquire) != kRowReady) {
        uint8_t expected = kRowToFix;
        if (state.compare_exchange_strong(expected, kRowFixing, std::memory_order_acquire)) {
            MakeRowReady(rows, row);
            state.store(kRowReady, std::memory_order_release);
        } else {
            while (state.load(std::memory_order_acquire) != kRowReady) std::this_thread::yield();
        }
    }
    const int64_t first = static_cast<int64_t>(row) * rows->frame->mcusPerRow;
    const int64_t rowBlocks = static_cast<int64_t>(rows->frame->mcusPerRow) * rows->blocksPerMcu;
    const int32_t slot = rows->meetSlot[row];
    if (slot >= 0) {
        band->workBuffer = rows->meetRows + slot * rowBlocks * 64;
        band->blockEnds = rows->meetEnds + slot * rowBlocks;
    } else {
        const Stretch* stretch = StretchOf(rows, first);
        const int64_t at = (first - stretch->shift) * rows->blocksPerMcu;
        band->workBuffer = stretch->piece->coefficients + at * 64;
        band->blockEnds = stretch->piece->ends + at;
    }
    return band->workBuffer;
}

// The pieces and the bands in one batch of tasks, so that the threads that decoded the pieces go
// on to the bands at once (waking the pool's threads a second time cost about a fifth of a 1080p
// frame on four threads): the first pieceCount tasks decode the pieces, the last to finish ties
// them up, and the tasks after them make the bands once that is done. A band task waits only for
// piece tasks, which workers take before it and finish without waiting for anything.
struct Split {
    Locating* locating;
    Stretch stretches[kMaxPieces];
    int32_t stretchCount;
    StoreRows rows;
    int64_t meetCapacity; // rows meetRows has room for
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
    int32_t groupCount;
    std::atomic<int32_t> piecesDone{0};
    std::atomic<int32_t> tied{0}; // 0: not yet, 1: tied up, -1: the chain broke off
};

// After the last piece: the stretches and, for each row, where it comes from and whether it has
// to be made ready. False where the pieces do not tie up.
bool TieUpRows(Split* split) {
    const Locating* locating = split->locating;
    const JpegDecoder* frame = locating->frame;
    if (!TieUp(locating, split->stretches, &split->stretchCount) || split->stretchCount == 0) return false;
    StoreRows& rows = split->rows;
    rows.stretchCount = split->stretchCount;
    const int32_t perRow = frame->mcusPerRow;
    int32_t slot = 0;
    for (int32_t row = 0; row < frame->mcuRows; ++row) {
        const int64_t first = static_cast<int64_t>(row) * perRow;
        const Stretch* stretch = StretchOf(&rows, first);
        const bool meet = stretch->end < first + perRow && stretch->end < locating->mcus;
        if (meet && slot >= split->meetCapacity) return false;
        rows.meetSlot[row] = meet ? slot++ : -1;
        rows.rowState[row].store(meet || HasOffset(*stretch) ? kRowToFix : kRowReady,
                                 std::memory_order_relaxed);
    }
    return true;
}

void SplitTask(void* context, int32_t index) {
    Split* split = static_cast<Split*>(context);
    const int32_t pieces = split->locating->pieceCount;
    if (index < pieces) {
        DecodePiece(split->locating, index);
        if (split->piecesDone.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces)
            split->tied.store(TieUpRows(split) ? 1 : -1, std::memory_order_release);
        return;
    }
    int32_t tied = 0;
    while ((tied = split->tied.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    if (tied < 0) return;
    const JpegDecoder* frame = split->locating->frame;
    const int32_t group = index - pieces;
    const int32_t first =
        static_cast<int32_t>(static_cast<int64_t>(frame->mcuRows) * group / split->groupCount);
    const int32_t end =
        static_cast<int32_t>(static_cast<int64_t>(frame->mcuRows) * (group + 1) / split->groupCount);
    GroupRecord* record = TakeFreeRecord(split->records, split->recordCount);
    JpegBandContext* band = StartBand(record, frame);
    // Whatever the band loops return, the rows are made, as one thread's are.
    JpegReconstructBandRange({StoreRow, &split->rows}, first, end, frame, band);
    record->busy.store(false, std::memory_order_release);
}

} // namespace

int32_t JpegDecodeSyncedSegments(JpegDecoder* frame) {
    if (!frame || frame->threads < 2 || frame->restartInterval != 0 || frame->mcuRows < 2)
        return JpegErrUnsupported;
    const int32_t start = frame->reader.pos;
    Locating* locating = new (std::nothrow) Locating{};
    Split* split = new (std::nothrow) Split{};
    if (!locating || !split) {
        delete locating;
        delete split;
        return JpegErrNoMemory;
    }
    split->locating = locating;
    locating->frame = frame;
    locating->mcus = static_cast<int64_t>(frame->mcusPerRow) * frame->mcuRows;
    locating->blocksPerMcu = JpegBlocksPerMcu(frame);
    int32_t status = FindScanEnd(frame, start, &locating->dataEnd) ? JpegOk : JpegErrUnsupported;
    const int64_t bytes = locating->dataEnd - start;
    int32_t pieces = frame->threads < kMaxPieces ? frame->threads : kMaxPieces;
    // Each piece is worth its run-in only when it is long.
    while (pieces > 1 && bytes / pieces < 16 * 1024) --pieces;
    if (pieces < 2 || locating->blocksPerMcu <= 0 || locating->blocksPerMcu > 64) status = JpegErrUnsupported;
    locating->pieceCount = pieces;
    StoreRows& rows = split->rows;
    const int32_t rowCount = frame->mcuRows;
    if (status == JpegOk) {
        rows.frame = frame;
        rows.stretches = split->stretches;
        rows.blocksPerMcu = locating->blocksPerMcu;
        for (int32_t c = 0, b = 0; c < frame->componentCount; ++c)
            for (int32_t k = 0; k < frame->components[c]->h * frame->components[c]->v && b < 64; ++k)
                rows.componentOf[b++] = static_cast<int8_t>(c);
        // Rows where two stretches meet, put together in the instance's last store: one fewer
        // than the pieces at most.
        const int64_t rowBlocks = static_cast<int64_t>(frame->mcusPerRow) * rows.blocksPerMcu;
        const int64_t meetBytes = (pieces - 1) * rowBlocks * kBlockBytes;
        JpegSpareBuffer* meetStore = &frame->pieceStores[kJpegMaxThreads];
        if (meetStore->size < meetBytes) {
            AlignedFree(meetStore->block);
            meetStore->block = AlignedAlloc(meetBytes);
            meetStore->size = meetStore->block ? meetBytes : 0;
        }
        split->meetCapacity = meetStore->size / (rowBlocks * kBlockBytes);
        rows.meetRows = static_cast<int16_t*>(meetStore->block);
        rows.meetEnds = reinterpret_cast<uint8_t*>(rows.meetRows + split->meetCapacity * rowBlocks * 64);
        rows.meetSlot = static_cast<int32_t*>(AlignedAlloc(int64_t{4} * rowCount));
        rows.rowState = static_cast<std::atomic<uint8_t>*>(
            AlignedAlloc(int64_t{sizeof(std::atomic<uint8_t>)} * rowCount));
        if (!meetStore->block || !rows.meetSlot || !rows.rowState) status = JpegErrNoMemory;
        for (int32_t row = 0; status == JpegOk && row < rowCount; ++row)
            new (&rows.rowState[row]) std::atomic<uint8_t>(kRowReady);
        // Two groups of rows a thread even out rows of different cost; each group reconstructs
        // its neighbours' subsampled rows too where chroma is interpolated vertically, so not more.
        split->groupCount = 2 * frame->threads;
        if (split->groupCount > kMaxGroups) split->groupCount = kMaxGroups;
        if (split->groupCount > rowCount) split->groupCount = rowCount;
        split->recordCount = frame->threads < split->groupCount ? frame->threads : split->groupCount;
        if (status == JpegOk && !TakeRecords(frame, split->records, split->recordCount))
            status = JpegErrNoMemory;
    }
    if (status == JpegOk) {
        for (int32_t p = 0; p < pieces; ++p) {
            Piece& piece = locating->pieces[p];
            piece.begin = p == 0 ? start : static_cast<int32_t>(start + bytes * p / pieces);
            piece.firstGuess = piece.begin;
            piece.headCount.store(kHeadPending, std::memory_order_relaxed);
            piece.joined = -1;
            // One thread never decodes more MCUs than the scan has, and a later piece no more
            // than that and the run-in of its start.
            piece.limit = p == 0 ? locating->mcus : locating->mcus + kHeadMcus;
        }
        const int32_t threads =
            frame->threads < pieces + split->groupCount ? frame->threads : pieces + split->groupCount;
        JpegRunTasks(pieces + split->groupCount, threads, SplitTask, split);
        if (split->tied.load(std::memory_order_acquire) > 0) {
            frame->parallelGroups = split->groupCount;
            frame->parallelKind = JpegSyncedSegments;
        } else {
            status = JpegErrUnsupported;
        }
    }
    AlignedFree(rows.meetSlot);
    AlignedFree(rows.rowState);
    delete locating;
    delete split;
    return status;
}
