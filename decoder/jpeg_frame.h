// The frame loop's own steps, beside the entry points of decoder/jpeg_decoder.h, for the tests
// that see the statuses the frame call folds into 1.
#pragma once

#include "decoder/jpeg_records.h"

// After the header pass: whether the image fits the caller's frame of width x
// height in the given layout (JpegErrFrameSize when it does not).
int32_t JpegCheckOutputSize(const JpegDecoder* instance, int32_t width, int32_t height, int32_t layout);

// The decoding pass after the header pass: every scan, and the picture.
int32_t JpegDecodeImage(JpegDecoder* instance);
