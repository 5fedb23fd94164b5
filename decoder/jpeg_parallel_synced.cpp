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
#include <cstring>
#include <new>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_parallel_shared.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"

using namespace jpeg_parallel;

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

ReaderMark MarkOf(const EntropyCursor& cursor, const int16_t* preds, int32_t components, int64_t mcu) {
    ReaderMark mark{};
    mark.bit = BitPosition(cursor);
    mark.mcu = mcu;
    mark.pos = cursor.pos;
    mark.marker = cursor.marker;
    mark.bitCount = cursor.bits.bitCount;
    mark.accumulator = cursor.bits.accumulator;
    for (int32_t c = 0; c < components && c < 4; ++c) mark.preds[c] = preds[c];
    return mark;
}

struct PieceDecoder {
    EntropyCursor cursor;
    int16_t preds[4];
    SequentialMcuComponent components[4];
    int32_t componentCount;
    int16_t* coefficients; // room for kMarkSpacing MCUs, dropped
    uint8_t* ends;

    PieceDecoder(JpegDecoder* frame, int32_t begin, int16_t* work, uint8_t* blockEnds)
        : cursor{frame->reader.data, frame->reader.size, begin, 0, {}, {}}, preds{}, components{},
          componentCount(frame->componentCount), coefficients(work), ends(blockEnds) {
        BitReaderStateReset(&cursor.bits);
        JpegScanMcuComponents(frame, preds, components);
    }
    bool Decode(int32_t count) {
        int32_t done = 0;
        return DecodeMcusSequential(&cursor, coefficients, ends, count, components, componentCount, &done) >= 0;
    }
    ReaderMark Mark(int64_t mcu) const {
        return MarkOf(cursor, preds, componentCount, mcu);
    }

    // Where it stands, to go back to.
    struct Place {
        int32_t pos, marker;
        BitReaderState state;
        int16_t preds[4];
    };
    Place Here() const { return {cursor.pos, cursor.marker, cursor.bits, {preds[0], preds[1], preds[2], preds[3]}}; }
    void GoBack(const Place& place) {
        cursor.pos = place.pos;
        cursor.marker = place.marker;
        cursor.bits = place.state;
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
            if (decoder.cursor.marker != 0 || !decoder.Decode(1)) break;
        }
        if (count == kHeadMcus) {
            piece->headCount = kHeadMcus;
            return;
        }
        piece->begin = decoder.cursor.pos + 1;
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
        if (decoder.cursor.marker != 0) break;
        while (target < locating->pieceCount && locating->pieces[target].headCount == 0) ++target;
        int32_t count = kMarkSpacing - static_cast<int32_t>(own % kMarkSpacing);
        if (target < locating->pieceCount) {
            const Piece& next = locating->pieces[target];
            const int64_t bit = BitPosition(decoder.cursor);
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
