// The records every stage of the decoder shares: the statuses, the frame's classes and layouts,
// and the instance with its components and table slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/jpeg_decoder.h"
#include "primitives/primitives.h"

enum JpegStatus : int32_t {
    JpegOk = 0,
    JpegErrUnsupported = -1,
    JpegErrPrimitive = -2,
    JpegErrEndOfData = -3,
    JpegErrNoMemory = -4,
    JpegErrBadLength = -5,
    JpegErrBadHuffmanTable = -6,
    JpegErrBadQuantTable = -7,
    JpegErrBadScanHeader = -8,
    JpegErrBadFrameHeader = -9,
    JpegErrUnknownComponent = -10,
    JpegErrBadSampling = -11,
    JpegErrNoDecoder = -13,
    // The caller's frame size does not match the image's own size.
    JpegErrFrameSize = -14,
};

enum JpegSampling : int32_t {
    Sampling444 = 0,
    Sampling422 = 1,
    Sampling420 = 2,
    // Whole-number ratios up to 4 other than the three above: decoded, in the packed layout only.
    SamplingOther = 3,
    // Factors above 4, or a ratio that is not a whole number: refused.
    SamplingUnsupported = 4,
};

enum JpegColorSpace : int32_t {
    ColorUnknown = 0,
    ColorGray = 1,
    ColorRgb = 2,
    ColorYCbCr = 4,
    ColorCmyk = 5,
    ColorYcck = 6,
};

enum JpegProcess : int32_t {
    ProcessSequential = 0,
    ProcessProgressive = 1,
    ProcessLossless = 2,
};

enum JpegParallelKind : int32_t {
    JpegOneThread = 0,
    JpegParallelSegments = 1,
    JpegPipelinedRows = 2,
    JpegParallelBands = 3,
    JpegSyncedSegments = 4,
};

enum JpegOutputLayout : int32_t {
    LayoutPackedBgr = 3,
    LayoutPlanar420 = 4,
    // The video layouts, written band by band from the planes by JpegVideoBand.
    LayoutPackedBgrx = 5,
    LayoutYuy2 = 6,
    LayoutNv12 = 7,
};

inline bool JpegVideoLayout(int32_t layout) {
    return layout == LayoutPackedBgrx || layout == LayoutYuy2 || layout == LayoutNv12;
}

struct JpegByteReader {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
};

struct JpegComponent {
    int32_t id;
    int32_t index;
    int32_t h, v;
    int32_t hUpsample, vUpsample;
    int32_t quantTable;
    int32_t dcTable, acTable;
    int32_t acComplete;
    int16_t* rowCurrent;
    int16_t* rowPrevious;
};

struct JpegQuantTable {
    uint8_t storage[256];
    uint8_t* raw;          // 64 values in zig-zag order, as DQT carries them (16-bit ones: low bytes)
    DequantTable* inverse; // natural order, every entry whole
};

struct JpegHuffmanTable {
    HuffmanDecodeTable* spec;
    uint32_t* lookup; // built from spec, in its block
    uint8_t bits[16];
    uint8_t huffval[256];
    int32_t needsSpec;
    int32_t built; // 1 once HuffmanTableSet has built spec and lookup from bits and huffval
};

// A working buffer a frame released, kept for the frames after it.
struct JpegSpareBuffer {
    void* block;
    int64_t size;
};
// At most one frame's buffers (a workBuffer or coefficient buffer and four per component) are
// kept, none above 1 MiB: a whole image's coefficients are cheaper from fresh zero pages, which
// the system clears as the scans first touch them, than cleared again in one pass beforehand
// (a 12 MB buffer: 2-3 % of the frame).
constexpr int32_t kSpareBuffers = 20;
constexpr int64_t kSpareBlockBytes = int64_t{1} << 20;

// A component's buffers for the band loops.
struct JpegBandBuffers {
    uint8_t* plane;
    uint8_t* lineBuffer;
    uint8_t* savedRow;
    // Subsampled components of an image interpolated vertically (4:2:0, 4:4:0): the next band's
    // low-resolution rows, reconstructed ahead so that the last rows of a band are interpolated
    // against the band below, as in the whole picture.
    uint8_t* nextLineBuffer;
};

// What one thread changes as it decodes and reconstructs bands, beside the frame it only reads:
// the bit cursor (the entropy-coded data, the place in it, the marker the fetch met, the bit
// reader's state), the DC predictors (frame-header order), the restart countdown, the work buffer
// its rows go to with the memory of its blocks' ends, for a group of rows the next row its
// decoding reaches and whether a row of it failed, and the band loops' buffers with the height of
// the band being output. The frame has one of its own, which the calling thread decodes and
// reconstructs with (its cursor takes over the parser's byte reader at a scan's start and gives it
// back at the end); a group of rows on another thread has its own buffers.
struct JpegBandContext {
    EntropyCursor cursor;
    int16_t dcPredictors[4];
    int32_t restartCountdown;
    // MCUs of an interval given up at a damaged block that lie in the rows still to come.
    int32_t restartSkip;
    int16_t* workBuffer;
    uint8_t* blockEnds;
    int32_t nextDecodedRow;
    int32_t rowFailed;
    JpegBandBuffers buffers[4];
    uint8_t* bandScratch;
    int32_t bandRows;
};

// Where the band loops take MCU row `row`'s blocks from, in MCU order (the sequential path decodes
// it into the band context's work buffer, a gathered picture's point into its coefficient buffer);
// context is the source's own.
struct JpegRowSource {
    const int16_t* (*row)(void* context, JpegBandContext* band, int32_t row);
    void* context;
};

struct JpegDecoder {
    int32_t dispatchSelected;
    JpegByteReader reader;
    uint8_t* output;
    // NV12: the first chroma row (rows outStride apart).
    uint8_t* outChroma;
    int32_t outWidth;
    int32_t outHeight;
    int32_t outStride;
    int32_t outLayout;
    int32_t width;
    int32_t height;
    int32_t componentCount;
    int32_t precision;
    int32_t sampling;
    int32_t colorSpace;
    int32_t restartInterval;
    int32_t process;
    int32_t jfifSeen;
    int32_t adobeSeen;
    int32_t adobeTransform;
    int32_t mcusPerRow;
    int32_t mcuRows;
    // The reconstruction's geometry, in samples of the picture as decoded: blockSide is a block's
    // side once inverse-transformed (8 / scale: 8, 4, 2 or 1; 1 for lossless samples), the MCU
    // spans mcuWidth x mcuHeight of them, paddedWidth is the MCU row's width, bandRows the height
    // of a band that is not the last and padRows the MCU padding below the picture (of
    // JpegScaledSide(height, scale) rows). mcusPerRow and mcuRows count MCUs, at any scale.
    int32_t blockSide;
    int32_t mcuWidth;
    int32_t mcuHeight;
    int32_t paddedWidth;
    int32_t bandRows;
    int32_t padRows;
    int32_t scanHeaderLength;
    int32_t scanComponent;
    int32_t ss, se, al, ah;
    int32_t dcComplete;
    int32_t acCompleteCount;
    int32_t marker;
    int16_t* coefficients;
    int32_t standardTablesFixed;
    // The frame's own band context: the calling thread's cursor (DC predictors, restart countdown;
    // each scan's reader, marker and bit state), the work buffer (while a sequential scan
    // runs, blockEnds holds for each of its blocks the zig-zag index of its last non-zero
    // coefficient; null: not known, the blocks are cleared whole), each component's band buffers
    // and the video layouts' band of B, G, R pixels and resampled chroma (JpegVideoBandScratch
    // bytes).
    JpegBandContext band;
    // The band scratch's size, which the picture check sets for the frame's layout (0: none).
    int64_t bandScratchBytes;
    JpegComponent* components[4];
    JpegQuantTable quantTables[4];
    // The standard tables, built once at creation: the defaults of every frame.
    JpegHuffmanTable huffmanTables[8];
    // Tables defined by the current frame's DHT segments; a slot left empty
    // falls back to the standard table of the same slot.
    JpegHuffmanTable frameHuffmanTables[8];
    // The last table each slot's DHT segments defined, built, from an earlier frame: a camera's
    // stream sends the same tables with every frame, which then take them over instead of
    // building them again.
    JpegHuffmanTable keptHuffmanTables[8];
    // Progressive: the components the last scan header named (frame indices, in header order),
    // the scans decoded so far and the blocks their steps visited.
    int32_t scanComponentCount;
    int32_t scanComponents[4];
    int32_t scanCount;
    int64_t blocksVisited;
    // A sequential image whose first scan leaves components out: its scans are gathered in the
    // coefficient buffer, as a progressive image's are, and the picture is made once at the end.
    int32_t sequentialScans;
    // Arithmetic coding (SOF9, SOF10): the conditioning each DAC segment of the frame set per
    // table slot (DC: L in the low nibble, U in the high one; AC: Kx), the decoder's registers
    // and the statistics areas of the current scan or restart interval, with each component's
    // class of its last DC difference. blocksVisited counts the blocks of every arithmetic scan,
    // a sequential image's in one scan included.
    int32_t arithmetic;
    // A DAC segment before the frame header that could not be taken (JpegOk: none).
    int32_t conditioningStatus;
    uint8_t dcConditioning[4];
    uint8_t acConditioning[4];
    uint8_t dcStatistics[4][kArithmeticDcBins];
    uint8_t acStatistics[4][kArithmeticAcBins];
    int32_t dcContexts[4];
    // An arithmetic progressive frame: a bit for each block of each component (in the
    // component's raster order, each component's from a whole word on, JpegBlockBitWords words
    // a component), set once an AC scan left a coefficient of the block non-zero. A refinement
    // scan passes over the blocks whose bits are clear as a first scan does, without reading them.
    uint64_t* acWritten;
    // The working buffers of the last frame that made any. The system heap gives the pages of
    // blocks this large back when they are freed, and every frame of a stream would fault them
    // in again; a frame takes the spares of the sizes it needs (cleared, as new ones are), and
    // the spares it leaves are freed when it ends. The instance's destruction frees the rest.
    JpegSpareBuffer spares[kSpareBuffers];
    int32_t buffersMade;
    // The threads a frame may use (1: everything on the calling thread), and how the last frame's
    // scan used them: the groups of MCU rows it was decoded in (0: on one thread), restart segments
    // side by side (JpegParallelSegments) or rows reconstructed while this thread decoded on.
    int32_t threads;
    // The YUV layouts' range and matrix (JpegVideoRange, JpegVideoMatrix), and what the last frame
    // call found (JpegFrameReport's fields).
    int32_t videoRange;
    int32_t videoMatrix;
    // The divisor of the picture's size the frame calls decode at (1, 2, 4 or 8; 0 in a new
    // instance is taken as 1).
    int32_t scale;
    int32_t frameConcealed;
    int32_t rowsConcealed;
    int32_t parallelGroups;
    int32_t parallelKind;
    // The records the parallel path decodes groups of rows with, one per thread, kept with their
    // buffers for the next frames of the same geometry (decoder/jpeg_parallel_plan.cpp).
    struct GroupRecord* groupRecords[kJpegMaxThreads];
    // The ring of coefficient rows of the pipelined path and the memory of its blocks' ends, in one
    // block kept for the next frames while they need no larger one.
    void* ringBlock;
    int64_t ringBlockSize;
    // The coefficient stores of the pieces a scan without restart intervals is decoded in, one a
    // piece, and the rows where two pieces meet, put together: kept for the next frames while
    // they need no larger ones, since a frame's worth of fresh pages costs a fault per page.
    JpegSpareBuffer pieceStores[kJpegMaxThreads + 1];
};
