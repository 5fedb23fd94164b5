// The output stage: bands to the caller's layout.
#pragma once

#include "decoder/jpeg_records.h"

// Output stage. JpegUpsampleBand brings every subsampled component to full resolution (triangle
// filters for ratios 2x1, 2x2 and 1x2, repetition for the other whole-number ratios); it
// interpolates the last rows of a vertically interpolated band against the next band's first
// low-resolution row when the component holds it in nextLineBuffer, and repeats the band's own
// last row otherwise. JpegCheckPicture refuses, before any buffer
// is obtained, images whose components and colour space cannot make a picture in the requested layout
// (JpegErrUnsupported). The band functions read the frame and write the band context's buffers
// (and its band height, which the last band sets to its own).
int32_t JpegCheckPicture(const JpegDecoder* frame);
int32_t JpegUpsampleBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band);
int32_t JpegConvertBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band);
int32_t JpegCopyPlanarBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band);
// Band `row` in a video layout, once JpegUpsampleBand has run: YCbCr goes to YUY2 and NV12 from
// its planes and line buffers, chroma resampled only where the sampling differs; every other
// colour space, and B, G, R, 255, from the band's B, G, R pixels.
int32_t JpegVideoBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band);
// The scratch bytes JpegVideoBand needs for a band of the frame.
int64_t JpegVideoBandScratch(const JpegDecoder* frame);
