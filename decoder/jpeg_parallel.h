// A frame's scan on several threads (decoder/jpeg_parallel_*.cpp: plan, restart, synced, pipeline,
// bands).
#pragma once

#include "decoder/jpeg_records.h"

// A sequential scan with restart intervals decoded in groups of MCU rows on several threads, each
// group from the start of its restart interval. JpegOk when every band was output so; anything
// else leaves the instance as it was, for the scan to be decoded another way, whose output
// overwrites the bands (the stream does not hold exactly the expected RSTn markers, a segment did
// not decode cleanly, the intervals do not fall on MCU rows, or buffers were short).
int32_t JpegDecodeSegmentsInParallel(JpegDecoder* instance);
// A sequential scan without restart intervals on two threads or more, its entropy-coded data
// decoded in pieces side by side, each into a coefficient store of its own, the pieces tied up
// where they meet, and the bands made from the stores in groups of rows. JpegOk when every band was
// output so; anything else leaves the instance as it was, for the scan to be decoded another way
// (the pieces do not tie up: a block failed where one thread's fails too, or memory was short).
int32_t JpegDecodeSyncedSegments(JpegDecoder* instance);
// Any sequential scan on several threads: this thread decodes the MCU rows in order into a ring
// of coefficient rows while the pool's threads reconstruct and output groups of them. JpegOk when
// the scan was decoded so (every row, whatever its data, as one thread decodes it); anything else
// leaves the instance as it was (no worker or memory could be had).
int32_t JpegDecodeRowsPipelined(JpegDecoder* instance);
// A gathered picture's bands (JpegReconstructBands) made on several threads, groups of rows side
// by side, each with its own band buffers: the bytes and the status one thread makes. *ran is false
// when it did not run (one thread, or no memory for the groups' buffers): nothing was written then.
int32_t JpegReconstructBandsInParallel(JpegRowSource rows, JpegDecoder* instance, bool* ran);
// Frees the records and the ring the parallel paths kept (at the instance's destruction).
void JpegFreeGroupRecords(JpegDecoder* instance);
