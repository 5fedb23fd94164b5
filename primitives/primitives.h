// Public surface of the imaging primitives: status values, the records the
// decoder owns and hands to the primitives, and every entry point.
#pragma once

#include <atomic>
#include <cstdint>

// Status values shared by every primitive: 0 is success, failures are negative.
enum PrimitiveStatus : int32_t {
    StatusOk = 0,
    StatusBadRange = -5,
    StatusBadSize = -6,
    StatusNullPointer = -8,
    StatusBadStep = -14,
    StatusBadShift = -32,
    StatusEndOfData = -62,
    StatusBadCode = -63,
    StatusBadTable = -64,
    // Informational results of processor selection and the cache query.
    StatusCpuNotIntel = 20,
    StatusBadSelectionCode = 21,
    StatusCpuUnsupported = 36,
    StatusCacheUnknown = 37,
};

// Decode table built from one Huffman table (BITS + HUFFVAL). The five arrays
// are the whole record; the entropy decoders read them directly.
struct HuffmanDecodeTable {
    uint16_t huffval[256]; // symbols in code order, widened
    uint32_t lookup[256];  // next 8 bits -> (length << 16) | symbol, 0 when no short code
    uint16_t mincode[18];  // first code of each length, indexed by length
    int16_t maxcode[18];   // last code of each length, -1 when the length has none
    uint16_t valptr[18];   // index in huffval of the first symbol of each length
};
static_assert(sizeof(HuffmanDecodeTable) == 1644, "decode table layout");

// The bits a Huffman-coded scan's reader has taken in and not yet used.
struct BitReaderState {
    uint64_t accumulator; // latest byte in the lowest 8 bits
    int32_t bitCount;     // pending bits at the bottom of the accumulator
    int32_t eobRun;       // remaining end-of-band run (progressive AC scans)
    int32_t reserved[2];
};
static_assert(sizeof(BitReaderState) == 24, "bit reader layout");

// Quantiser values in natural row-major order; entry n multiplies coefficient n.
struct DequantTable {
    int16_t values[64];
};

// Plane size as the 2-D primitives take it.
struct PlaneSize {
    int32_t width;
    int32_t height;
};

// Table builders.
int32_t DecodeTableSize(int32_t* size);
int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec);
int32_t BitReaderStateSize(int32_t* size);
int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table);
// The code lookup of a decode table for DecodeMcusSequential: the next 10 bits give a short code
// and its magnitude bits at once (for AC tables, up to two of them). The table is
// CodeLookupTableSize bytes (kCodeLookupTableWords uint32_t words), 8-byte aligned.
inline constexpr int32_t kCodeLookupTableWords = 3 << 10;
int32_t CodeLookupTableSize(int32_t* size);
int32_t CodeLookupTableBuild(const HuffmanDecodeTable* spec, uint32_t* table);

// The registers of the arithmetic decoder of one scan.
struct ArithmeticDecoderState {
    uint32_t c;    // code register: Cx in bits 31..16, the byte taken in last below it
    uint32_t a;    // probability interval; 0x10000 after initialisation
    int32_t ct;    // shifts before the next byte is taken in
    int32_t zeros; // zero bytes taken in at a marker or past the end of the data
};
static_assert(sizeof(ArithmeticDecoderState) == 16, "arithmetic decoder layout");

// Where the reading of one scan's entropy-coded data stands: the whole compressed image (data,
// size), the byte position in it, the pending marker (0: none met; else the marker's second byte,
// which stops all fetching until the caller clears it), and the decoder's own state: the bits taken
// in and not yet used (Huffman-coded scans) or the registers (arithmetic-coded ones). Every entropy
// call takes one and moves it on; a thread that decodes part of a scan has a cursor of its own.
struct EntropyCursor {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
    int32_t marker;
    BitReaderState bits;
    ArithmeticDecoderState arithmetic;
};

// Sequential Huffman decoding. Every entropy call takes the scan's cursor (EntropyCursor, below)
// and moves it on.
//
// The reader's state after every block of these calls, decoded or failed, is canonical: a
// function of the next unconsumed bit of the entropy-coded data alone, never of how far a fetch
// ran ahead. Counting the data bytes as the fetch takes them (0xFF 0x00 is the data byte 0xFF,
// fill bytes 0xFF before it or before a marker belong to it), the pending bits are the unused
// ones of the data byte that holds the next bit (0 to 7; none when the bit starts a byte), then
// whole data bytes fetched while fewer than 25 bits are pending: 25 to 32 bits pending where the
// data has them. The fetch stops at the end of the data and at a marker, which it records in the
// marker slot with pos just past it; a lone 0xFF (or fill bytes) at the very end is taken in as
// the end of the data. pos is the first byte not fetched, accumulator holds the pending bits
// right-aligned and nothing above them. When a marker was pending before the block, nothing is
// fetched and the state keeps the bits up to it as they were.
// What a block gives is a function of the bits alone as well, those from its first bit up to the
// end of the data or the marker (pending or met) that stops the fetch: StatusBadCode when no code
// of 16 bits or less matches, StatusEndOfData when the block needs a bit beyond them; the
// coefficients and predictor keep what was stored before the failure.
int32_t BitReaderStateReset(BitReaderState* state);
// One 8x8 block: coef receives 64 quantised coefficients in natural order; dcPred is the
// component's DC predictor, read and updated.
int32_t DecodeBlockSequential(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred,
                              const HuffmanDecodeTable* dcSpec, const HuffmanDecodeTable* acSpec);

// One component's share of every MCU that DecodeMcusSequential decodes.
struct SequentialMcuComponent {
    const HuffmanDecodeTable* dcSpec;
    const HuffmanDecodeTable* acSpec;
    int16_t* dcPred; // read and updated
    int32_t blocks;  // its blocks in each MCU (H x V)
    // Built by CodeLookupTableBuild from dcSpec and acSpec, or null (both are taken, or neither when
    // a component lacks one); they only save time, the result is the same.
    const uint32_t* dcLookup;
    const uint32_t* acLookup;
};
// mcuCount MCUs of a sequential scan, each the blocks of components[0], then components[1], ...,
// into consecutive 64-coefficient blocks at coef: exactly what DecodeBlockSequential called block
// by block gives, the (canonical) state, position and marker slot included, stopping at the first block that
// fails (its status is returned; *blocksDone counts the blocks before it, or all of them). A
// component whose table or predictor is null fails its first block as the block call does.
// blockEnds, one byte per block (or null: every block is cleared whole), is the zig-zag index up
// to which each block may hold non-zero coefficients: on entry for the block's present content,
// so that only that part is cleared; on return, for every block written (the failed one
// included), the index of its last non-zero coefficient (0: at most the DC one).
int32_t DecodeMcusSequential(EntropyCursor* cursor, int16_t* coef, uint8_t* blockEnds, int32_t mcuCount,
                             const SequentialMcuComponent* components, int32_t componentCount,
                             int32_t* blocksDone);

// Progressive Huffman decoding of one block where it stands in the decoder's coefficient buffer;
// nothing outside the scan's positions is cleared. al is the successive-approximation bit
// position (0..13), ss..se the spectral band (1..63) of an AC scan. The AC decoders keep the
// remaining end-of-band run in the state.
//
// The first scans (DecodeDcFirst, DecodeAcFirst, and DecodeDcMcus and DecodeAcBlocks with refine
// 0) follow the sequential decoders' contract above: the reader's state after every block,
// decoded or failed, is the canonical state of the next unconsumed bit, and what a block gives
// (coefficients, predictor, end-of-band run, status) is a function of the bits alone, a lone 0xFF
// or fill bytes at the very end being where the data ends. A block of an end-of-band run reads
// nothing and leaves the state as it was but for the run, one shorter. The refinement scans keep
// their own rule of when to fetch: up to 64 pending bits (AC) or 32 (DC), a pending marker failing
// a block that needs more with StatusBadCode, and a lone 0xFF at the very end failing the block
// whose fetch meets it (StatusEndOfData).
int32_t DecodeDcFirst(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, int32_t al,
                      const HuffmanDecodeTable* dcSpec);
int32_t DecodeDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al);
// One block of an interleaved DC scan's MCU for DecodeDcMcus: its place among the MCU's blocks,
// and, for a first scan, its component's table and predictor.
struct ProgressiveDcBlock {
    int32_t offset;
    const HuffmanDecodeTable* dcSpec;
    int16_t* dcPred; // read and updated
};
// DecodeDcFirst (refine 0) or DecodeDcRefine (refine 1) of mcuCount MCUs in one call: MCU m's blocks
// are the groupBlocks consecutive 64-coefficient blocks at groups + 64 * groupBlocks * m, of which
// pattern[0], pattern[1], ... are decoded in that order. The same coefficients, predictors, state
// (in a first scan the canonical one) and statuses as block by block; it stops at the first block
// that fails (its status returned).
// *blocksDone: the blocks it finished.
int32_t DecodeDcMcus(EntropyCursor* cursor, int16_t* groups, int32_t groupBlocks, int32_t mcuCount,
                     const ProgressiveDcBlock* pattern, int32_t patternCount, int32_t al, int32_t refine,
                     int32_t* blocksDone);
int32_t DecodeAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                      const HuffmanDecodeTable* acSpec);
int32_t DecodeAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                       const HuffmanDecodeTable* acSpec);
// DecodeAcFirst (refine 0) or DecodeAcRefine (refine 1) of blocks[0], blocks[1], ... in one call,
// for the loops that decode a row of a component's blocks: the same coefficients, state (in a
// first scan the canonical one) and statuses as calling it block by block, with one set of checks
// and one window for all. It stops
// at the first block that fails (its status returned), and, in a first scan, after a block that
// starts an end-of-band run or before any block while one is pending, so that the caller can pass
// over the run's blocks together. *done: the blocks it finished.
int32_t DecodeAcBlocks(EntropyCursor* cursor, int16_t* const* blocks, int32_t count, int32_t ss, int32_t se,
                       int32_t al, int32_t refine, const HuffmanDecodeTable* acSpec, int32_t* done);

// Arithmetic decoding: the QM decoder of T.81 Annex D with the sequential and progressive models
// of F.2.4 and G.1.3. The cursor as for the Huffman decoders; past the end of the data, and
// once a marker is met, the decoder takes in zero bytes, as the coding process wants at the end
// of every interval, and a block that would need more than kArithmeticZeroBytes of them fails
// (StatusEndOfData), so that a cut frame is concealed as a Huffman one is.
inline constexpr int32_t kArithmeticZeroBytes = 16;
// Statistics areas, one byte a bin (index into the probability estimation table in bits 0..6,
// the sense of the more probable symbol in bit 7; zero is the initial state). The caller owns
// them and clears them at the start of every scan and restart interval.
inline constexpr int32_t kArithmeticDcBins = 64;
inline constexpr int32_t kArithmeticAcBins = 256;
// What one component's blocks decode with.
struct ArithmeticComponent {
    uint8_t* dcBins;    // the DC statistics of its DC table (kArithmeticDcBins)
    uint8_t* acBins;    // the AC statistics of its AC table (kArithmeticAcBins)
    int16_t* dcPred;    // read and updated
    int32_t* dcContext; // the class of its last DC difference (0, 4, 8, 12 or 16), read and updated
    int32_t lower;      // DC conditioning bounds L and U, 0 <= L <= U <= 15
    int32_t upper;
    int32_t kx; // AC conditioning Kx, 1..63
};
// INITDEC: the registers at the start of a scan or restart interval (two bytes taken in). The
// block calls refuse registers that no decoder leaves (StatusBadRange), a state never started too.
int32_t ArithmeticDecoderStart(EntropyCursor* cursor);
// One 8x8 block of a sequential scan: coef receives 64 coefficients in natural order.
int32_t DecodeBlockArithmetic(EntropyCursor* cursor, int16_t* coef, const ArithmeticComponent* component);
// Progressive scans, on a block where it stands in the coefficient buffer (as the Huffman ones).
int32_t DecodeArithmeticDcFirst(EntropyCursor* cursor, int16_t* coef, int32_t al,
                                const ArithmeticComponent* component);
int32_t DecodeArithmeticDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al);
int32_t DecodeArithmeticAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                const ArithmeticComponent* component);
int32_t DecodeArithmeticAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                 const ArithmeticComponent* component);
// The next `count` blocks of an AC scan, as far as each of them decodes an end of block at its
// first decision (the one at the band's start ss) without renormalising: they receive nothing and
// change only the interval register, which DecodeArithmeticAcFirst, or DecodeArithmeticAcRefine
// on blocks whose band holds no coefficient yet, would leave exactly so one call at a time. Such
// runs are what a scan without data (or the end of one, decoded from zero bytes) is made of, and
// passing over them together bounds its work by the bytes instead of by its blocks. *done: how
// many (0 when the next block needs decoding, and past the allowance of zero bytes).
int32_t SkipArithmeticEndsOfBlock(int32_t ss, const ArithmeticComponent* component,
                                  ArithmeticDecoderState* state, int32_t count, int32_t* done);

// Dequantisation, exact fixed-point inverse DCT and level shift of one block into 8 rows of 8
// samples at dst, dst + dstStride, ...
int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
// DequantIdct8x8 over `count` blocks in one call, for the loops that transform a row of blocks,
// in order: block i's coefficients at coefs + i * coefStep, its samples at dst + i * dstStep, and
// the zig-zag index after which its coefficients are all zero (as the sequential decoder reports
// each block's last written one) at ends[i * endStep], which spares the loads and tests that
// those zeros make needless (ends null: not known). The same samples as block by block; the
// checks are made once, an end outside 0..63 before any block is transformed (StatusBadRange).
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
// Reduced inverse transforms for decoding at 1/2, 1/4 and 1/8 of the size: DequantIdct8x8Blocks'
// arguments and checks, each block giving 4 x 4, 2 x 2 or 1 sample(s) at dst + i * dstStep (rows
// dstStride apart, written in order) from its top-left 4 x 4, 2 x 2 or DC coefficient(s) alone.
// ends are checked as there and otherwise not needed: nothing past those coefficients is read.
// In exact fixed point, with d the dequantised coefficient (the low 16 bits of coefficient x
// quantiser, as in the 8 x 8 transform) and clamp(v) = min(max(v + 128, 0), 255):
// - 4x4: the 4-point inverse DCT both ways, K[x][u] = round(8192 C(u) / 2 cos((2x + 1) u pi / 8)),
//   C(0) = 1 / sqrt(2), C(u > 0) = 1 (K = 2896; 3784, 1567; 2896; 1567, 3784 with their signs);
//   rows r[v][x] = sat16((sum_u K[x][u] d[v][u] + 1024) >> 11), samples
//   clamp((sum_v K[y][v] r[v][x] + 16384) >> 15), sums in 32 bits (they cannot overflow);
// - 2x2: the 2-point transform, which is exact in integers: sample (y, x) =
//   clamp((d00 + sx d01 + sy d10 + sx sy d11 + 4) >> 3), sx = 1 for x = 0 and -1 for x = 1, sy
//   likewise;
// - 1x1: the DC alone, clamp((d00 + 4) >> 3).
// Each is the mean of the 8 x 8 block's samples over the 2 x 2, 4 x 4 or 8 x 8 pixels a reduced
// sample stands for, up to the higher frequencies left out and the rounding.
int32_t DequantIdct4x4Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
int32_t DequantIdct2x2Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
int32_t DequantIdct1x1Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);

// Triangular-filter upsampling. The source rows need one readable sample beyond each end and,
// for 2x2, a readable row above and below; the output size alone fixes the geometry.
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
// Doubles the height only: each output row weighs its near source row 3/4 and the row above (even
// rows, rounding term 1) or below (odd rows, rounding term 2) 1/4. Reads the rows above the first and
// below the last source row it uses, and no sample beyond either end of a row.
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size);

// Interleaving into 3-byte pixels. planes holds three pointers sharing srcStride.
// [Y, Cb, Cr] -> B, G, R (JFIF transform, fixed point).
int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size);
// [P0, P1, P2] -> P0, P1, P2, values unchanged.
int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size);
// The band output of subsampled YCbCr in one pass: Upsample2x1 (or Upsample2x2) of the Cb and Cr
// rows at chroma[0] and chroma[1] (stride chromaStride, margins as the upsamplers read them),
// then ConvertYCbCrToBgr of width x height pixels with the luma plane, the same bytes as those
// calls make, without the full-resolution chroma planes. dstStride may be negative (rows upward
// from dst, as a bottom-up frame is written top row first); |dstStride| must hold a row.
int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
// In place on packed pixels: every byte v of a row of 3-byte pixels becomes v * K / 255 rounded to
// nearest, K the pixel's byte of the key plane; with invert, (255 - v) * K / 255.
int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert);

// Video layouts. JPEG's full-range samples become BT.601's limited range: luma
// (219 v + 16 * 255 + 127) / 255 (16..235), chroma (224 v + 31 * 128 + 127) / 255 (16..240, 128
// stays 128). Strides are positive unless a function says otherwise.
// Luma rows mapped to video range.
int32_t MapLumaToVideoRange(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            PlaneSize size);
// NV12's chroma rows: size.width Cb, Cr pairs from chroma[0] and chroma[1] (sharing srcStride), each
// sample mapped to video range.
int32_t InterleaveChromaToVideoRange(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                     int32_t dstStride, PlaneSize size);
// YUY2 rows (Y0 Cb Y1 Cr per pixel pair, all mapped to video range) of size.width pixels from the luma
// rows and chroma rows of one sample per pixel pair; an odd width's last pair repeats its one pixel
// (no luma beyond the width is read), so a row is 4 * ceil(width / 2) bytes.
int32_t ConvertYCbCrToYuy2(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                           int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
// The same three layouts under another range or matrix, colour a sum of VideoColour flags (0 gives
// the bytes of the three above). JPEG's samples are BT.601's full range; with VideoColourBt709
// they are converted to BT.709's matrix first (Kr, Kb 0.2126, 0.0722 in place of 0.299, 0.114),
// in 14-bit weights, with b = Cb - 128 and r = Cr - 128 and every result clamped to 0..255:
//   Y' = Y + ((-1936 b - 3485 r + 8192) >> 14)
//   Cb' = 128 + ((16689 b + 1878 r + 8192) >> 14), Cr' = 128 + ((1230 b + 16799 r + 8192) >> 14)
// (a grey stays grey). Then each sample goes to the limited range as above, or, with
// VideoColourFull, stays as it is. Chroma converts at the layout's chroma resolution; luma takes
// the full-resolution chroma at its own pixel, from planes[1] and planes[2] (sharing the luma's
// stride, read with VideoColourBt709 only). Other bits of colour: StatusBadRange.
enum VideoColour : int32_t {
    VideoColourFull = 1,
    VideoColourBt709 = 2,
};
// Luma rows of planes[0] (in place allowed).
int32_t MapLumaToVideo(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                       PlaneSize size, int32_t colour);
// NV12's chroma rows, as InterleaveChromaToVideoRange.
int32_t InterleaveChromaToVideo(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour);
// YUY2 rows, as ConvertYCbCrToYuy2, the luma from planes[0].
int32_t ConvertYCbCrToYuy2Video(const uint8_t* const* planes, int32_t planeStride,
                                const uint8_t* const* chroma, int32_t chromaStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour);
// Chroma reduced by averaging (halves round up) to dstSize: pairs across (2x1), pairs down (1x2), or
// 2 x 2 squares; the source holds the whole pairs.
int32_t Downsample2x1(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
int32_t Downsample1x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
int32_t Downsample2x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
// Packed B, G, R -> full-range Y, Cb, Cr planes sharing dstStride (JFIF's forward transform with
// 15-bit weights: Y = (9798 R + 19235 G + 3736 B + 16384) >> 15, Cb = (-5529 R - 10855 G + 16384 B +
// (128 << 15) + 16383) >> 15, Cr = (16384 R - 13720 G - 2664 B + (128 << 15) + 16383) >> 15).
int32_t ConvertBgrToYCbCr(const uint8_t* src, int32_t srcStride, uint8_t* const* planes, int32_t dstStride,
                          PlaneSize size);
// 3-byte pixels to 4-byte B, G, R, 255. dstStride may be negative (rows upward from dst).
int32_t ExpandBgrToBgrx(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                        PlaneSize size);

// Lossless decoding. Samples, predictions and differences are 16-bit words; every sum is kept
// modulo 2^16. One difference from the entropy-coded data (stream arguments as above):
int32_t DecodeDiffLossless(EntropyCursor* cursor, int16_t* diff, const HuffmanDecodeTable* spec);
// The first row of a scan or restart interval: 2^(P - Pt - 1), then predictor 1.
int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform);
// A later row from the row above, with predictor 1..7.
int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor);
// Undoes the point transform in place (a shift of 16 or more clears the row).
int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count);
// Rows of unsigned 16-bit samples to bytes, values above 255 written as 255; strides in bytes.
int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size);

// ---------------------------------------------------------------------------
// Processor selection and dispatch.

// What the registry's processor description says about the processor.
enum ProcessorClass : int32_t {
    ProcessorOther = 0,
    ProcessorIntel = 1,
    ProcessorAmdFamily15X86 = 2,   // AMD, "x86 Family 15" identifier
    ProcessorAmdFamily15Amd64 = 3, // AMD, "AMD64 Family 15" identifier
};

// Feature flags that selection looks at, probed once per process.
struct ProcessorFeatures {
    bool sse3;
    bool ssse3;
    bool movbe;
    bool sse41;
    bool avx;
    bool osAvx;        // the operating system saves XMM and YMM state (XGETBV bits 1 and 2)
    bool genuineIntel; // CPUID leaf 0 vendor is "GenuineIntel"
    uint32_t maxBasicLeaf;
};

// Which implementation every primitive call runs, 0..5. Written only by
// selection; read (relaxed) by every routed call.
extern std::atomic<int32_t> DispatchLevel;
inline constexpr int32_t kDispatchLevelCount = 6;

// The levels by what their implementations may execute beyond x86-64's baseline. Level 0 is what
// processors without SSE3 get, so its implementations (shared with level 1) use SSE2 only.
enum DispatchLevelId : int32_t {
    DispatchSse2 = 0,
    DispatchSse3 = 1, // runs the level-0 implementations
    DispatchSsse3 = 2,
    DispatchSsse3Movbe = 3, // runs the level-2 implementations
    DispatchSse41 = 4,
    DispatchAvx = 5, // 128-bit VEX encoding; no AVX2
};
static_assert(DispatchAvx + 1 == kDispatchLevelCount, "one name per level");

// Short name of a level ("sse2", "sse3", "ssse3", "ssse3movbe", "sse41", "avx"); "?" outside 0..5.
const char* DispatchLevelName(int32_t level);

ProcessorClass ReadProcessorClass();
int32_t SelectProcessorDispatch(ProcessorClass processorClass);
int32_t AutoSelectDispatchLevel();
int32_t SetDispatchLevel(int32_t code);
ProcessorFeatures ProbeProcessorFeatures();
int32_t QueryLargestCacheSize(int64_t* size);
// Whether this processor can execute the implementations of a level (tests and benchmarks
// force levels and skip the ones it cannot run).
bool DispatchLevelSupported(int32_t level);
// For tests, fuzzers and benchmarks: makes every primitive call run the implementations of
// `level` (level 0 included, which no selection code yields), until the next selection or force.
// Returns false, changing nothing, for a level outside 0..5 or one this processor cannot run.
// Creating a decoder instance selects again, so force after creating it.
bool ForceDispatchLevel(int32_t level);

// Memory primitives for buffer set-up.
int32_t ZeroBytes(void* dst, int32_t len);
int32_t CopyBytes(const void* src, void* dst, int32_t len);
