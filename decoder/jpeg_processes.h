// The coding processes, as the frame loop runs them once a scan's buffers exist: sequential
// (decoder/jpeg_sequential.h), progressive, lossless and arithmetic, with the walks that the
// scans gathered in the coefficient buffer share.
#pragma once

#include "decoder/jpeg_records.h"
#include "decoder/jpeg_sequential.h"

// Progressive process: one scan step, run for every scan header of the image; the frame loop
// makes the picture from what the scans gathered once they end, and takes no more than
// kJpegMaxScans scans.
inline constexpr int32_t kJpegMaxScans = 1000;
int32_t JpegDecodeProgressive(JpegDecoder* instance);

// The walks of a scan gathered in the coefficient buffer (Huffman coding), shared by the
// progressive process and a sequential image in several scans: the scan's start (its bit-reader
// state reset; the scan counted), a scan of one component (its blocks in raster order) and an
// interleaved one (MCU by MCU), each block decoded by the kind of scan its header gives.
int32_t JpegBeginGatheredScan(JpegDecoder* instance, EntropyCursor** cursor);
int32_t JpegDecodeGatheredComponent(JpegDecoder* instance, int32_t c, EntropyCursor* cursor);
int32_t JpegDecodeGatheredInterleaved(JpegDecoder* instance, EntropyCursor* cursor);

// A gathered scan that fails ends the image: its blocks from the failing one on keep what the
// scans before gave them, so the frame's report counts the MCU rows from `row` (the failing
// block's) down to the last as concealed. One failure at most per frame; the larger count wins.
inline void JpegConcealRowsFrom(JpegDecoder* instance, int32_t row) {
    const int32_t rows = instance->mcuRows - (row > 0 ? row : 0);
    if (rows > instance->rowsConcealed) instance->rowsConcealed = rows;
}
// The same for block n of a scan of component c alone, whose blocks go blocksAcross to a row.
inline void JpegConcealFromBlock(JpegDecoder* instance, const JpegComponent* component, int64_t blocksAcross,
                                 int64_t n) {
    JpegConcealRowsFrom(instance, static_cast<int32_t>(n / blocksAcross / component->v));
}

// An interleaved scan into the whole-image coefficient buffer: MCU by MCU, restart() before each
// (a status), then decode(c, block) for each block of every component c that `named` marks, in
// frame order; the first status other than JpegOk ends the walk. Restart intervals count MCUs.
template <typename Restart, typename Decode> int32_t
JpegDecodeInterleavedGroups(JpegDecoder* instance, const bool (&named)[4], Restart restart, Decode decode) {
    const int32_t group = JpegBlocksPerMcu(instance);
    for (int32_t i = 0; i < instance->mcuRows; ++i) {
        for (int32_t k = 0; k < instance->mcusPerRow; ++k) {
            int32_t status = restart();
            if (status != JpegOk) {
                JpegConcealRowsFrom(instance, i);
                return status;
            }
            int16_t* block = JpegCoefficientGroup(instance, group, i, k);
            for (int32_t c = 0; c < instance->componentCount; ++c) {
                const int32_t blocks = instance->components[c]->h * instance->components[c]->v;
                for (int32_t b = 0; named[c] && b < blocks; ++b) {
                    status = decode(c, block + b * 64);
                    if (status != JpegOk) {
                        JpegConcealRowsFrom(instance, i);
                        return status;
                    }
                }
                block += blocks * 64;
            }
            --instance->band.restartCountdown;
        }
    }
    return JpegOk;
}

// Lossless process: the scan, the differences of one row (restarted is set when
// a restart interval began with the row), and the row's reconstruction and
// output, as the first row of an interval or from the row above.
int32_t JpegDecodeLossless(JpegDecoder* instance);
int32_t JpegDecodeLosslessRow(int16_t* differences, int32_t* restarted, JpegDecoder* instance);
int32_t JpegOutputLosslessRow(int16_t* differences, int32_t row, int32_t firstOfInterval,
                              JpegDecoder* instance);

// Arithmetic coding: one scan of a sequential or progressive frame (the sequential image in one
// scan band by band, as a Huffman-coded one is; the others into the coefficient buffer).
int32_t JpegDecodeArithmeticScan(JpegDecoder* instance);
