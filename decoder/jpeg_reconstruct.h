// Reconstruction: coefficient blocks to bands, and the band loops of every process.
#pragma once

#include "decoder/jpeg_records.h"

// The band loops read the frame and change only the band context (its buffers, band height and
// what its rows' source changes in it), so that threads can make bands side by side.
int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, const JpegDecoder* frame,
                              JpegBandContext* band);
// Whether the subsampled components of the next band are reconstructed ahead of a band's output
// (when one of them is interpolated vertically, as 4:2:0 chroma is), which the frame's buffers say.
bool JpegChromaAhead(const JpegDecoder* frame);
// Before a scan's buffers are made: whether the image's components and colour space can make a
// picture in the requested layout (JpegErrUnsupported when they cannot: the band loops never look
// at what the output stage returns, so such an image is refused rather than reported decoded),
// and the scratch bytes the output stage needs for the frame's bands (bandScratchBytes).
int32_t JpegPreparePicture(JpegDecoder* frame);
// Reconstructs and outputs every band of the image, sequential or progressive: `rows` gives MCU
// row `row`'s blocks, asked for each row once, in order. Subsampled components are reconstructed a
// row ahead for the band seams when one of them is interpolated vertically. Returns the first
// failing step's status, having gone through every row.
int32_t JpegReconstructBands(JpegRowSource rows, const JpegDecoder* frame, JpegBandContext* band);
// The same for the bands first .. end - 1 only: rows are asked for from first - 1 on when the
// subsampled components are reconstructed ahead (the band above's last low-resolution rows for the
// seam), and up to end where there is one. What the bands write does not depend on where the
// range starts as long as the rows asked for are the same.
int32_t JpegReconstructBandRange(JpegRowSource rows, int32_t first, int32_t end, const JpegDecoder* frame,
                                 JpegBandContext* band);
