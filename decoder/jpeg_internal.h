// Records and internal operations shared by the decoder's stages.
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
    int16_t dcPredictor;
    uint8_t* plane;
    uint8_t* lineBuffer;
    uint8_t* savedRow;
    // Subsampled components of an image interpolated vertically (4:2:0, 4:4:0): the next band's
    // low-resolution rows, reconstructed ahead so that the last rows of a band are interpolated
    // against the band below, as in the whole picture.
    uint8_t* nextLineBuffer;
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

struct EntropyStateHolder {
    void (*Clear)(EntropyStateHolder* holder);
    void (*Release)(EntropyStateHolder* holder);
    int32_t (*Allocate)(EntropyStateHolder* holder);
    BitReaderState* (*Get)(EntropyStateHolder* holder);
    BitReaderState* state;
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
    int32_t mcuWidth;
    int32_t mcuHeight;
    int32_t paddedWidth;
    int32_t bandRows;
    int32_t padRows;
    int32_t restartCountdown;
    int32_t scanHeaderLength;
    int32_t scanComponent;
    int32_t ss, se, al, ah;
    int32_t dcComplete;
    int32_t acCompleteCount;
    int32_t marker;
    int16_t* coefficients;
    int32_t standardTablesFixed;
    int16_t* workBuffer;
    // While a sequential scan runs: for each block of the work buffer, the zig-zag index of its
    // last non-zero coefficient (null: not known, the blocks are cleared whole).
    uint8_t* blockEnds;
    // The video layouts' band of B, G, R pixels and resampled chroma (JpegVideoBandScratch bytes).
    uint8_t* bandScratch;
    // Its size, which the picture check sets for the frame's layout (0: none).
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
    EntropyStateHolder entropy;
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
    ArithmeticDecoderState arithmeticState;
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
    int32_t parallelGroups;
    int32_t parallelKind;
    // Set on the records that decode a group of rows for the parallel path: the next MCU row its
    // entropy decoding reaches, and whether a row of it failed.
    int32_t nextDecodedRow;
    int32_t rowFailed;
    // The records the parallel path decodes groups of rows with, one per thread, kept with their
    // buffers for the next frames of the same geometry (decoder/jpeg_segments.cpp).
    struct GroupRecord* groupRecords[kJpegMaxThreads];
    // The ring of coefficient rows of the pipelined path and the memory of its blocks' ends, in one
    // block kept for the next frames while they need no larger one.
    void* ringBlock;
    int64_t ringBlockSize;
};

// The worker pool (decoder/jpeg_workers.cpp): every instance is counted from its creation to its
// destruction, and the last one out stops the workers. JpegRunTasks runs task(context, i) for every
// i below count on up to `threads` threads, the calling one included, and returns when all are done.
void JpegWorkersAttach();
void JpegWorkersDetach();
void JpegRunTasks(int32_t count, int32_t threads, void (*task)(void* context, int32_t index), void* context);
// The same in two steps, for a caller with work of its own meanwhile: JpegStartTasks hands the tasks
// to up to `workers` of the pool's threads and returns at once (null when no worker could be had:
// then nothing was started); JpegJoinTasks runs whatever no worker has taken yet on the calling
// thread, waits for the rest and frees the batch. A task may wait for the caller's work.
struct JpegTaskBatch;
JpegTaskBatch* JpegStartTasks(int32_t count, int32_t workers, void (*task)(void* context, int32_t index),
                              void* context);
void JpegJoinTasks(JpegTaskBatch* batch);

// Allocation. AlignedAlloc returns 32-byte-aligned blocks, null for size <= 0;
// AlignedAllocZeroed the same, cleared (pages the frame never touches cost nothing).
void* AlignedAlloc(int64_t size);
void* AlignedAllocZeroed(int64_t size);
void AlignedFree(void* pointer);
// Test hook: bytes held in aligned blocks now, and the most held at once since
// the last reset of the peak (which starts it again from what is held now).
int64_t JpegAllocatedBytes();
int64_t JpegAllocatedPeak();
void JpegResetAllocatedPeak();
// Frees a component record with its buffers; accepts null.
void JpegFreeComponent(JpegComponent* component);
// Test hook: the next `after` allocations succeed, every later one fails;
// a negative value turns the hook off.
void JpegFailAllocationsAfter(int32_t after);
// Test hook: how many allocations the hook still lets through (negative when it is off).
int32_t JpegAllocationsLeft();

// Byte reader. Reads past the end leave the destination and position as they were.
int32_t ReadByte(JpegByteReader* reader, int32_t* value);
int32_t ReadWord(JpegByteReader* reader, int32_t* value);

// Table slots.
void QuantTableInit(JpegQuantTable* table);
int32_t QuantTableSet(JpegQuantTable* table, int32_t pqTq, const uint8_t* zigzag);
// The same for a table of 16-bit entries (Pq = 1), kept whole up to 32767; raw keeps their low bytes.
int32_t QuantTableSetWide(JpegQuantTable* table, const uint16_t* zigzag);
void HuffmanTableInit(JpegHuffmanTable* table);
int32_t HuffmanTableAllocate(JpegHuffmanTable* table);
int32_t HuffmanTableSet(JpegHuffmanTable* table, int32_t th, int32_t tc, const uint8_t* bits,
                        const uint8_t* huffval);
void HuffmanTableRelease(JpegHuffmanTable* table);
// Moves the kept table of the slot into the frame's slot when it was built from exactly these
// BITS and HUFFVAL (any table the frame defined there before is released); false otherwise.
bool JpegAdoptKeptHuffmanTable(JpegDecoder* instance, int32_t slot, const uint8_t* bits,
                               const uint8_t* huffval);
// The table a scan decodes with in slot 0..7 (DC by Td, AC at 4 + Ta): the
// frame's own table when a DHT of this frame defined it, else the standard one.
const JpegHuffmanTable* JpegScanHuffmanTable(const JpegDecoder* instance, int32_t slot);

// The instance: a cleared record (null without memory), its table slots and settings set up
// (after processor selection: the standard tables are built at the level selected), and its
// tables, spares and record freed.
JpegDecoder* JpegNewInstance();
void JpegInitInstance(JpegDecoder* instance);
void JpegDeleteInstance(JpegDecoder* instance);

// Frame lifecycle.
int32_t JpegResetFrame(JpegDecoder* instance);
int32_t JpegReleaseFrame(JpegDecoder* instance);
// The working buffers a scan of the frame needs, those made for an earlier scan kept (the output
// stage's scratch as JpegPreparePicture sized it); JpegErrUnsupported for factors no band layout
// takes.
int32_t JpegAllocateFrameBuffers(JpegDecoder* instance);
// The whole-image coefficient buffer holds the blocks MCU by MCU, each MCU's group in frame
// order: every component's h x v blocks. Blocks of one group, blocks of the components before c
// in it, and the group of an MCU (group: the blocks of one, as JpegBlocksPerMcu gives).
int32_t JpegBlocksPerMcu(const JpegDecoder* instance);
int32_t JpegBlockOffset(const JpegDecoder* instance, int32_t c);
int16_t* JpegCoefficientGroup(JpegDecoder* instance, int32_t group, int32_t mcuRow, int32_t mcuColumn);
// MCU row `row` of the coefficient buffer, laid out as the sequential work buffer holds a row.
const int16_t* JpegCoefficientRow(JpegDecoder* instance, int32_t row);
// The words of acWritten each component takes: room for the blocks of every MCU.
int64_t JpegBlockBitWords(const JpegDecoder* instance);

// An interleaved scan into the whole-image coefficient buffer: MCU by MCU, restart() before each
// (a status), then decode(c, block) for each block of every component c that `named` marks, in
// frame order; the first status other than JpegOk ends the walk. Restart intervals count MCUs.
template <typename Restart, typename Decode> int32_t
JpegDecodeInterleavedGroups(JpegDecoder* instance, const bool (&named)[4], Restart restart, Decode decode) {
    const int32_t group = JpegBlocksPerMcu(instance);
    for (int32_t i = 0; i < instance->mcuRows; ++i) {
        for (int32_t k = 0; k < instance->mcusPerRow; ++k) {
            int32_t status = restart();
            if (status != JpegOk) return status;
            int16_t* block = JpegCoefficientGroup(instance, group, i, k);
            for (int32_t c = 0; c < instance->componentCount; ++c) {
                const int32_t blocks = instance->components[c]->h * instance->components[c]->v;
                for (int32_t b = 0; named[c] && b < blocks; ++b) {
                    status = decode(c, block + b * 64);
                    if (status != JpegOk) return status;
                }
                block += blocks * 64;
            }
            --instance->restartCountdown;
        }
    }
    return JpegOk;
}
// After the header pass: whether the image fits the caller's frame of width x
// height in the given layout (JpegErrFrameSize when it does not).
int32_t JpegCheckOutputSize(const JpegDecoder* instance, int32_t width, int32_t height, int32_t layout);

// Marker stream.
// Marker codes (the byte after 0xFF).
enum JpegMarkerCode : int32_t {
    kSof0 = 0xC0,
    kSof1 = 0xC1,
    kSof2 = 0xC2,
    kSof3 = 0xC3,
    kDht = 0xC4,
    kSof5 = 0xC5,
    kSof9 = 0xC9,
    kSof10 = 0xCA,
    kSof15 = 0xCF,
    kJpg = 0xC8,
    kDac = 0xCC,
    kRst0 = 0xD0,
    kRst7 = 0xD7,
    kSoi = 0xD8,
    kEoi = 0xD9,
    kSos = 0xDA,
    kDqt = 0xDB,
    kDnl = 0xDC,
    kDri = 0xDD,
    kDhp = 0xDE,
    kExp = 0xDF,
    kApp0 = 0xE0,
    kApp14 = 0xEE,
    kCom = 0xFE,
};

int32_t JpegFindMarker(JpegDecoder* instance);
// What the segments were read up to: the end of the image (EOI) or a scan header, parsed.
enum JpegMet : int32_t {
    JpegMetEnd = 0,
    JpegMetScan = 1,
};
// The scan pass: the segments from the reader's place (the marker the last scan ended at, if
// any) up to the next scan header or the end of the image (*met, which may be null).
int32_t JpegReadToNextScan(JpegDecoder* instance, int32_t* met);
// The frame header's width and height, read by walking the segments up to it and parsing
// nothing else (the frame call's header pass checks the rest).
int32_t JpegFindFrameSize(JpegDecoder* instance, int32_t* x, int32_t* y);
// The header pass: the segments up to the first scan header (the reader left on it) and the frame
// geometry they give.
int32_t JpegReadHeaders(JpegDecoder* instance, int32_t* x, int32_t* y, int32_t* nf, int32_t* colorSpace,
                        int32_t* sampling, int32_t* precision);
// The decoding pass after the header pass: every scan, and the picture.
int32_t JpegDecodeImage(JpegDecoder* instance);

// Restart processing between restart intervals, shared by every process.
int32_t JpegRestart(JpegDecoder* instance);

// Sequential process: a scan's start (the bit reader reset), the scan of an image in one scan
// on this thread, and its MCU-row steps.
int32_t JpegBeginSequential(JpegDecoder* instance);
int32_t JpegDecodeSequentialRows(JpegDecoder* instance);
int32_t JpegDecodeMcuRow(int16_t* workBuffer, JpegDecoder* instance);
// The scan's components as the MCU decoder takes them (frame-header order, the instance's DC
// predictors); returns the blocks of an MCU.
int32_t JpegScanMcuComponents(JpegDecoder* instance, SequentialMcuComponent* components);
// The next `count` MCUs of a scan without restart intervals, decoded into the work buffer's first
// ones (at most a row's) and dropped: a group that starts between two rows gets to its first row.
int32_t JpegDecodeMcus(int16_t* workBuffer, int64_t count, JpegDecoder* instance);
int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, JpegDecoder* instance);
// Whether the subsampled components of the next band are reconstructed ahead of a band's output
// (when one of them is interpolated vertically, as 4:2:0 chroma is), which the frame's buffers say.
bool JpegChromaAhead(const JpegDecoder* instance);
// Before a scan's buffers are made: whether the image's components and colour space can make a
// picture in the requested layout (JpegErrUnsupported when they cannot: the band loops never look
// at what the output stage returns, so such an image is refused rather than reported decoded),
// and the scratch bytes the output stage needs for the frame's bands (bandScratchBytes).
int32_t JpegPreparePicture(JpegDecoder* instance);
// Reconstructs and outputs every band of the image, sequential or progressive: rowCoefficients
// gives MCU row `row`'s blocks in MCU order (the sequential path decodes it into the work
// buffer, the progressive one points into its coefficient buffer), asked for each row once, in
// order. Subsampled components are reconstructed a row ahead for the band seams when one of
// them is interpolated vertically. Returns the first failing step's status, having gone through
// every row.
int32_t JpegReconstructBands(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                             JpegDecoder* instance);
// The same for the bands first .. end - 1 only: rows are asked for from first - 1 on when the
// subsampled components are reconstructed ahead (the band above's last low-resolution rows for the
// seam), and up to end where there is one. What the bands write does not depend on where the
// range starts as long as the rows asked for are the same.
int32_t JpegReconstructBandRange(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                                 int32_t first, int32_t end, JpegDecoder* instance);
// A sequential scan with restart intervals decoded in groups of MCU rows on several threads, each
// group from the start of its restart interval. JpegOk when every band was output so; anything
// else leaves the instance as it was, for the scan to be decoded another way, whose output
// overwrites the bands (the stream does not hold exactly the expected RSTn markers, a segment did
// not decode cleanly, the intervals do not fall on MCU rows, or buffers were short).
int32_t JpegDecodeSegmentsInParallel(JpegDecoder* instance);
// A sequential scan without restart intervals on three threads or more, its entropy-coded data
// decoded in pieces side by side to find where each MCU row starts, then in groups of rows as
// restart segments are. JpegOk when every band was output so; anything else leaves the instance as
// it was, for the scan to be decoded another way.
int32_t JpegDecodeSyncedSegments(JpegDecoder* instance);
// Any sequential scan on several threads: this thread decodes the MCU rows in order into a ring
// of coefficient rows while the pool's threads reconstruct and output groups of them. JpegOk when
// the scan was decoded so (every row, whatever its data, as one thread decodes it); anything else
// leaves the instance as it was (no worker or memory could be had).
int32_t JpegDecodeRowsPipelined(JpegDecoder* instance);
// A gathered picture's bands (JpegReconstructBands) made on several threads, groups of rows side
// by side, each with its own band buffers: the bytes and the status one thread makes. *ran is false
// when it did not run (one thread, or no memory for the groups' buffers): nothing was written then.
int32_t JpegReconstructBandsInParallel(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                                       JpegDecoder* instance, bool* ran);
// Frees the records and the ring the parallel paths kept (at the instance's destruction).
void JpegFreeGroupRecords(JpegDecoder* instance);

// Lossless process: the scan, the differences of one row (restarted is set when
// a restart interval began with the row), and the row's reconstruction and
// output, as the first row of an interval or from the row above.
int32_t JpegDecodeLossless(JpegDecoder* instance);
int32_t JpegDecodeLosslessRow(int16_t* differences, int32_t* restarted, JpegDecoder* instance);
int32_t JpegOutputLosslessRow(int16_t* differences, int32_t row, int32_t firstOfInterval,
                              JpegDecoder* instance);
// Progressive process: one scan step, run for every scan header of the image; the frame loop
// makes the picture from what the scans gathered once they end.
inline constexpr int32_t kJpegMaxScans = 1000;
int32_t JpegDecodeProgressive(JpegDecoder* instance);
// One scan of a sequential image in several scans (one component a scan, or some of them
// interleaved), into the coefficient buffer, as a progressive image's.
int32_t JpegDecodeSequentialScan(JpegDecoder* instance);
// The walks of a scan gathered in the coefficient buffer (Huffman coding), shared by the
// progressive process and a sequential image in several scans: the scan's start (its bit-reader
// state reset; the scan counted), a scan of one component (its blocks in raster order) and an
// interleaved one (MCU by MCU), each block decoded by the kind of scan its header gives.
int32_t JpegBeginGatheredScan(JpegDecoder* instance, BitReaderState** state);
int32_t JpegDecodeGatheredComponent(JpegDecoder* instance, int32_t c, BitReaderState* state);
int32_t JpegDecodeGatheredInterleaved(JpegDecoder* instance, BitReaderState* state);

// Arithmetic coding: the frame's conditioning reset to its defaults (L = 0, U = 1, Kx = 5), a DAC
// segment, and one scan of a sequential or progressive frame (the sequential image in one scan
// band by band, as JpegDecodeSequential does; the others into the coefficient buffer).
void JpegResetArithmeticConditioning(JpegDecoder* instance);
int32_t JpegParseArithmeticConditioning(JpegDecoder* instance, int32_t length);
int32_t JpegDecodeArithmeticScan(JpegDecoder* instance);

// Output stage. JpegUpsampleBand brings every subsampled component to full resolution (triangle
// filters for ratios 2x1, 2x2 and 1x2, repetition for the other whole-number ratios); it
// interpolates the last rows of a vertically interpolated band against the next band's first
// low-resolution row when the component holds it in nextLineBuffer, and repeats the band's own
// last row otherwise. JpegCheckPicture refuses, before any buffer
// is obtained, images whose components and colour space cannot make a picture in the requested layout
// (JpegErrUnsupported).
int32_t JpegCheckPicture(const JpegDecoder* instance);
int32_t JpegUpsampleBand(int32_t row, JpegDecoder* instance);
int32_t JpegConvertBand(int32_t row, JpegDecoder* instance);
int32_t JpegCopyPlanarBand(int32_t row, JpegDecoder* instance);
// Band `row` in a video layout, once JpegUpsampleBand has run: YCbCr goes to YUY2 and NV12 from
// its planes and line buffers, chroma resampled only where the sampling differs; every other
// colour space, and B, G, R, 255, from the band's B, G, R pixels.
int32_t JpegVideoBand(int32_t row, JpegDecoder* instance);
// The scratch bytes JpegVideoBand needs for a band of the frame.
int64_t JpegVideoBandScratch(const JpegDecoder* instance);
