// Records and storage: allocation, the instance, its table slots and the frame's working buffers.
#pragma once

#include "decoder/jpeg_records.h"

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

// The frame's arithmetic conditioning reset to its defaults (L = 0, U = 1, Kx = 5).
void JpegResetArithmeticConditioning(JpegDecoder* instance);
// The parser's byte reader and marker put where the frame's band context's cursor left the
// entropy-coded data.
void JpegBandToParser(JpegDecoder* frame);
// Component c's band buffers in the frame's band context freed (its frame header read again).
void JpegFreeFrameBandBuffers(JpegDecoder* instance, int32_t c);
// A band context's own buffers for the frame's bands (a block-based process's), cleared and of the
// sizes the frame's are: the work buffer (none for a gathered picture), the component buffers and
// the band scratch. What was made before memory ran short is left for JpegFreeBandBuffers.
int32_t JpegAllocateBandBuffers(const JpegDecoder* frame, JpegBandContext* band);
void JpegFreeBandBuffers(JpegBandContext* band);
