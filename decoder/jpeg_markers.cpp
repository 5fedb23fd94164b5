// The marker stream, a parser only: the byte reader, marker search, the segments of the header
// pass and between scans, the segment parsers (DAC included), the frame geometry and the restart
// step. It reports a scan header or the end of the image; the frame loop decodes the scans.
#include <algorithm>
#include <cstring>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"

namespace {

// Moves the reader by delta bytes. A position past the end is held at the end,
// where the next marker search reports the end of the data.
void Advance(JpegByteReader* reader, int64_t delta) {
    int64_t pos = static_cast<int64_t>(reader->pos) + delta;
    if (pos < 0) pos = 0;
    if (pos > reader->size) pos = reader->size;
    reader->pos = static_cast<int32_t>(pos);
}

// True when the bytes at the reader's position start with text (in bounds).
bool StartsWith(const JpegByteReader* reader, const char* text, int32_t count) {
    if (reader->pos < 0 || reader->size - reader->pos < count) return false;
    return std::memcmp(reader->data + reader->pos, text, static_cast<size_t>(count)) == 0;
}

// Reads the length field of a segment, which counts itself.
int32_t ReadSegmentLength(JpegDecoder* instance, int32_t* length) {
    JpegByteReader* reader = &instance->reader;
    if (static_cast<int64_t>(reader->pos) + 2 >= reader->size) return JpegErrEndOfData;
    *length = 0;
    ReadWord(reader, length);
    return JpegOk;
}

bool IsOtherFrameHeader(int32_t code) {
    return code >= kSof5 && code <= kSof15 && code != kJpg && code != kDac;
}

int32_t SkipSegment(JpegDecoder* instance, int32_t length) {
    Advance(&instance->reader, length - 2);
    return JpegOk;
}

// The class only picks how each component reaches full resolution; the geometry comes from the
// factors themselves. A component's ratio is the largest factor over its own, in each direction.
int32_t ClassifySampling(JpegDecoder* instance) {
    const int32_t nf = instance->componentCount;
    if (nf == 0 || nf == 2) return JpegOk;
    JpegComponent* const* c = instance->components;
    if (nf == 1) {
        // A one-component scan is never interleaved: its MCU is one block, whatever the factors.
        c[0]->h = c[0]->v = 1;
        instance->sampling = Sampling444;
        return JpegOk;
    }
    int32_t hmax = 1, vmax = 1;
    for (int32_t i = 0; i < nf; ++i) {
        hmax = c[i]->h > hmax ? c[i]->h : hmax;
        vmax = c[i]->v > vmax ? c[i]->v : vmax;
    }
    for (int32_t i = 0; i < nf; ++i) {
        // Factors run from 1 to 4; a ratio that is not a whole number has no upsampler.
        if (c[i]->h > 4 || c[i]->v > 4 || hmax % c[i]->h != 0 || vmax % c[i]->v != 0) {
            instance->sampling = SamplingUnsupported;
            return JpegOk;
        }
    }
    auto ratio = [&](int i, int h, int v) { return hmax / c[i]->h == h && vmax / c[i]->v == v; };
    const auto chroma = [&](int h, int v) { return ratio(1, h, v) && ratio(2, h, v); };
    const bool lumaFull = ratio(0, 1, 1) && (nf == 3 || ratio(3, 1, 1));
    if (lumaFull && chroma(1, 1))
        instance->sampling = Sampling444;
    else if (lumaFull && chroma(2, 1))
        instance->sampling = Sampling422;
    else if (lumaFull && chroma(2, 2))
        instance->sampling = Sampling420;
    else
        instance->sampling = SamplingOther;
    return JpegOk;
}

int32_t ParseFrameHeader(JpegDecoder* instance, int32_t code, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    const bool lossless = code == kSof3;

    ReadByte(reader, &instance->precision);
    if (!lossless && instance->precision != 8) return JpegErrUnsupported;
    if (lossless && (instance->precision < 2 || instance->precision > 16)) return JpegErrBadFrameHeader;

    ReadWord(reader, &instance->height);
    ReadWord(reader, &instance->width);
    ReadByte(reader, &instance->componentCount);
    const int32_t nf = instance->componentCount;
    // No height: a DNL segment after the first scan would give it, too late for a frame whose
    // size is negotiated before it is decoded.
    if (instance->height == 0) return JpegErrUnsupported;
    if (!lossless && nf > 4) return JpegErrBadFrameHeader;
    if (lossless && nf != 1) return JpegErrUnsupported;
    if (length - 2 != 6 + 3 * nf) return JpegErrBadLength;

    for (int32_t i = 0; i < nf; ++i) {
        JpegComponent*& slot = instance->components[i];
        JpegFreeComponent(slot);
        JpegFreeFrameBandBuffers(instance, i);
        instance->band.dcPredictors[i] = 0;
        slot = nullptr;
        void* block = AlignedAlloc(sizeof(JpegComponent));
        if (!block) return JpegErrNoMemory;
        std::memset(block, 0, sizeof(JpegComponent));
        JpegComponent* component = static_cast<JpegComponent*>(block);
        slot = component;
        int32_t factors = 0;
        ReadByte(reader, &component->id);
        ReadByte(reader, &factors);
        ReadByte(reader, &component->quantTable);
        component->h = factors >> 4;
        component->v = factors & 15;
        component->index = i;
        if (component->h == 0 || component->v == 0) return JpegErrBadFrameHeader;
        // Only four quantisation slots exist.
        if (component->quantTable > 3) return JpegErrBadFrameHeader;
    }

    const int32_t status = ClassifySampling(instance);
    if (status != JpegOk) return status;
    int32_t hmax = 1, vmax = 1;
    for (int32_t i = 0; i < nf; ++i) {
        hmax = std::max(hmax, instance->components[i]->h);
        vmax = std::max(vmax, instance->components[i]->v);
    }
    for (int32_t i = 0; i < nf; ++i) {
        JpegComponent* component = instance->components[i];
        component->hUpsample = hmax / component->h;
        component->vUpsample = vmax / component->v;
    }
    instance->process = code == kSof2 || code == kSof10 ? ProcessProgressive
                        : code == kSof3                 ? ProcessLossless
                                                        : ProcessSequential;
    instance->arithmetic = code == kSof9 || code == kSof10;
    return JpegOk;
}

void InferColorSpace(JpegDecoder* instance) {
    const int32_t nf = instance->componentCount;
    int32_t space = nf == 1 ? ColorGray : nf == 3 ? ColorYCbCr : ColorUnknown;
    JpegComponent* const* c = instance->components;
    // Without JFIF or Adobe to say otherwise, the component ids 'R', 'G', 'B' mark an RGB image.
    if (nf == 3 && !instance->jfifSeen && !instance->adobeSeen && c[0] && c[1] && c[2] && c[0]->id == 'R' &&
        c[1]->id == 'G' && c[2]->id == 'B')
        space = ColorRgb;
    if (instance->adobeSeen) {
        switch (instance->adobeTransform) {
        case 0: space = nf == 1 ? ColorGray : nf == 3 ? ColorRgb : nf == 4 ? ColorCmyk : ColorUnknown; break;
        case 1: space = ColorYCbCr; break;
        case 2: space = ColorYcck; break;
        default: space = ColorUnknown; break;
        }
    }
    instance->colorSpace = space;
}

int32_t ParseScanHeader(JpegDecoder* instance, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    if (instance->arithmetic && instance->conditioningStatus != JpegOk) return instance->conditioningStatus;
    instance->scanHeaderLength = length;
    int32_t ns = 0;
    ReadByte(reader, &ns);
    if (ns < 1 || ns > 4) return JpegErrBadScanHeader;
    if (instance->scanHeaderLength - 2 != 2 * ns + 4) return JpegErrBadLength;
    instance->scanComponentCount = 0;

    for (int32_t n = 0; n < ns; ++n) {
        int32_t selector = 0, tables = 0;
        ReadByte(reader, &selector);
        ReadByte(reader, &tables);
        int32_t found = -1;
        for (int32_t i = 0; i < instance->componentCount && i < 4; ++i) {
            if (instance->components[i] && instance->components[i]->id == selector) {
                found = i;
                break;
            }
        }
        if (found < 0) return JpegErrUnknownComponent;
        // Only four tables of each class exist.
        if ((tables >> 4) > 3 || (tables & 15) > 3) return JpegErrBadScanHeader;
        instance->scanComponent = found;
        instance->scanComponents[instance->scanComponentCount++] = found;
        instance->components[found]->dcTable = tables >> 4;
        instance->components[found]->acTable = tables & 15;
    }
    int32_t approximation = 0;
    ReadByte(reader, &instance->ss);
    ReadByte(reader, &instance->se);
    ReadByte(reader, &approximation);
    instance->ah = approximation >> 4;
    instance->al = approximation & 15;
    InferColorSpace(instance);
    instance->band.restartCountdown = instance->restartInterval;
    instance->band.restartSkip = 0;
    return JpegOk;
}

// A DHT segment defines tables for the current frame only.
int32_t ParseHuffmanTables(JpegDecoder* instance, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    int32_t remaining = length - 2;
    while (remaining > 16) {
        int32_t classAndId = 0;
        ReadByte(reader, &classAndId);
        uint8_t bits[16] = {};
        int32_t sum = 0;
        for (uint8_t& count : bits) {
            int32_t value = count;
            ReadByte(reader, &value);
            count = static_cast<uint8_t>(value);
            sum += value;
        }
        remaining -= 17;
        if (sum > 256 || sum > remaining) return JpegErrBadHuffmanTable;
        uint8_t huffval[256] = {};
        for (int32_t i = 0; i < sum; ++i) {
            int32_t value = 0;
            ReadByte(reader, &value);
            huffval[i] = static_cast<uint8_t>(value);
        }
        remaining -= sum;
        const int32_t th = classAndId & 15;
        if (th > 3) return JpegErrBadHuffmanTable;
        const int32_t slot = classAndId < 16 ? th : 4 + th;
        if (JpegAdoptKeptHuffmanTable(instance, slot, bits, huffval)) continue;
        JpegHuffmanTable* table = &instance->frameHuffmanTables[slot];
        // Want of memory stays JpegErrNoMemory: a failure of the frame, never damage to conceal.
        if (table->needsSpec) {
            const int32_t status = HuffmanTableAllocate(table);
            if (status != JpegOk) return status;
        }
        if (HuffmanTableSet(table, th, classAndId >> 4, bits, huffval) != JpegOk) return JpegErrPrimitive;
    }
    if (remaining != 0) return JpegErrBadLength;
    return JpegOk;
}

int32_t ParseQuantTables(JpegDecoder* instance, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    int32_t remaining = length - 2;
    if (remaining < 0) return JpegErrBadLength;
    while (remaining > 0) {
        int32_t precisionAndId = 0;
        ReadByte(reader, &precisionAndId);
        const int32_t pq = precisionAndId >> 4;
        const int32_t tq = precisionAndId & 15;
        if (tq > 3) return JpegErrBadQuantTable;
        uint16_t values[64] = {};
        for (uint16_t& entry : values) {
            int32_t value = 0;
            if (pq == 0)
                ReadByte(reader, &value);
            else
                ReadWord(reader, &value);
            entry = static_cast<uint16_t>(value);
        }
        int32_t status;
        if (pq == 0) {
            uint8_t bytes[64];
            for (int32_t n = 0; n < 64; ++n) bytes[n] = static_cast<uint8_t>(values[n]);
            status = QuantTableSet(&instance->quantTables[tq], precisionAndId, bytes);
        } else {
            status = QuantTableSetWide(&instance->quantTables[tq], values);
        }
        if (status != JpegOk) return status;
        remaining -= 65 + 64 * pq;
    }
    if (remaining != 0) return JpegErrBadLength;
    return JpegOk;
}

int32_t ParseRestartInterval(JpegDecoder* instance, int32_t length) {
    if (length != 4) return JpegErrBadLength;
    ReadWord(&instance->reader, &instance->restartInterval);
    instance->band.restartCountdown = instance->restartInterval;
    return JpegOk;
}

int32_t ParseApp0(JpegDecoder* instance, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    int32_t remaining = length - 2;
    if (remaining >= 14 && StartsWith(reader, "JFIF", 5)) {
        instance->jfifSeen = 1;
        Advance(reader, 14);
        remaining -= 14;
    }
    if (remaining >= 6 && StartsWith(reader, "JFXX", 5)) {
        Advance(reader, 6);
        remaining -= 6;
    }
    Advance(reader, remaining);
    return JpegOk;
}

int32_t ParseApp14(JpegDecoder* instance, int32_t length) {
    JpegByteReader* reader = &instance->reader;
    int32_t remaining = length - 2;
    if (remaining >= 12 && StartsWith(reader, "Adobe", 5)) {
        instance->adobeSeen = 1;
        Advance(reader, 11);
        ReadByte(reader, &instance->adobeTransform);
        remaining -= 12;
    }
    Advance(reader, remaining);
    return JpegOk;
}

int32_t ParseComment(JpegDecoder* instance, int32_t length) {
    if (length < 2) return JpegErrBadLength;
    Advance(&instance->reader, length - 2);
    return JpegOk;
}

} // namespace

int32_t ReadByte(JpegByteReader* reader, int32_t* value) {
    if (reader->pos < 0 || reader->pos >= reader->size) return JpegErrEndOfData;
    *value = reader->data[reader->pos++];
    return JpegOk;
}

int32_t ReadWord(JpegByteReader* reader, int32_t* value) {
    int32_t high = 0, low = 0;
    if (ReadByte(reader, &high) != JpegOk) return JpegErrEndOfData;
    if (ReadByte(reader, &low) != JpegOk) return JpegErrEndOfData;
    *value = (high << 8) | low;
    return JpegOk;
}

namespace {

// The next marker from the reader's place on into *marker (left as it was at the end of the data).
int32_t FindMarker(JpegByteReader* reader, int32_t* marker) {
    int32_t value = 0;
    for (;;) {
        do {
            if (ReadByte(reader, &value) != JpegOk) return JpegErrEndOfData;
        } while (value != 0xFF);
        do {
            if (ReadByte(reader, &value) != JpegOk) return JpegErrEndOfData;
        } while (value == 0xFF);
        if (value != 0x00) break;
    }
    *marker = value;
    return JpegOk;
}

} // namespace

int32_t JpegFindMarker(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    return FindMarker(&instance->reader, &instance->marker);
}

namespace {

// The segments from the reader's place (the marker already found, if any) up to the next scan
// header, which is parsed, or the end of the image; *met says which. The header pass stops at
// the first scan header, whose segment it leaves the reader on, and takes the frame header; the
// scan pass refuses a frame header, which belongs to another image.
int32_t ReadSegments(JpegDecoder* instance, bool headerPass, int32_t* met) {
    for (;;) {
        if (instance->marker == 0) {
            const int32_t status = JpegFindMarker(instance);
            if (status != JpegOk) return status;
        }
        const int32_t code = instance->marker;
        if (code == kEoi) {
            instance->marker = 0;
            *met = JpegMetEnd;
            return JpegOk;
        }
        if (code == kSoi || (code >= kRst0 && code <= kRst7)) {
            instance->marker = 0;
            continue;
        }

        // Every other marker starts a segment with a length. The marker search
        // left the reader just past the code.
        const int32_t markerStart = instance->reader.pos - 2;
        int32_t length = 0;
        int32_t status = ReadSegmentLength(instance, &length);
        if (status != JpegOk) return status;
        switch (code) {
        case kSof0:
        case kSof1:
        case kSof2:
        case kSof3:
        case kSof9:
        case kSof10:
            // The geometry and the buffers of this frame come from the header
            // pass. A frame header met while decoding belongs to another image
            // (one after an EOI that ended a header pass without a scan), and
            // taking it would decode its MCUs into buffers sized for this one.
            status = headerPass ? ParseFrameHeader(instance, code, length) : JpegErrBadFrameHeader;
            break;
        case kDnl:
        case kDhp:
        case kExp:
            // Hierarchical frames and heights given after the scan are no process of this decoder.
            // Met after the first scan they are stray segments of an image already taken, and
            // passed over as before.
            status = headerPass ? JpegErrUnsupported : SkipSegment(instance, length);
            break;
        case kDht: status = ParseHuffmanTables(instance, length); break;
        case kDac: status = JpegParseArithmeticConditioning(instance, length); break;
        case kDqt: status = ParseQuantTables(instance, length); break;
        case kDri: status = ParseRestartInterval(instance, length); break;
        case kApp0: status = ParseApp0(instance, length); break;
        case kApp14: status = ParseApp14(instance, length); break;
        case kCom: status = ParseComment(instance, length); break;
        case kSos: status = ParseScanHeader(instance, length); break;
        default:
            // The other frame headers (hierarchical, lossless arithmetic) are refused before their
            // scan, rather than passed over to fail on components no frame defined.
            status =
                headerPass && IsOtherFrameHeader(code) ? JpegErrUnsupported : SkipSegment(instance, length);
            break;
        }
        if (status != JpegOk) return status;
        instance->marker = 0;
        if (code != kSos) continue;
        *met = JpegMetScan;
        if (headerPass) {
            // A sequential first scan that leaves components out is one of several; an image
            // whose first scan holds them all is complete with it.
            instance->sequentialScans = instance->process == ProcessSequential &&
                                        instance->scanComponentCount < instance->componentCount;
            // The decoding pass starts again at this scan header.
            instance->reader.pos = markerStart;
        }
        return JpegOk;
    }
}

} // namespace

int32_t JpegReadToNextScan(JpegDecoder* instance, int32_t* met) {
    if (!instance) return JpegErrNoDecoder;
    int32_t reached = JpegMetEnd;
    const int32_t status = ReadSegments(instance, false, &reached);
    if (met) *met = reached;
    return status;
}

int32_t JpegFindFrameSize(JpegDecoder* instance, int32_t* x, int32_t* y) {
    if (!instance) return JpegErrNoDecoder;
    instance->marker = 0;
    for (;;) {
        int32_t status = JpegFindMarker(instance);
        if (status != JpegOk) return status;
        const int32_t code = instance->marker;
        instance->marker = 0;
        if (code == kSoi || (code >= kRst0 && code <= kRst7)) continue;
        // No frame header before the end of the image or its first scan.
        if (code == kEoi || code == kSos) return JpegErrBadFrameHeader;
        int32_t length = 0;
        status = ReadSegmentLength(instance, &length);
        if (status != JpegOk) return status;
        if ((code >= kSof0 && code <= kSof3) || code == kSof9 || code == kSof10) {
            int32_t precision = 0;
            JpegByteReader* reader = &instance->reader;
            if (length < 8 || ReadByte(reader, &precision) != JpegOk || ReadWord(reader, y) != JpegOk ||
                ReadWord(reader, x) != JpegOk)
                return JpegErrBadFrameHeader;
            return JpegOk;
        }
        SkipSegment(instance, length);
    }
}

int32_t JpegReadHeaders(JpegDecoder* instance, int32_t* x, int32_t* y, int32_t* nf, int32_t* colorSpace,
                        int32_t* sampling, int32_t* precision) {
    if (!instance) return JpegErrNoDecoder;
    instance->marker = 0;
    int32_t met = JpegMetEnd;
    const int32_t status = ReadSegments(instance, true, &met);
    if (status != JpegOk) return status;

    // A reduced size inverse-transforms each block to a side of 8 / scale; lossless samples have
    // no blocks and are refused at reduced sizes (JpegCheckOutputSize), so keep their own.
    const int32_t scale = instance->scale > 1 ? instance->scale : 1;
    instance->blockSide = instance->process == ProcessLossless ? 1 : 8 / scale;
    int32_t height = instance->height;
    if (instance->process == ProcessLossless) {
        instance->mcuWidth = instance->mcuHeight = 1;
    } else {
        // The MCU spans the largest factors; one-component images have 1 x 1 by now.
        int32_t hmax = 1, vmax = 1;
        for (int32_t i = 0; i < instance->componentCount && i < 4; ++i) {
            const JpegComponent* component = instance->components[i];
            if (!component) continue;
            hmax = std::max(hmax, component->h);
            vmax = std::max(vmax, component->v);
        }
        // MCUs are counted on the picture's own size; their samples at the reduced one.
        instance->mcusPerRow = (instance->width + 8 * hmax - 1) / (8 * hmax);
        instance->mcuRows = (instance->height + 8 * vmax - 1) / (8 * vmax);
        instance->mcuWidth = instance->blockSide * hmax;
        instance->mcuHeight = instance->blockSide * vmax;
        height = JpegScaledSide(instance->height, scale);
    }
    if (instance->process == ProcessLossless) {
        instance->mcusPerRow = instance->width;
        instance->mcuRows = instance->height;
    }
    instance->paddedWidth = instance->mcusPerRow * instance->mcuWidth;
    // The YUV layouts average chroma in pairs of columns of the planes: at 1/8 of the size an MCU
    // of one sample across can leave an odd row, which gets a column no block writes.
    if (instance->process != ProcessLossless && (instance->paddedWidth & 1)) ++instance->paddedWidth;
    instance->padRows = instance->mcuRows * instance->mcuHeight - height;
    instance->bandRows = instance->mcuHeight;
    if (x) *x = instance->width;
    if (y) *y = instance->height;
    if (nf) *nf = instance->componentCount;
    if (colorSpace) *colorSpace = instance->colorSpace;
    if (sampling) *sampling = instance->sampling;
    if (precision) *precision = instance->precision;
    return JpegOk;
}

int32_t JpegParseArithmeticConditioning(JpegDecoder* instance, int32_t length) {
    if (!instance) return JpegErrNoDecoder;
    JpegByteReader* reader = &instance->reader;
    const int64_t end = std::min<int64_t>(reader->size, static_cast<int64_t>(reader->pos) + length - 2);
    const auto passOver = [&] {
        if (end > reader->pos) reader->pos = static_cast<int32_t>(end);
        return JpegOk;
    };
    // A Huffman-coded frame has no use for the segment: it is passed over, as it always was.
    const bool frameSeen = instance->componentCount > 0;
    if (frameSeen && !instance->arithmetic) return passOver();
    int32_t status = JpegOk;
    int32_t remaining = length - 2;
    if (remaining < 0 || remaining % 2 != 0) status = JpegErrBadLength;
    for (; status == JpegOk && remaining > 0; remaining -= 2) {
        int32_t classAndSlot = 0, value = 0;
        if (ReadByte(reader, &classAndSlot) != JpegOk || ReadByte(reader, &value) != JpegOk) {
            status = JpegErrEndOfData;
            break;
        }
        const int32_t tc = classAndSlot >> 4, tb = classAndSlot & 15;
        // The conditioning is the arithmetic coder's counterpart of a Huffman table. DC: the
        // bounds 0 <= L <= U <= 15; AC: 1 <= Kx <= 63.
        if (tc > 1 || tb > 3 || (tc == 0 && (value & 15) > (value >> 4)) ||
            (tc == 1 && (value < 1 || value > 63)))
            status = JpegErrBadHuffmanTable;
        else if (tc == 0)
            instance->dcConditioning[tb] = static_cast<uint8_t>(value);
        else
            instance->acConditioning[tb] = static_cast<uint8_t>(value);
    }
    if (status == JpegOk || frameSeen) return status;
    // Before the frame header the coding is not known yet: the scan header of an arithmetic frame
    // refuses it, a Huffman frame decodes as before.
    if (instance->conditioningStatus == JpegOk) instance->conditioningStatus = status;
    return passOver();
}

int32_t JpegRestartBand(const JpegDecoder* frame, JpegBandContext* band) {
    // Bits left over before the marker belong to no block.
    EntropyCursor& cursor = band->cursor;
    if (BitReaderStateReset(&cursor.bits) != StatusOk) return JpegErrPrimitive;
    for (int32_t i = 0; i < frame->componentCount && i < 4; ++i)
        if (frame->components[i]) band->dcPredictors[i] = 0;
    // Whatever marker comes next is taken for the expected RSTn: a camera that numbers its markers
    // wrongly still decodes. Without one, decoding goes on.
    if (cursor.marker == 0) {
        JpegByteReader reader{cursor.data, cursor.size, cursor.pos};
        FindMarker(&reader, &cursor.marker);
        cursor.pos = reader.pos;
    }
    cursor.marker = 0;
    band->restartCountdown = frame->restartInterval;
    return JpegOk;
}
