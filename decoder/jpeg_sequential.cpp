// Sequential Huffman decoding: the entropy-coded data one MCU row of coefficient blocks at a time,
// which the reconstruction stage turns into bands (an image in one scan), or one scan of an
// image in several, gathered in the coefficient buffer as a progressive image's scans are.
//
// Damage is concealed the way video decoders do it: a block that cannot be
// decoded gives up the rest of its MCU row, whose remaining blocks keep what
// the work buffer held from the row before, and the next row is attempted as
// usual. With restart intervals only the rest of the interval is given up: the
// MCUs up to its end keep what the work buffer holds (in this row and later
// ones), and decoding takes up again at the next restart marker. Once the data
// has run out every later row is rebuilt from that stale content, and the frame
// still succeeds. The frame's report counts each row given up so.
#include <algorithm>
#include <cstring>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_processes.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_sequential.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

} // namespace

int32_t JpegScanMcuComponents(const JpegDecoder* frame, int16_t* dcPredictors,
                              SequentialMcuComponent* components) {
    // Frame-header order: the order of the scan header plays no part.
    int32_t blocksPerMcu = 0;
    for (int32_t c = 0; c < frame->componentCount; ++c) {
        const JpegComponent* component = frame->components[c];
        const JpegHuffmanTable* dc = JpegScanHuffmanTable(frame, component->dcTable);
        const JpegHuffmanTable* ac = JpegScanHuffmanTable(frame, 4 + component->acTable);
        components[c].dcSpec = dc->spec;
        components[c].acSpec = ac->spec;
        components[c].dcLookup = dc->lookup;
        components[c].acLookup = ac->lookup;
        components[c].dcPred = &dcPredictors[c];
        components[c].blocks = component->h * component->v;
        blocksPerMcu += components[c].blocks;
    }
    return blocksPerMcu;
}

int32_t JpegDecodeMcuRow(const JpegDecoder* frame, JpegBandContext* band) {
    SequentialMcuComponent components[4] = {};
    const int32_t blocksPerMcu = JpegScanMcuComponents(frame, band->dcPredictors, components);
    int16_t* const workBuffer = band->workBuffer;
    const int32_t mcus = frame->mcusPerRow;
    // MCUs of an interval given up in a row before: passed over, their blocks keeping what the
    // work buffer holds, up to the interval's end.
    int32_t m = std::min(band->restartSkip, mcus);
    band->restartSkip -= m;
    band->restartCountdown -= m;
    bool lost = m > 0;
    while (m < mcus) {
        if (frame->restartInterval != 0 && band->restartCountdown == 0) {
            const int32_t status = JpegRestartBand(frame, band);
            if (status != JpegOk) return status;
        }
        // Up to the next restart point at most.
        int32_t run = mcus - m;
        if (frame->restartInterval != 0 && band->restartCountdown > 0 && band->restartCountdown < run)
            run = band->restartCountdown;
        const int64_t first = static_cast<int64_t>(m) * blocksPerMcu;
        uint8_t* ends = band->blockEnds ? band->blockEnds + first : nullptr;
        int32_t done = 0;
        const int32_t status = DecodeMcusSequential(&band->cursor, workBuffer + first * kBlockCoefficients, ends,
                                                    run, components, frame->componentCount, &done);
        const int32_t mcusDone = blocksPerMcu > 0 ? done / blocksPerMcu : run;
        band->restartCountdown -= mcusDone;
        if (status < 0) {
            // Past the end of the data there is no marker to take up again at.
            const bool ended = band->cursor.marker == 0 && band->cursor.pos >= band->cursor.size;
            if (frame->restartInterval == 0 || band->restartCountdown <= 0 || ended) return JpegErrPrimitive;
            // The rest of the interval is lost, the failing MCU included: decoding takes up again
            // at the next restart marker, which is where the interval ends, in this row or a later one.
            lost = true;
            const int32_t resume = m + mcusDone + band->restartCountdown;
            if (resume > mcus) {
                band->restartSkip = resume - mcus;
                band->restartCountdown = band->restartSkip;
                return JpegErrPrimitive;
            }
            band->restartCountdown = 0;
            m = resume;
            continue;
        }
        m += run;
    }
    return lost ? JpegErrPrimitive : JpegOk;
}

namespace {

// The work buffer after the next MCU row was decoded into it; a row given up counts as concealed
// (the rows come here in order, each once).
const int16_t* DecodeNextRow(void* frame, JpegBandContext* band, int32_t /*row*/) {
    JpegDecoder* instance = static_cast<JpegDecoder*>(frame);
    if (JpegDecodeMcuRow(instance, band) != JpegOk) ++instance->rowsConcealed;
    return band->workBuffer;
}

} // namespace

int32_t JpegBeginSequential(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    if (BitReaderStateReset(&instance->band.cursor.bits) != StatusOk) return JpegErrPrimitive;
    instance->band.cursor.marker = 0;
    return JpegOk;
}

int32_t JpegDecodeSequentialRows(JpegDecoder* instance) {
    // The work buffer's blocks may hold anything at first (63: clear them whole once). Without
    // the memory the rows clear every block whole, with the same result.
    int64_t blocks = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        blocks += static_cast<int64_t>(instance->components[c]->h) * instance->components[c]->v;
    blocks *= instance->mcusPerRow;
    uint8_t* ends = static_cast<uint8_t*>(AlignedAlloc(blocks));
    if (ends) std::memset(ends, 63, static_cast<size_t>(blocks));
    JpegBandContext* band = &instance->band;
    band->blockEnds = ends;
    band->bandRows = instance->bandRows;
    // Every row is decoded and output whatever happened to the rows before it.
    JpegReconstructBands({DecodeNextRow, instance}, instance, band);
    band->blockEnds = nullptr;
    AlignedFree(ends);
    return JpegOk;
}

int32_t JpegDecodeSequentialScan(JpegDecoder* instance) {
    EntropyCursor* cursor = nullptr;
    const int32_t status = JpegBeginGatheredScan(instance, &cursor);
    if (status != JpegOk) return status;
    for (int32_t n = 0; n < instance->scanComponentCount; ++n)
        instance->band.dcPredictors[instance->scanComponents[n]] = 0;
    // One component alone covers only its own blocks; several go MCU by MCU, as in the frame.
    return instance->scanComponentCount == 1
               ? JpegDecodeGatheredComponent(instance, instance->scanComponent, cursor)
               : JpegDecodeGatheredInterleaved(instance, cursor);
}
