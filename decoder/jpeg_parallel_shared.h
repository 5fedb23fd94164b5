// What the parallel paths share (decoder/jpeg_parallel_plan.cpp): the records that groups of rows
// are decoded with, one per thread, the groups a scan is cut into and the bit reader's marks, for
// the restart groups (jpeg_parallel_restart.cpp), the synced segments (jpeg_parallel_synced.cpp),
// the pipeline (jpeg_parallel_pipeline.cpp) and the gathered bands (jpeg_parallel_bands.cpp). For
// those files only.
#pragma once

#include <atomic>

#include "decoder/jpeg_records.h"

namespace jpeg_parallel {

constexpr int32_t kMaxGroups = 8 * kJpegMaxThreads;

// What a record's buffers were made for: a frame with the same needs them of the same sizes.
struct Geometry {
    int32_t process, sampling, layout, componentCount;
    int32_t mcusPerRow, mcuWidth, mcuHeight, paddedWidth;
    int32_t factors[4][4]; // h, v, hUpsample, vUpsample
    int32_t ahead;         // next line buffers (vertical interpolation)
    int32_t gathered;      // a picture gathered by its scans: no work buffer

    bool operator==(const Geometry&) const = default;
};

} // namespace jpeg_parallel

// The record a group of rows is made with, one per thread: the buffers it owns, made as the frame's
// own are, and the band context a group starts from them. Groups read the frame itself (tables,
// output: the output in the group's own rows). `busy` while a group uses it.
struct GroupRecord {
    JpegBandContext owned; // its buffers: work buffer, block ends, component buffers, band scratch
    JpegBandContext band;  // the group's: the owned buffers, the frame's cursor (StartBand)
    jpeg_parallel::Geometry geometry;
    std::atomic<bool> busy;
};

namespace jpeg_parallel {

struct Group {
    int32_t start; // first MCU row decoded: the first row of an interval
    int32_t first; // bands output: first .. end - 1
    int32_t end;
    int32_t status;
};

struct Plan {
    // Byte position just past the RSTn marker that starts each MCU row's interval (-1: the row
    // starts none).
    int32_t* rowStarts;
    JpegDecoder* frame; // what every group reads, and only reads
    Group groups[kMaxGroups];
    int32_t groupCount;
    GroupRecord* records[kJpegMaxThreads];
    int32_t recordCount;
};

// The next marker in the entropy-coded data from data[*pos] on, stuffed zero bytes and the fill
// bytes before a marker passed over, as every fetch passes them: its code (0: none before the end),
// where its first 0xFF stands (*at), and *pos just past it.
int32_t NextMarker(const uint8_t* data, int32_t size, int32_t* pos, int32_t* at);

inline bool RestartCode(int32_t code) { return code >= 0xD0 && code <= 0xD7; }

// The records for `count` threads: the instance's kept ones where they were made for this
// geometry, new ones otherwise. False when memory is short.
bool TakeRecords(JpegDecoder* frame, GroupRecord** records, int32_t count);

// No more groups run at once than there are threads, and there is a record for each.
GroupRecord* TakeFreeRecord(GroupRecord* const* records, int32_t count);

// A record's band context for a group of the frame's rows: its own buffers, the frame's entropy-coded
// data (the group sets its place, marker, bit state, predictors and countdown) and the height of a
// band that is not the last.
JpegBandContext* StartBand(GroupRecord* record, const JpegDecoder* frame);

// Cuts the frame's rows into groups for its threads on rows that rowStarts gives (>= 0), each
// ending where the rows above it reach its share of the cost; dataEnd ends the data. False when
// fewer than two groups come out.
bool PlanGroups(const JpegDecoder* frame, Plan* plan, int32_t dataEnd, int64_t* weights);

// Decodes the planned groups on the frame's threads; JpegOk when every one decoded cleanly.
int32_t RunGroups(JpegDecoder* frame, Plan* plan, int32_t kind);

} // namespace jpeg_parallel
