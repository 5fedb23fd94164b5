// Progressive Huffman decoding: every scan adds to the coefficients of the whole image, which
// are kept block by block until the scans end; then the image is dequantised, inverse-
// transformed and handed to the output stage band by band, as a sequential image is.
//
// A scan that cannot be decoded ends the image: what the scans gathered up to the failing block
// is reconstructed, so a damaged or cut-off image still gives a picture, its missing detail (or
// whole blocks) left out.
#include <algorithm>
#include <cstring>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_processes.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

int32_t RestartIfDue(JpegDecoder* instance) {
    if (instance->restartInterval == 0 || instance->band.restartCountdown != 0) return JpegOk;
    return JpegRestartBand(instance, &instance->band);
}

// One block of the scan, by the kind of scan its header gives.
int32_t DecodeBlock(JpegDecoder* instance, JpegComponent* component, int16_t* block, EntropyCursor* cursor) {
    ++instance->blocksVisited;
    int16_t* const dcPred = &instance->band.dcPredictors[component->index];
    int32_t result;
    if (instance->process == ProcessSequential) {
        // A scan of a sequential image in several scans: whole blocks, as in a single scan.
        result = DecodeBlockSequential(cursor, block, dcPred, JpegScanHuffmanTable(instance, component->dcTable)->spec,
                                       JpegScanHuffmanTable(instance, 4 + component->acTable)->spec);
    } else if (instance->ss != 0 && instance->se != 0) {
        const HuffmanDecodeTable* ac = JpegScanHuffmanTable(instance, 4 + component->acTable)->spec;
        result = instance->ah == 0 ? DecodeAcFirst(cursor, block, instance->ss, instance->se, instance->al, ac)
                                   : DecodeAcRefine(cursor, block, instance->ss, instance->se, instance->al, ac);
    } else if (instance->ah == 0) {
        const HuffmanDecodeTable* dc = JpegScanHuffmanTable(instance, component->dcTable)->spec;
        result = DecodeDcFirst(cursor, block, dcPred, instance->al, dc);
    } else {
        result = DecodeDcRefine(cursor, block, instance->al);
    }
    return result < 0 ? JpegErrPrimitive : JpegOk;
}

// The place of a component's blocks in the coefficient buffer, followed along the rows without a
// division or a multiplication per block: column bx of the component's blocks, the block's place
// (ry, rx) among the MCU's blocks of the component, and the block itself.
struct BlockWalk {
    JpegDecoder* instance;
    const JpegComponent* component;
    int64_t blocksAcross;
    int64_t groupCoefficients;
    int32_t offset;
    int32_t group;
    int32_t bx = 0, rx = 0, ry = 0;
    int16_t* rowGroups = nullptr;
    int16_t* block = nullptr;

    int16_t* Block() const { return block; }

    // The first block of the component's row ry in the MCU row at rowGroups.
    int16_t* RowStart() const { return rowGroups + (offset + ry * component->h) * kBlockCoefficients; }

    void MoveTo(int64_t n) {
        const int32_t by = static_cast<int32_t>(n / blocksAcross);
        bx = static_cast<int32_t>(n % blocksAcross);
        rx = bx % component->h;
        ry = by % component->v;
        rowGroups = JpegCoefficientGroup(instance, group, by / component->v, 0);
        block = RowStart() + (bx / component->h) * groupCoefficients + rx * kBlockCoefficients;
    }

    void Next() {
        if (++bx == blocksAcross) {
            bx = 0;
            rx = 0;
            if (++ry == component->v) {
                ry = 0;
                rowGroups += instance->mcusPerRow * groupCoefficients;
            }
            block = RowStart();
        } else if (++rx == component->h) {
            // On to the next MCU's first block of this row.
            rx = 0;
            block += groupCoefficients - (component->h - 1) * kBlockCoefficients;
        } else {
            block += kBlockCoefficients;
        }
    }
};

// Passes over the blocks of a first AC scan's end-of-band run after block n - 1, which receive
// nothing, up to the end of the scan or of the restart interval (a restart ends the run).
int64_t SkipRun(JpegDecoder* instance, EntropyCursor* cursor, int64_t n, int64_t blocks) {
    int64_t run = std::min<int64_t>(cursor->bits.eobRun, blocks - n);
    if (instance->restartInterval != 0)
        run = std::min<int64_t>(run, std::max(instance->band.restartCountdown, 0));
    cursor->bits.eobRun -= static_cast<int32_t>(run);
    instance->band.restartCountdown -= static_cast<int32_t>(run);
    return n + run;
}

// A scan of one component: its blocks in raster order, only those that hold image samples (the
// blocks that lie wholly in the MCU padding belong to no such scan). Restart intervals count
// blocks. The blocks an end-of-band run of a first AC scan covers receive nothing, so they are
// passed over together, up to the end of the scan or of the restart interval (a restart ends
// the run); refinement scans still read correction bits in such blocks and visit each one. AC
// scans hand their blocks to the entropy decoder a row piece at a time.
int32_t DecodeComponentScan(JpegDecoder* instance, int32_t c, EntropyCursor* cursor) {
    JpegComponent* component = instance->components[c];
    const int32_t hmax = instance->mcuWidth / instance->blockSide,
                  vmax = instance->mcuHeight / instance->blockSide;
    const int64_t samplesAcross = (static_cast<int64_t>(instance->width) * component->h + hmax - 1) / hmax;
    const int64_t samplesDown = (static_cast<int64_t>(instance->height) * component->v + vmax - 1) / vmax;
    const int64_t blocksAcross = (samplesAcross + 7) / 8;
    const int64_t blocks = blocksAcross * ((samplesDown + 7) / 8);
    const int32_t group = JpegBlocksPerMcu(instance);
    BlockWalk walk{instance,
                   component,
                   blocksAcross,
                   static_cast<int64_t>(group) * kBlockCoefficients,
                   JpegBlockOffset(instance, c),
                   group};
    walk.MoveTo(0);
    const bool ac = instance->ss != 0 && instance->se != 0;
    const bool skipRuns = ac && instance->ah == 0;
    const HuffmanDecodeTable* acSpec =
        ac ? JpegScanHuffmanTable(instance, 4 + component->acTable)->spec : nullptr;
    constexpr int64_t kPiece = 64;
    // The blocks from `first` on whose places are known (`known` of them, the walk at the block
    // after them): a piece that ends early (a block starts an end-of-band run) leaves the rest for
    // the next piece, so that no place is looked up twice.
    int16_t* piece[kPiece];
    int64_t first = 0, known = 0;
    const auto moveTo = [&](int64_t n) {
        if (n >= first && n < first + known) {
            std::memmove(piece, piece + (n - first),
                         static_cast<size_t>(first + known - n) * sizeof piece[0]);
            known -= n - first;
        } else {
            if (n != first + known) walk.MoveTo(n);
            known = 0;
        }
        first = n;
    };
    int64_t n = 0;
    while (n < blocks) {
        int32_t status = RestartIfDue(instance);
        if (status != JpegOk) {
            JpegConcealFromBlock(instance, component, blocksAcross, n);
            return status;
        }
        int64_t count = ac ? std::min(kPiece, blocks - n) : 1;
        if (instance->restartInterval != 0)
            count = std::min<int64_t>(count, std::max(instance->band.restartCountdown, 1));
        moveTo(n);
        for (; known < count; ++known, walk.Next()) piece[known] = walk.Block();
        int32_t done = 0;
        if (ac && !(skipRuns && cursor->bits.eobRun > 0)) {
            const int32_t result = DecodeAcBlocks(cursor, piece, static_cast<int32_t>(count), instance->ss,
                                                  instance->se, instance->al, instance->ah != 0, acSpec, &done);
            // A failing block was visited too, as block by block.
            instance->blocksVisited += done + (result < 0 ? 1 : 0);
            instance->band.restartCountdown -= done;
            if (result < 0) {
                JpegConcealFromBlock(instance, component, blocksAcross, n + done);
                return JpegErrPrimitive;
            }
        } else {
            // One block at a time: DC scans, and a first scan's block inside a run that a piece
            // left pending.
            status = DecodeBlock(instance, component, piece[0], cursor);
            if (status != JpegOk) {
                JpegConcealFromBlock(instance, component, blocksAcross, n);
                return status;
            }
            --instance->band.restartCountdown;
            done = 1;
        }
        n += done;
        if (skipRuns && cursor->bits.eobRun > 0) n = SkipRun(instance, cursor, n, blocks);
    }
    return JpegOk;
}

// An interleaved scan of a sequential image in several scans: whole blocks, one at a time.
int32_t DecodeInterleavedBlocks(JpegDecoder* instance, const bool (&named)[4], EntropyCursor* cursor) {
    return JpegDecodeInterleavedGroups(
        instance, named, [instance] { return RestartIfDue(instance); },
        [&](int32_t c, int16_t* block) {
            return DecodeBlock(instance, instance->components[c], block, cursor);
        });
}

// An interleaved scan: MCU by MCU, the blocks of the components the header names, in frame
// order (a progressive image's are DC scans). Restart intervals count MCUs.
int32_t DecodeInterleavedScan(JpegDecoder* instance, EntropyCursor* cursor) {
    bool named[4] = {};
    for (int32_t n = 0; n < instance->scanComponentCount; ++n) named[instance->scanComponents[n]] = true;
    if (instance->process == ProcessSequential) return DecodeInterleavedBlocks(instance, named, cursor);
    // The blocks of each MCU the scan covers, in frame order, with their components' tables.
    ProgressiveDcBlock pattern[64];
    int32_t patternCount = 0;
    int32_t offset = 0;
    const bool refine = instance->ah != 0;
    for (int32_t c = 0; c < instance->componentCount; ++c) {
        JpegComponent* component = instance->components[c];
        const int32_t blocks = component->h * component->v;
        const HuffmanDecodeTable* dc =
            refine ? nullptr : JpegScanHuffmanTable(instance, component->dcTable)->spec;
        for (int32_t b = 0; named[c] && b < blocks && patternCount < 64; ++b)
            pattern[patternCount++] = {offset + b, dc, &instance->band.dcPredictors[component->index]};
        offset += blocks;
    }
    const int32_t group = JpegBlocksPerMcu(instance);
    for (int32_t i = 0; i < instance->mcuRows; ++i) {
        int32_t k = 0;
        while (k < instance->mcusPerRow) {
            const int32_t status = RestartIfDue(instance);
            if (status != JpegOk) {
                JpegConcealRowsFrom(instance, i);
                return status;
            }
            // Up to the end of the row or the next restart point.
            int32_t run = instance->mcusPerRow - k;
            if (instance->restartInterval != 0)
                run = std::min(run, std::max(instance->band.restartCountdown, 1));
            int32_t done = 0;
            const int32_t result = DecodeDcMcus(cursor, JpegCoefficientGroup(instance, group, i, k), group, run, pattern,
                                                patternCount, instance->al, refine, &done);
            // A failing block was visited too, as block by block.
            instance->blocksVisited += done + (result < 0 ? 1 : 0);
            if (result < 0) {
                instance->band.restartCountdown -= patternCount > 0 ? done / patternCount : 0;
                JpegConcealRowsFrom(instance, i);
                return JpegErrPrimitive;
            }
            instance->band.restartCountdown -= run;
            k += run;
        }
    }
    return JpegOk;
}

// The start of a scan gathered in the coefficient buffer: its cursor's bit-reader state, reset.
int32_t BeginScan(JpegDecoder* instance, EntropyCursor** cursor) {
    if (!instance) return JpegErrNoDecoder;
    if (!instance->coefficients) return JpegErrNoMemory;
    *cursor = &instance->band.cursor;
    ++instance->scanCount;
    if (BitReaderStateReset(&(*cursor)->bits) != StatusOk) return JpegErrPrimitive;
    instance->band.cursor.marker = 0;
    return JpegOk;
}

} // namespace

int32_t JpegDecodeProgressive(JpegDecoder* instance) {
    EntropyCursor* cursor = nullptr;
    int32_t status = BeginScan(instance, &cursor);
    if (status != JpegOk) return status;
    if (instance->ss != 0 && instance->se != 0) {
        const int32_t c = instance->scanComponent;
        status = DecodeComponentScan(instance, c, cursor);
        if (status == JpegOk && instance->al == 0) instance->components[c]->acComplete = 1;
    } else {
        // Each scan predicts its DC values afresh.
        for (int32_t n = 0; n < instance->scanComponentCount; ++n)
            instance->band.dcPredictors[instance->scanComponents[n]] = 0;
        status = instance->scanComponentCount == 1
                     ? DecodeComponentScan(instance, instance->scanComponent, cursor)
                     : DecodeInterleavedScan(instance, cursor);
        if (status == JpegOk && instance->al == 0) instance->dcComplete = 1;
    }
    instance->acCompleteCount = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        instance->acCompleteCount += instance->components[c]->acComplete;
    return status;
}

int32_t JpegBeginGatheredScan(JpegDecoder* instance, EntropyCursor** cursor) {
    return BeginScan(instance, cursor);
}

int32_t JpegDecodeGatheredComponent(JpegDecoder* instance, int32_t c, EntropyCursor* cursor) {
    return DecodeComponentScan(instance, c, cursor);
}

int32_t JpegDecodeGatheredInterleaved(JpegDecoder* instance, EntropyCursor* cursor) {
    return DecodeInterleavedScan(instance, cursor);
}
