#include <gtest/gtest.h>

#include "tests/decoder/decoder_session.h"
#include "tests/support/jpeg_stream.h"
#include "tests/support/test_files.h"

namespace {

std::vector<uint8_t> Mutated(JpegStream s, const std::string& field, int value) {
    EXPECT_TRUE(s.at.count(field)) << field;
    s.bytes.at(s.at[field]) = static_cast<uint8_t>(value);
    return s.bytes;
}

TEST(Markers, MinimalFrameHeaders) {
    DecoderSession session;
    JpegStream s = MinimalColorFrame();
    Headers h = session.ReadHeaders(s.bytes);
    ASSERT_EQ(h.status, JpegOk);
    EXPECT_EQ(h.x, 16);
    EXPECT_EQ(h.y, 16);
    EXPECT_EQ(h.nf, 3);
    EXPECT_EQ(h.sampling, Sampling420);
    EXPECT_EQ(h.colorSpace, ColorYCbCr);
    EXPECT_EQ(h.precision, 8);
    const JpegDecoder* d = session.decoder;
    EXPECT_EQ(d->reader.pos, static_cast<int32_t>(s.at["sos.marker"]))
        << "header pass stops at the SOS marker";
    EXPECT_EQ(d->components[1]->hUpsample, 2);
    EXPECT_EQ(d->components[1]->vUpsample, 2);
    EXPECT_EQ(d->components[0]->hUpsample, 1);
    EXPECT_EQ(d->components[2]->dcTable, 1);
    EXPECT_EQ(session.DecodeImage(), kReachedCodingProcess);
}

// One field of the minimal frame changed per case; the status of the header pass.
TEST(Markers, MalformedFieldsFailTheHeaderPass) {
    struct Case {
        const char* field;
        int value;
        int32_t status;
    };
    const Case cases[] = {
        {"sof.p", 12, JpegErrUnsupported},
        {"sof.nf", 5, JpegErrBadFrameHeader},
        {"sof.nf", 2, JpegErrBadLength},
        {"sof.len", 18, JpegErrBadLength},
        {"sof.c0.hv", 0x02, JpegErrBadFrameHeader},
        {"sof.c0.hv", 0x20, JpegErrBadFrameHeader},
        {"sof.c1.tq", 4, JpegErrBadFrameHeader},
        {"sof.c1.tq", 3, JpegOk},
        {"sos.ns", 0, JpegErrBadScanHeader},
        {"sos.ns", 5, JpegErrBadScanHeader},
        {"sos.ns", 2, JpegErrBadLength}, // two components named in a header sized for three
        {"sos.len", 13, JpegErrBadLength},
        {"sos.c2.id", 9, JpegErrUnknownComponent},
        {"sos.c1.tables", 0x41, JpegErrBadScanHeader},
        {"sos.c1.tables", 0x14, JpegErrBadScanHeader},
        {"sos.c1.tables", 0x33, JpegOk},
        {"dqt", 0x04, JpegErrBadQuantTable},
        {"dqt.len", 66, JpegErrBadLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        DecoderSession session;
        EXPECT_EQ(session.ReadHeaders(Mutated(MinimalColorFrame(), c.field, c.value)).status, c.status);
    }
}

// The marker code of the frame header changed to other coding processes.
TEST(Markers, FrameHeaderKinds) {
    struct Case {
        int code;
        int precision;
        int32_t status;
    };
    const Case cases[] = {
        {0xC1, 8, JpegOk}, // extended sequential decodes like baseline
        {0xC2, 8, JpegOk}, // progressive
        {0xC2, 12, JpegErrUnsupported},
        {0xC3, 8, JpegErrUnsupported}, // lossless with three components
        {0xC3, 1, JpegErrBadFrameHeader},
        {0xC3, 17, JpegErrBadFrameHeader},
        // Arithmetic coding: sequential and progressive at 8 bits; 12-bit, lossless arithmetic
        // and hierarchical frames are refused at their frame header.
        {0xC9, 8, JpegOk},
        {0xCA, 8, JpegOk},
        {0xC9, 12, JpegErrUnsupported},
        {0xCA, 12, JpegErrUnsupported},
        {0xCB, 8, JpegErrUnsupported},
        {0xC5, 8, JpegErrUnsupported},
        {0xCD, 8, JpegErrUnsupported},
        {0xCF, 8, JpegErrUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        JpegStream s = MinimalColorFrame();
        s.bytes[s.at["sof.length"] - 1] = static_cast<uint8_t>(c.code);
        s.bytes[s.at["sof.p"]] = static_cast<uint8_t>(c.precision);
        DecoderSession session;
        EXPECT_EQ(session.ReadHeaders(s.bytes).status, c.status);
    }
}

TEST(Markers, LosslessFrameHeader) {
    JpegStream s;
    s.Soi().Sof(0xC3, 12, 5, 7, {{1, 1, 1, 0}}).Sos({{1, 0, 0}}, 1, 0, 0, 0).ScanData().Eoi();
    DecoderSession session;
    Headers h = session.ReadHeaders(s.bytes);
    ASSERT_EQ(h.status, JpegOk);
    EXPECT_EQ(h.precision, 12);
    const JpegDecoder* d = session.decoder;
    EXPECT_EQ(d->process, ProcessLossless);
    EXPECT_EQ(d->mcuWidth, 1);
    EXPECT_EQ(d->mcusPerRow, 7);
    EXPECT_EQ(d->mcuRows, 5);
    EXPECT_EQ(d->padRows, 0);
}

JpegStream GreyFrameWithTable(int tc, int th, const std::vector<int>& counts,
                              const std::vector<int>& symbols) {
    JpegStream s;
    s.Soi().Dqt(0).Dht(tc, th, counts, symbols);
    s.Sof(0xC0, 8, 8, 8, {{1, 1, 1, 0}}).Sos({{1, 0, 0}}).ScanData().Eoi();
    return s;
}

TEST(Markers, HuffmanTableSegments) {
    struct Case {
        const char* name;
        JpegStream stream;
        int32_t status;
    };
    std::vector<int> many(16, 17);
    const Case cases[] = {
        {"valid", GreyFrameWithTable(0, 1, {0, 2}, {3, 4}), JpegOk},
        {"counts above 256", GreyFrameWithTable(1, 0, many, std::vector<int>(272, 1)),
         JpegErrBadHuffmanTable},
        {"counts above the segment", GreyFrameWithTable(0, 0, {0, 5}, {1, 2}), JpegErrBadHuffmanTable},
        {"table 4", GreyFrameWithTable(0, 4, {0, 2}, {3, 4}), JpegErrBadHuffmanTable},
        {"codes that cannot be built", GreyFrameWithTable(0, 0, {3}, {0, 1, 2}), JpegErrPrimitive},
        {"a byte left over", GreyFrameWithTable(0, 0, {0, 2}, {3, 4, 5}), JpegErrBadLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderSession session;
        EXPECT_EQ(session.ReadHeaders(c.stream.bytes).status, c.status);
    }
    DecoderSession session;
    ASSERT_EQ(session.ReadHeaders(GreyFrameWithTable(0, 1, {0, 2}, {3, 4}).bytes).status, JpegOk);
    const JpegHuffmanTable* table = JpegScanHuffmanTable(session.decoder, 1);
    EXPECT_EQ(table, &session.decoder->frameHuffmanTables[1]);
    EXPECT_EQ(table->bits[1], 2);
    EXPECT_EQ(table->spec->lookup[0x40], (2u << 16) | 4u);
}

TEST(Markers, SegmentLengthsAndEndOfData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
    };
    JpegStream base = MinimalColorFrame();
    const size_t sos = base.at["sos.marker"];
    std::vector<uint8_t> truncated(base.bytes.begin(), base.bytes.begin() + static_cast<long>(sos));
    const Case cases[] = {
        {"DRI of length 5", JpegStream().Soi().Segment(0xDD, {0, 1, 0}).bytes, JpegErrBadLength},
        {"COM of length 1", JpegStream().Soi().Raw({0xFF, 0xFE, 0, 1, 0xFF, 0xD9}).bytes, JpegErrBadLength},
        {"DQT of length 1", JpegStream().Soi().Raw({0xFF, 0xDB, 0, 1, 0xFF, 0xD9}).bytes, JpegErrBadLength},
        {"input ends before the scan", truncated, JpegErrEndOfData},
        {"segment with two bytes left", JpegStream().Soi().Raw({0xFF, 0xDB, 0}).bytes, JpegErrEndOfData},
        {"lone 0xFF at the end", JpegStream().Soi().Raw({0xFF}).bytes, JpegErrEndOfData},
        {"JFIF identifier cut by the end", JpegStream().Soi().Raw({0xFF, 0xE0, 0, 16, 'J', 'F', 'I'}).bytes,
         JpegErrEndOfData},
        {"Adobe identifier cut by the end", JpegStream().Soi().Raw({0xFF, 0xEE, 0, 14, 'A', 'd', 'o'}).bytes,
         JpegErrEndOfData},
        {"no marker at all", {1, 2, 3, 4}, JpegErrEndOfData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderSession session;
        EXPECT_EQ(session.ReadHeaders(c.bytes).status, c.status);
    }
}

TEST(Markers, DecodingPassFailures) {
    {
        SCOPED_TRACE("EOI without a scan");
        DecoderSession session;
        JpegStream s;
        s.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, {{1, 1, 1, 0}}).Eoi();
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegErrEndOfData);
    }
    {
        // Found by the frame fuzzer: a 16x16 grey frame ends at EOI without a
        // scan and a 48x32 4:2:0 frame follows. Taking the second frame header
        // in the decoding pass decoded its MCUs into planes sized for the first.
        SCOPED_TRACE("frame header after an EOI without a scan");
        const std::vector<uint8_t> bytes = {0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01,
                                            0x11, 0x00, 0xff, 0xd9, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x20,
                                            0x00, 0x30, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
                                            0x02, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03};
        DecoderSession session;
        const Headers h = session.ReadHeaders(bytes);
        ASSERT_EQ(h.status, JpegOk);
        EXPECT_EQ(h.x, 16);
        EXPECT_EQ(session.DecodeImage(), JpegErrBadFrameHeader);
        session.Release();
        JpegDecoder* decoder = session.decoder;
        std::vector<uint8_t> out(48 * 16, 0xA5);
        EXPECT_EQ(JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), out.data(), 16, 16,
                                  JpegFormatPackedBgr, decoder),
                  1);
        for (uint8_t v : out) ASSERT_EQ(v, 0xA5);
    }
    {
        SCOPED_TRACE("a ratio that is not a whole number");
        JpegStream s = MinimalColorFrame();
        s.bytes[s.at["sof.c0.hv"]] = 0x32;
        s.bytes[s.at["sof.c0.hv"] + 3] = 0x21;
        DecoderSession session;
        Headers h = session.ReadHeaders(s.bytes);
        ASSERT_EQ(h.status, JpegOk);
        EXPECT_EQ(h.sampling, SamplingUnsupported);
        EXPECT_EQ(session.DecodeImage(), JpegErrUnsupported);
        EXPECT_EQ(JpegAllocateFrameBuffers(session.decoder), JpegErrUnsupported);
    }
    {
        SCOPED_TRACE("zero width has no work buffer");
        JpegStream s = MinimalColorFrame();
        s.bytes[s.at["sof.x"] + 1] = 0;
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.DecodeImage(), JpegErrNoMemory);
    }
    {
        SCOPED_TRACE("zero height, left to a DNL segment, and a DNL segment itself");
        JpegStream s = MinimalColorFrame();
        s.bytes[s.at["sof.y"] + 1] = 0;
        DecoderSession session;
        EXPECT_EQ(session.ReadHeaders(s.bytes).status, JpegErrUnsupported);
        s.bytes[s.at["sof.length"] - 1] = 0xC2;
        EXPECT_EQ(session.ReadHeaders(s.bytes).status, JpegErrUnsupported);
        JpegStream dnl;
        dnl.Soi().Segment(0xDC, {0, 8}).Segment(0xDE, {});
        EXPECT_EQ(session.ReadHeaders(dnl.bytes).status, JpegErrUnsupported);
    }
}

TEST(Markers, SamplingClasses) {
    struct Case {
        std::vector<JpegStream::FrameComponent> components;
        int32_t status, sampling, mcuWidth, mcuHeight;
    };
    const Case cases[] = {
        {{{1, 1, 1, 0}}, JpegOk, Sampling444, 8, 8},
        // One component: a non-interleaved scan, whose MCU is one block whatever the factors.
        {{{1, 2, 2, 0}}, JpegOk, Sampling444, 8, 8},
        {{{1, 2, 1, 0}}, JpegOk, Sampling444, 8, 8},
        {{{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, Sampling444, 8, 8},
        {{{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, Sampling422, 16, 8},
        {{{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, Sampling420, 16, 16},
        // The class goes by the ratios to the largest factors, the MCU by the factors.
        {{{1, 2, 2, 0}, {2, 1, 2, 1}, {3, 1, 2, 1}}, JpegOk, Sampling422, 16, 16},
        {{{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}}, JpegOk, Sampling444, 16, 16},
        {{{1, 2, 1, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}, JpegOk, Sampling444, 16, 8},
        {{{1, 4, 2, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}, JpegOk, Sampling420, 32, 16},
        {{{1, 1, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, SamplingOther, 8, 16},
        {{{1, 4, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, SamplingOther, 32, 8},
        {{{1, 4, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, JpegOk, SamplingOther, 32, 16},
        {{{1, 2, 2, 0}, {2, 2, 1, 1}, {3, 1, 2, 1}}, JpegOk, SamplingOther, 16, 16},
        {{{1, 3, 2, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}, JpegOk, SamplingUnsupported, 24, 16},
        {{{1, 5, 1, 0}, {2, 5, 1, 1}, {3, 5, 1, 1}}, JpegOk, SamplingUnsupported, 40, 8},
        {{{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 1, 0}}, JpegOk, Sampling422, 16, 8},
        {{{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}}, JpegOk, Sampling420, 16, 16},
        {{{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 0}}, JpegOk, SamplingOther, 16, 16},
        {{{1, 2, 2, 0}, {2, 1, 1, 1}}, JpegOk, Sampling444, 16, 16}, // two components keep the reset value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components.size() * 1000 + c.components[0].h * 100 + c.components[0].v * 10 +
                     (c.components.size() > 1 ? c.components[1].h : 0));
        JpegStream s;
        std::vector<JpegStream::ScanComponent> scan;
        for (const auto& fc : c.components) scan.push_back({fc.id, 0, 0});
        s.Soi().Dqt(0).Dqt(1).Sof(0xC0, 8, 9, 13, c.components).Sos(scan).ScanData().Eoi();
        DecoderSession session;
        Headers h = session.ReadHeaders(s.bytes);
        ASSERT_EQ(h.status, c.status);
        if (h.status != JpegOk) continue;
        EXPECT_EQ(h.sampling, c.sampling);
        EXPECT_EQ(session.decoder->mcuWidth, c.mcuWidth);
        EXPECT_EQ(session.decoder->mcuHeight, c.mcuHeight);
    }
}

TEST(Markers, FrameGeometry) {
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1).Sof(0xC0, 8, 9, 13, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    s.Sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}).ScanData().Eoi();
    DecoderSession session;
    ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
    const JpegDecoder* d = session.decoder;
    EXPECT_EQ(d->mcusPerRow, 1);
    EXPECT_EQ(d->mcuRows, 1);
    EXPECT_EQ(d->paddedWidth, 16);
    EXPECT_EQ(d->padRows, 7);
    EXPECT_EQ(d->bandRows, 16);

    s.bytes[s.at["sof.length"] - 1] = 0xC2;
    s.bytes[s.at["sof.y"] + 1] = 40;
    ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
    EXPECT_EQ(d->mcuRows, 3);
    EXPECT_EQ(d->bandRows, 16) << "a progressive image is output band by band too";
    EXPECT_EQ(d->components[2]->index, 2);
}

TEST(Markers, ColorSpaceInference) {
    struct Case {
        const char* name;
        bool jfif;
        int adobe; // -1: no APP14
        int components;
        int32_t colorSpace;
    };
    const Case cases[] = {
        {"JFIF colour", true, -1, 3, ColorYCbCr},
        {"JFIF grey", true, -1, 1, ColorGray},
        {"no markers, colour", false, -1, 3, ColorYCbCr},
        {"no markers, four components", false, -1, 4, ColorUnknown},
        {"Adobe 0, three components", false, 0, 3, ColorRgb},
        {"JFIF and Adobe 0: Adobe decides", true, 0, 3, ColorRgb},
        {"Adobe 0, four components", false, 0, 4, ColorCmyk},
        {"Adobe 0, grey", false, 0, 1, ColorGray},
        {"Adobe 1", false, 1, 3, ColorYCbCr},
        {"Adobe 2", false, 2, 4, ColorYcck},
        {"Adobe 7", false, 7, 3, ColorUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegStream s;
        s.Soi();
        if (c.jfif) s.App0Jfif();
        if (c.adobe >= 0) s.App14Adobe(c.adobe);
        std::vector<JpegStream::FrameComponent> frame;
        std::vector<JpegStream::ScanComponent> scan;
        for (int i = 0; i < c.components; ++i) {
            frame.push_back({i + 1, 1, 1, 0});
            scan.push_back({i + 1, 0, 0});
        }
        s.Dqt(0).Sof(0xC0, 8, 8, 8, frame).Sos(scan).ScanData().Eoi();
        DecoderSession session;
        Headers h = session.ReadHeaders(s.bytes);
        ASSERT_EQ(h.status, JpegOk);
        EXPECT_EQ(h.colorSpace, c.colorSpace);
        EXPECT_EQ(session.decoder->jfifSeen, c.jfif ? 1 : 0);
        EXPECT_EQ(session.decoder->adobeSeen, c.adobe >= 0 ? 1 : 0);
    }
}

TEST(Markers, BytesBetweenSegmentsArePassedOver) {
    JpegStream s;
    s.Raw({0x00, 0x12, 0xFF, 0x00}).Soi().Raw({0xFF, 0xFF, 0xFF}).Dqt(0).Raw({0xFF, 0x00, 0x33});
    // Plain segments whose length is below 2 step back and are searched past.
    s.Raw({0xFF, 0xE1, 0x00, 0x00}).Raw({0xFF, 0xE2, 0x00, 0x01});
    s.Segment(0xE5, {1, 2, 3}).Raw({0xFF, 0xD3}).Dqt(1);
    s.Raw({0xFF, 0xFF}).Sof(0xC0, 8, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    s.Raw({0xFF, 0xFF, 0xFF});
    s.Sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}).ScanData().Eoi();
    DecoderSession session;
    Headers h = session.ReadHeaders(s.bytes);
    ASSERT_EQ(h.status, JpegOk);
    EXPECT_EQ(h.sampling, Sampling420);
    EXPECT_EQ(session.decoder->reader.pos, static_cast<int32_t>(s.at["sos.marker"]));
    EXPECT_EQ(session.DecodeImage(), kReachedCodingProcess);
}

TEST(Markers, QuantTableSegments) {
    std::vector<int> wide(64);
    for (int i = 0; i < 64; ++i) wide[i] = 0x100 * (i + 1) + i;
    wide[63] = 0xFFFF; // beyond what a quantiser can multiply: the largest it can
    JpegStream s;
    s.Soi()
        .Segment(0xDB, {})
        .Dqt(2, 1, wide)
        .Sof(0xC0, 8, 8, 8, {{1, 1, 1, 2}})
        .Sos({{1, 0, 0}})
        .ScanData()
        .Eoi();
    DecoderSession session;
    ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
    const JpegQuantTable& table = session.decoder->quantTables[2];
    // 16-bit entries are kept whole, in natural order: zig-zag index 2 is natural index 8.
    EXPECT_EQ(table.inverse->values[8], 0x302);
    EXPECT_EQ(table.inverse->values[1], 0x201);
    EXPECT_EQ(table.inverse->values[0], 0x100);
    EXPECT_EQ(table.inverse->values[63], 32767);

    // Two tables in one segment.
    JpegStream two;
    std::vector<uint8_t> payload;
    for (int t = 0; t < 2; ++t) {
        payload.push_back(static_cast<uint8_t>(t));
        payload.insert(payload.end(), 64, static_cast<uint8_t>(10 + t));
    }
    two.Soi().Segment(0xDB, payload).Sof(0xC0, 8, 8, 8, {{1, 1, 1, 0}}).Sos({{1, 0, 0}}).ScanData().Eoi();
    ASSERT_EQ(session.ReadHeaders(two.bytes).status, JpegOk);
    EXPECT_EQ(session.decoder->quantTables[0].raw[63], 10);
    EXPECT_EQ(session.decoder->quantTables[1].raw[0], 11);
}

TEST(Markers, RestartInterval) {
    for (int ri : {0, 5, 0xFFFF}) {
        SCOPED_TRACE(ri);
        JpegStream s;
        s.Soi().Dqt(0).Dri(ri).Sof(0xC0, 8, 8, 8, {{1, 1, 1, 0}}).Sos({{1, 0, 0}}).ScanData().Eoi();
        DecoderSession session;
        ASSERT_EQ(session.ReadHeaders(s.bytes).status, JpegOk);
        EXPECT_EQ(session.decoder->restartInterval, ri);
        EXPECT_EQ(session.decoder->band.restartCountdown, ri);
    }
}

TEST(Markers, ProgressiveScanMayNameOneComponent) {
    JpegStream p;
    p.Soi().Dqt(0).Dqt(1).Sof(0xC2, 8, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    p.Sos({{2, 0, 1}}, 1, 5, 0, 2).ScanData().Eoi();
    DecoderSession session;
    ASSERT_EQ(session.ReadHeaders(p.bytes).status, JpegOk);
    const JpegDecoder* d = session.decoder;
    EXPECT_EQ(d->scanComponent, 1);
    EXPECT_EQ(d->ss, 1);
    EXPECT_EQ(d->se, 5);
    EXPECT_EQ(d->al, 2);
    EXPECT_EQ(d->components[1]->acTable, 1);
}

// The end of the first image of a sample: segments passed over by their lengths (an EXIF
// thumbnail's own EOI inside one is not the image's), entropy-coded data with stuffed bytes and
// restart markers up to the marker that ends it, fill bytes before a marker, and the next
// image's SOI where the EOI was left out; the AVI1 polarity byte of the image itself.
TEST(Markers, ImageEndOfTwoFieldSamples) {
    const std::vector<uint8_t> restarts = ReadTestFile("fixtures/ycc420_restart_48x32.jpg");
    const std::vector<uint8_t> plain = ReadTestFile("fixtures/ycc420_48x32.jpg");
    const auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto afterSoi = [](std::vector<uint8_t> image, const std::vector<uint8_t>& segment) {
        image.insert(image.begin() + 2, segment.begin(), segment.end());
        return image;
    };
    const auto app = [](int code, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> s = {0xFF, static_cast<uint8_t>(code),
                                  static_cast<uint8_t>((payload.size() + 2) >> 8),
                                  static_cast<uint8_t>(payload.size() + 2)};
        s.insert(s.end(), payload.begin(), payload.end());
        return s;
    };
    const std::vector<uint8_t> avi1 = app(0xE0, {'A', 'V', 'I', '1', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> exif = app(0xE1, join({{'E', 'x', 'i', 'f', 0, 0}, plain}));
    const std::vector<uint8_t> withExif = afterSoi(plain, exif);
    const std::vector<uint8_t> noEoi(plain.begin(), plain.end() - 2);
    std::vector<uint8_t> padded = plain;
    padded.insert(padded.end() - 2, {0xFF, 0xFF}); // fill bytes before the EOI
    const struct {
        const char* name;
        std::vector<uint8_t> first, sample;
        int32_t result, polarity;
    } cases[] = {
        {"one image", plain, plain, 0, -1},
        {"restart markers inside the data", restarts, join({restarts, plain}), 0, -1},
        {"fill bytes before the EOI", padded, join({padded, plain}), 0, -1},
        {"an EXIF thumbnail with its own EOI", afterSoi(plain, exif), join({afterSoi(plain, exif), restarts}),
         0, -1},
        {"AVI1, bottom field first", afterSoi(plain, avi1), join({afterSoi(plain, avi1), plain}), 0, 1},
        {"only the first image's AVI1 counts", plain, join({plain, afterSoi(plain, avi1)}), 0, -1},
        {"no EOI before the next image's SOI", noEoi, join({noEoi, plain}), 0, -1},
        {"cut before the EOI", {}, std::vector<uint8_t>(plain.begin(), plain.end() - 1), 1, -1},
        {"a segment longer than the data",
         {},
         std::vector<uint8_t>(withExif.begin(), withExif.begin() + 40),
         1,
         -1},
        {"no SOI", {}, std::vector<uint8_t>(plain.begin() + 2, plain.end()), 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the end is caught by the sanitizers.
        const std::vector<uint8_t> sample(c.sample);
        int32_t length = -5, polarity = -5;
        EXPECT_EQ(JpegFindImageEnd(static_cast<int32_t>(sample.size()), sample.data(), &length, &polarity),
                  c.result);
        EXPECT_EQ(length, static_cast<int32_t>(c.first.size()));
        EXPECT_EQ(polarity, c.polarity);
    }
}

TEST(Markers, NullInstanceIsRefused) {
    EXPECT_EQ(JpegResetFrame(nullptr), JpegErrNoDecoder);
    EXPECT_EQ(JpegReleaseFrame(nullptr), JpegErrNoDecoder);
    EXPECT_EQ(JpegAllocateFrameBuffers(nullptr), JpegErrNoDecoder);
    EXPECT_EQ(JpegFindMarker(nullptr), JpegErrNoDecoder);
    EXPECT_EQ(JpegReadToNextScan(nullptr, nullptr), JpegErrNoDecoder);
    EXPECT_EQ(JpegReadHeaders(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              JpegErrNoDecoder);
    EXPECT_EQ(JpegDecodeImage(nullptr), JpegErrNoDecoder);
}

} // namespace
