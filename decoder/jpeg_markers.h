// The marker stream, a parser only: the byte reader, the segments up to a scan header or the end
// of the image, the frame geometry, and the restart step every process takes.
#pragma once

#include "decoder/jpeg_records.h"

// Byte reader. Reads past the end leave the destination and position as they were.
int32_t ReadByte(JpegByteReader* reader, int32_t* value);
int32_t ReadWord(JpegByteReader* reader, int32_t* value);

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

// The next marker from the reader's place on, fill bytes and stuffed zero bytes passed over: its
// code in instance->marker, the reader just past it.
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

// A DAC segment: the arithmetic conditioning of the frame's table slots.
int32_t JpegParseArithmeticConditioning(JpegDecoder* instance, int32_t length);

// Restart processing between restart intervals, shared by every process: the band context's bit
// state, DC predictors and countdown reset, the RSTn passed over.
int32_t JpegRestartBand(const JpegDecoder* frame, JpegBandContext* band);
