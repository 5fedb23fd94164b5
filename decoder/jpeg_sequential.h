// The sequential process (Huffman coding): a scan's start, the image in one scan on this thread,
// the MCU-row steps the parallel paths take too, and a scan of an image in several scans.
#pragma once

#include "decoder/jpeg_records.h"

// Sequential process: a scan's start (the bit reader reset), the scan of an image in one scan
// on this thread, and its MCU-row steps.
int32_t JpegBeginSequential(JpegDecoder* instance);
int32_t JpegDecodeSequentialRows(JpegDecoder* instance);
// The next MCU row of the frame's scan into the band context's work buffer, from its cursor on.
int32_t JpegDecodeMcuRow(const JpegDecoder* frame, JpegBandContext* band);
// The scan's components as the MCU decoder takes them (frame-header order, with the DC predictors
// dcPredictors holds, four of them); returns the blocks of an MCU.
int32_t JpegScanMcuComponents(const JpegDecoder* frame, int16_t* dcPredictors,
                              SequentialMcuComponent* components);
// One scan of a sequential image in several scans (one component a scan, or some of them
// interleaved), into the coefficient buffer, as a progressive image's.
int32_t JpegDecodeSequentialScan(JpegDecoder* instance);
