// Arithmetic-coded frames (SOF9 sequential, SOF10 progressive): the scan loops (the DAC segment
// is parsed with the other segments, decoder/jpeg_markers.cpp). The loops walk the blocks in the same orders
// as the Huffman ones and hand each block to the arithmetic entropy primitives; reconstruction and output are
// shared with the Huffman frames (band by band for a sequential image in one scan, from the coefficient
// buffer at the end for the others).
//
// Every scan starts with cleared statistics and freshly initialised decoder registers, and so
// does every restart interval; nothing of one frame's statistics reaches the next. Damage is
// concealed as in Huffman frames: a block that cannot be decoded gives up the rest of its MCU
// row in a sequential image, and ends the scans of a gathered one.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_processes.h"
#include "decoder/jpeg_reconstruct.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

// What component c's blocks decode with in the current scan: the statistics of the tables its
// scan header selects, with their conditioning.
ArithmeticComponent ComponentModel(JpegDecoder* instance, int32_t c) {
    JpegComponent* component = instance->components[c];
    const uint8_t dc = instance->dcConditioning[component->dcTable & 3];
    return ArithmeticComponent{instance->dcStatistics[component->dcTable & 3],
                               instance->acStatistics[component->acTable & 3],
                               &instance->band.dcPredictors[c],
                               &instance->dcContexts[c],
                               dc & 15,
                               dc >> 4,
                               instance->acConditioning[component->acTable & 3]};
}

// The start of a scan or of a restart interval: cleared statistics, DC predictions and classes,
// and the decoder registers initialised from the next bytes.
int32_t StartInterval(JpegDecoder* instance) {
    std::memset(instance->dcStatistics, 0, sizeof(instance->dcStatistics));
    std::memset(instance->acStatistics, 0, sizeof(instance->acStatistics));
    for (int32_t c = 0; c < 4; ++c) {
        instance->dcContexts[c] = 0;
        if (c < instance->componentCount && instance->components[c]) instance->band.dcPredictors[c] = 0;
    }
    return ArithmeticDecoderStart(&instance->band.cursor) == StatusOk ? JpegOk : JpegErrPrimitive;
}

int32_t RestartIfDue(JpegDecoder* instance) {
    if (instance->restartInterval == 0 || instance->band.restartCountdown != 0) return JpegOk;
    const int32_t status = JpegRestartBand(instance, &instance->band);
    return status == JpegOk ? StartInterval(instance) : status;
}

// MCU row after MCU row of a sequential image in one scan, into the work buffer. A failing block
// gives up the rest of the row, whose blocks keep the row before's coefficients (false then).
bool DecodeRowBlocks(JpegDecoder* instance, int16_t* work) {
    ArithmeticComponent models[4];
    for (int32_t c = 0; c < instance->componentCount; ++c) models[c] = ComponentModel(instance, c);
    int16_t* block = work;
    for (int32_t m = 0; m < instance->mcusPerRow; ++m) {
        if (RestartIfDue(instance) != JpegOk) return false;
        for (int32_t c = 0; c < instance->componentCount; ++c) {
            const int32_t blocks = instance->components[c]->h * instance->components[c]->v;
            for (int32_t b = 0; b < blocks; ++b, block += kBlockCoefficients) {
                ++instance->blocksVisited;
                if (DecodeBlockArithmetic(&instance->band.cursor, block, &models[c]) < 0)
                    return false;
            }
        }
        --instance->band.restartCountdown;
    }
    return true;
}

// The work buffer after the next MCU row was decoded into it; a row given up counts as concealed.
const int16_t* DecodeSequentialRow(void* context, JpegBandContext* /*band*/, int32_t /*row*/) {
    JpegDecoder* instance = static_cast<JpegDecoder*>(context);
    int16_t* work = instance->band.workBuffer;
    if (!DecodeRowBlocks(instance, work)) ++instance->rowsConcealed;
    return work;
}

int32_t DecodeSequentialImage(JpegDecoder* instance) {
    if (!instance->band.workBuffer) return JpegErrNoMemory;
    instance->band.cursor.marker = 0;
    const int32_t status = StartInterval(instance);
    if (status != JpegOk) return status;
    // Every row is decoded and output whatever happened to the rows before it; the arithmetic decoder's
    // registers are in its cursor, which with the band loops' buffers is the frame's band context's.
    instance->band.bandRows = instance->bandRows;
    JpegReconstructBands({DecodeSequentialRow, instance}, instance, &instance->band);
    return JpegOk;
}

// One block of a gathered scan, by the kind of scan its header gives.
int32_t DecodeBlock(JpegDecoder* instance, const ArithmeticComponent* model, int16_t* block) {
    EntropyCursor* cursor = &instance->band.cursor;
    ++instance->blocksVisited;
    int32_t result;
    if (instance->process == ProcessSequential) {
        result = DecodeBlockArithmetic(cursor, block, model);
    } else if (instance->ss != 0 && instance->se != 0) {
        result = instance->ah == 0
                     ? DecodeArithmeticAcFirst(cursor, block, instance->ss, instance->se, instance->al, model)
                     : DecodeArithmeticAcRefine(cursor, block, instance->ss, instance->se, instance->al, model);
    } else if (instance->ah == 0) {
        result = DecodeArithmeticDcFirst(cursor, block, instance->al, model);
    } else {
        result = DecodeArithmeticDcRefine(cursor, block, instance->al);
    }
    return result < 0 ? JpegErrPrimitive : JpegOk;
}

// Whether an AC coefficient of the block is non-zero.
bool AnyAc(const int16_t* block) {
    int32_t any = 0;
    for (int32_t i = 1; i < kBlockCoefficients; ++i) any |= block[i];
    return any != 0;
}

// The blocks from n on, up to `limit` of them, whose bits in `written` are clear.
int64_t ClearRun(const uint64_t* written, int64_t n, int64_t limit) {
    int64_t run = 0;
    while (run < limit) {
        const int64_t at = n + run;
        const uint64_t word = written[at >> 6] >> (at & 63);
        if (word != 0) return std::min(limit, run + static_cast<int64_t>(std::countr_zero(word)));
        run += 64 - (at & 63);
    }
    return limit;
}

// A scan of one component: its blocks that hold image samples, in raster order; restart
// intervals count blocks. In a progressive AC scan, the blocks that decode as an end of block at
// their first decision are passed over together (a refinement scan's only where no scan wrote
// the block's AC coefficients yet), up to the end of the scan or of the restart interval; a scan
// without data is made of such runs, between the few blocks where the decoder takes in a byte.
int32_t DecodeComponentScan(JpegDecoder* instance, int32_t c) {
    const JpegComponent* component = instance->components[c];
    const int32_t hmax = instance->mcuWidth / instance->blockSide,
                  vmax = instance->mcuHeight / instance->blockSide;
    const int64_t samplesAcross = (static_cast<int64_t>(instance->width) * component->h + hmax - 1) / hmax;
    const int64_t samplesDown = (static_cast<int64_t>(instance->height) * component->v + vmax - 1) / vmax;
    const int32_t blocksAcross = static_cast<int32_t>((samplesAcross + 7) / 8);
    const int32_t blocksDown = static_cast<int32_t>((samplesDown + 7) / 8);
    const int64_t blocks = static_cast<int64_t>(blocksAcross) * blocksDown;
    const int32_t group = JpegBlocksPerMcu(instance);
    const int32_t offset = JpegBlockOffset(instance, c);
    const ArithmeticComponent model = ComponentModel(instance, c);
    uint64_t* written = instance->acWritten ? instance->acWritten + JpegBlockBitWords(instance) * c : nullptr;
    const bool ac = instance->process == ProcessProgressive && instance->ss != 0 && written;
    const bool refine = instance->ah != 0;
    // In a refinement scan: the blocks from n up to clearEnd have clear bits (looked up once for
    // the whole run, not for each piece of it that a renormalisation ends).
    int64_t n = 0, clearEnd = 0;
    while (n < blocks) {
        int32_t status = RestartIfDue(instance);
        if (status != JpegOk) {
            JpegConcealFromBlock(instance, component, blocksAcross, n);
            return status;
        }
        if (ac) {
            int64_t limit = blocks - n;
            if (instance->restartInterval != 0)
                limit = std::min<int64_t>(limit, std::max(instance->band.restartCountdown, 0));
            if (refine) {
                if (clearEnd <= n) clearEnd = n + ClearRun(written, n, blocks - n);
                limit = std::min(limit, clearEnd - n);
            }
            int32_t done = 0;
            SkipArithmeticEndsOfBlock(instance->ss, &model, &instance->band.cursor.arithmetic,
                                      static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX)), &done);
            n += done;
            instance->band.restartCountdown -= done;
            if (n == blocks) break;
            if (instance->restartInterval != 0 && instance->band.restartCountdown == 0) continue;
        }
        const int32_t by = static_cast<int32_t>(n / blocksAcross),
                      bx = static_cast<int32_t>(n % blocksAcross);
        int16_t* block =
            JpegCoefficientGroup(instance, group, by / component->v, bx / component->h) +
            static_cast<int64_t>(offset + (by % component->v) * component->h + bx % component->h) *
                kBlockCoefficients;
        status = DecodeBlock(instance, &model, block);
        if (status != JpegOk) {
            JpegConcealFromBlock(instance, component, blocksAcross, n);
            return status;
        }
        if (ac && AnyAc(block)) written[n >> 6] |= uint64_t{1} << (n & 63);
        --instance->band.restartCountdown;
        ++n;
    }
    return JpegOk;
}

// An interleaved scan: MCU by MCU, the blocks of the components its header names, in frame
// order; restart intervals count MCUs.
int32_t DecodeInterleavedScan(JpegDecoder* instance) {
    bool named[4] = {};
    for (int32_t n = 0; n < instance->scanComponentCount; ++n) named[instance->scanComponents[n]] = true;
    ArithmeticComponent models[4];
    for (int32_t c = 0; c < instance->componentCount; ++c) models[c] = ComponentModel(instance, c);
    return JpegDecodeInterleavedGroups(
        instance, named, [instance] { return RestartIfDue(instance); },
        [&](int32_t c, int16_t* block) { return DecodeBlock(instance, &models[c], block); });
}

} // namespace

int32_t JpegDecodeArithmeticScan(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    if (instance->process == ProcessSequential && !instance->sequentialScans)
        return DecodeSequentialImage(instance);
    // A scan gathered in the coefficient buffer.
    if (!instance->coefficients) return JpegErrNoMemory;
    ++instance->scanCount;
    instance->band.cursor.marker = 0;
    int32_t status = StartInterval(instance);
    if (status != JpegOk) {
        JpegConcealRowsFrom(instance, 0);
        return status;
    }
    if (instance->process != ProcessProgressive)
        return instance->scanComponentCount == 1 ? DecodeComponentScan(instance, instance->scanComponent)
                                                 : DecodeInterleavedScan(instance);
    if (instance->ss != 0 && instance->se != 0) {
        const int32_t c = instance->scanComponent;
        status = DecodeComponentScan(instance, c);
        if (status == JpegOk && instance->al == 0) instance->components[c]->acComplete = 1;
    } else {
        status = instance->scanComponentCount == 1 ? DecodeComponentScan(instance, instance->scanComponent)
                                                   : DecodeInterleavedScan(instance);
        if (status == JpegOk && instance->al == 0) instance->dcComplete = 1;
    }
    instance->acCompleteCount = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        instance->acCompleteCount += instance->components[c]->acComplete;
    return status;
}
