// Which input types the filter takes and what it records from them, the
// output types it offers, and how it sizes output buffers.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include "filter/rgb24_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

namespace {

using Negotiation = KitObjectsFreed;

// Copies the type, gives it another format type and replaces its format block with one of `length`
// bytes holding the start of the old block. A length of 0 leaves no block at all. This is how the
// tests below make blocks that are cut short or carry the wrong format type while the rest of the
// type stays valid.
CMediaType WithFormat(CMediaType type, const GUID& formatType, ULONG length) {
    CMediaType changed = type;
    changed.SetFormatType(&formatType);
    CMediaType resized;
    resized.Set(changed);
    resized.ResetFormatBuffer();
    // After the reset the type has no format block, so with length 0 nothing is allocated or
    // copied.
    if (length) {
        BYTE* block = resized.AllocFormatBuffer(length);
        // The smaller of the two lengths keeps the copy inside both blocks: a longer new block
        // must not read past the end of the old one, nor a shorter one be written past its own
        // end.
        memcpy(block, type.Format(), std::min<ULONG>(length, type.FormatLength()));
    }
    return resized;
}

// MPEG1VIDEOINFO begins with a VIDEOINFOHEADER, so the copied bytes land in the matching fields
// and the frame size carries over unchanged.
CMediaType MpegVideoType(LONG width, LONG height) {
    return WithFormat(MjpgType(width, height), FORMAT_MPEGVideo, sizeof(MPEG1VIDEOINFO));
}

// The media subtype of a four-character code.
GUID FourCcSubtype(const char (&code)[5]) {
    // The first character goes into the lowest byte, so "mjpg" becomes 0x67706A6D. Upper and lower
    // case give different values, hence separate cases for "JPEG" and "jpeg". The casts through
    // unsigned char stop a character above 0x7F from being sign-extended over the other bytes.
    const DWORD value = static_cast<DWORD>(static_cast<unsigned char>(code[0])) |
                        static_cast<DWORD>(static_cast<unsigned char>(code[1])) << 8 |
                        static_cast<DWORD>(static_cast<unsigned char>(code[2])) << 16 |
                        static_cast<DWORD>(static_cast<unsigned char>(code[3])) << 24;
    // The remaining fields are the fixed tail that media subtypes built from a four-character code
    // share; the first field alone tells them apart.
    return {value, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The parameter is a copy, so the caller's type stays as it was. The format block is untouched,
// which makes the subtype the one difference a check can react to.
CMediaType WithSubtype(CMediaType type, const GUID& subtype) {
    type.SetSubtype(&subtype);
    return type;
}

// The type with another bit count and compression in its bitmap header.
CMediaType WithBitmap(CMediaType type, WORD bitCount, DWORD compression) {
    // The cast needs a type whose block starts with a whole VIDEOINFOHEADER. Width, height and
    // biSizeImage keep their values, so the header may contradict the new bit count, as the
    // refusal cases want.
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    header->bmiHeader.biBitCount = bitCount;
    header->bmiHeader.biCompression = compression;
    return type;
}

// One accepted input. `type` is a function, so the media type is built when the loop reaches its
// case; `frameSize` is the size in bytes of an RGB24 frame with padded rows.
struct InputCase {
    const char* name;
    std::function<CMediaType()> type;
    HRESULT result;
    int32_t width, height, frameSize;
};

// The frame is recorded where the input type is set, never by a check: a
// QueryAccept beside streaming must not change what the next frame may be.
TEST_F(Negotiation, CheckInputTypeAcceptsMjpgFramesAndSettingThemRecordsThem) {
    // Frame sizes are the row bytes rounded up to a multiple of 4, times the height: 1x1 has a
    // 3-byte row padded to 4, and 642x480 gives 1928 x 480 = 925440. The largest frame, 16384 x 3
    // x 16384 = 805306368, still fits the signed 32-bit field.
    const InputCase cases[] = {
        {"640x480", [] { return MjpgType(640, 480); }, S_OK, 640, 480, 921600},
        // Rows of 1926 bytes padded to 1928.
        {"642x480 padded rows", [] { return MjpgType(642, 480); }, S_OK, 642, 480, 925440},
        {"1x1", [] { return MjpgType(1, 1); }, S_OK, 1, 1, 4},
        {"MPEG video block", [] { return MpegVideoType(352, 288); }, S_OK, 352, 288, 304128},
        {"VIDEOINFOHEADER2 block", [] { return MjpgVideoInfo2Type(720, 576, 16, 9); }, S_OK, 720, 576, 1244160},
        // The codes that sources and capture cards give Motion-JPEG streams.
        {"mjpg", [] { return WithSubtype(MjpgType(320, 240), FourCcSubtype("mjpg")); }, S_OK, 320, 240, 230400},
        {"dmb1", [] { return WithSubtype(MjpgType(320, 240), FourCcSubtype("dmb1")); }, S_OK, 320, 240, 230400},
        {"AVRn", [] { return WithSubtype(MjpgType(720, 576), FourCcSubtype("AVRn")); }, S_OK, 720, 576, 1244160},
        {"AVDJ", [] { return WithSubtype(MjpgType(720, 576), FourCcSubtype("AVDJ")); }, S_OK, 720, 576, 1244160},
        {"JPEG", [] { return WithSubtype(MjpgType(64, 48), FourCcSubtype("JPEG")); }, S_OK, 64, 48, 9216},
        {"jpeg", [] { return WithSubtype(MjpgType(64, 48), FourCcSubtype("jpeg")); }, S_OK, 64, 48, 9216},
        {"LJPG", [] { return WithSubtype(MjpgType(64, 48), FourCcSubtype("LJPG")); }, S_OK, 64, 48, 9216},
        {"dmb1 as VIDEOINFOHEADER2",
         [] { return WithSubtype(MjpgVideoInfo2Type(320, 240), FourCcSubtype("dmb1")); }, S_OK, 320, 240, 230400},
        {"largest frame", [] { return MjpgType(16384, 16384); }, S_OK, 16384, 16384, 805306368},
    };
    CMjpgDecFilter* filter = NewDecoderFilter();
    for (const InputCase& c : cases) {
        CMediaType type = c.type();
        // Holds the width left by the previous case, to be compared after both checks and before
        // the type is set.
        const uint32_t before = filter->m_input.width;
        EXPECT_EQ(filter->CheckInputType(&type), c.result) << c.name;
        // The same type goes through the pin as well, since QueryAccept is the call a peer makes;
        // it must agree with the filter's own check and likewise record nothing.
        EXPECT_EQ(InputPin(filter)->QueryAccept(&type), S_OK) << c.name;
        EXPECT_EQ(filter->m_input.width, before) << c.name;
        EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &type), S_OK) << c.name;
        EXPECT_EQ(filter->m_input.width, static_cast<uint32_t>(c.width)) << c.name;
        EXPECT_EQ(filter->m_input.height, static_cast<uint32_t>(c.height)) << c.name;
        // The size is worked out from the recorded geometry rather than from the type, so a
        // wrongly recorded width or height shows up here too.
        EXPECT_EQ(Rgb24ImageSize(filter->m_input.width, filter->m_input.height), static_cast<uint64_t>(c.frameSize))
            << c.name;
    }
    // The test holds the one reference, so 0 shows that no pin call above left another behind.
    EXPECT_EQ(filter->Release(), 0u);
}

// Each case is refused by the filter's check, refused by the pin, and then set anyway to show that
// the geometry recorded earlier survives.
TEST_F(Negotiation, CheckInputTypeRefusesOtherTypesAndRecordsNothing) {
    // Several cases sit directly beside an accepted value: blocks one byte too short, and 16385
    // where 16384 is still taken. The case with both sides at 0x7FFFFFFF has a product that would
    // wrap in 32 bits.
    const std::pair<const char*, std::function<CMediaType()>> cases[] = {
        {"YUY2 subtype",
         [] {
             CMediaType t = MjpgType(640, 480);
             t.SetSubtype(&MEDIASUBTYPE_YUY2);
             return t;
         }},
        {"audio major type",
         [] {
             CMediaType t = MjpgType(640, 480);
             t.SetType(&MEDIATYPE_Audio);
             return t;
         }},
        {"no format block", [] { return WithFormat(MjpgType(640, 480), FORMAT_VideoInfo, 0); }},
        {"block one byte short",
         [] { return WithFormat(MjpgType(640, 480), FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1); }},
        {"MPEG block without its fields",
         [] { return WithFormat(MjpgType(640, 480), FORMAT_MPEGVideo, sizeof(VIDEOINFOHEADER)); }},
        {"VIDEOINFOHEADER2 block one byte short",
         [] { return WithFormat(MjpgVideoInfo2Type(640, 480), FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2) - 1); }},
        // Motion-JPEG B keeps its images in a container of its own, not as JPEG interchange data.
        {"MJPB", [] { return WithSubtype(MjpgType(640, 480), FourCcSubtype("mjpb")); }},
        {"no video header layout",
         [] { return WithFormat(MjpgType(640, 480), FORMAT_None, sizeof(VIDEOINFOHEADER)); }},
        {"width 0", [] { return MjpgType(0, 480); }},
        {"height 0", [] { return MjpgType(640, 0); }},
        {"negative height", [] { return MjpgType(640, -480); }},
        {"negative width", [] { return MjpgType(-640, 480); }},
        {"too wide", [] { return MjpgType(16385, 16); }},
        {"too high", [] { return MjpgType(16, 16385); }},
        {"size overflowing 32 bits", [] { return MjpgType(0x7FFFFFFF, 0x7FFFFFFF); }},
    };
    CMjpgDecFilter* filter = NewDecoderFilter();
    // A good type is recorded first, so that a refused one overwriting or clearing the geometry
    // would be visible.
    CMediaType known = MjpgType(320, 240);
    ASSERT_EQ(filter->SetMediaType(PINDIR_INPUT, &known), S_OK);
    for (const auto& [name, make] : cases) {
        CMediaType type = make();
        EXPECT_EQ(filter->CheckInputType(&type), VFW_E_TYPE_NOT_ACCEPTED) << name;
        // The pin reports a refusal as S_FALSE, a success code, while CheckInputType returns the
        // error. A caller using SUCCEEDED on QueryAccept would take the refusal for a yes.
        EXPECT_EQ(InputPin(filter)->QueryAccept(&type), S_FALSE) << name;
        // The return value is left unchecked here because the point is the state afterwards: still
        // 320x240, whose reduced aspect is 4:3.
        filter->SetMediaType(PINDIR_INPUT, &type);
        EXPECT_EQ(filter->m_input.width, 320u) << name;
        EXPECT_EQ(filter->m_input.height, 240u) << name;
        EXPECT_EQ(filter->m_input.aspectX, 4u) << name;
    }
    EXPECT_EQ(filter->Release(), 0u);
}

// CheckTransform judges the pair by input type, output major type and output subtype. Size and
// bitmap details of the output are left to the output pin's CheckMediaType.
TEST_F(Negotiation, CheckTransformNeedsAnAcceptedInputAndAnOutputLayoutOfTheFilter) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    CMediaType input = MjpgType(320, 240);
    CMediaType rgb24 = Rgb24VideoInfoType(320, 240);
    for (const GUID* subtype :
         {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12}) {
        // Only the subtype changes, so the header still describes 24-bit BI_RGB even for NV12. The
        // pair must pass all the same, which shows that the bitmap header is not part of this
        // check.
        CMediaType output = rgb24;
        output.SetSubtype(subtype);
        EXPECT_EQ(filter->CheckTransform(&input, &output), S_OK);
    }
    // A check records nothing.
    EXPECT_EQ(filter->m_input.width, 0u);

    // These include near relatives of the offered layouts, such as ARGB32 beside RGB32 and YV12
    // beside NV12, so a match on bit depth or plane format alone would fail here.
    for (const GUID* subtype : {&MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_YV12,
                                &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_MJPG}) {
        CMediaType output = rgb24;
        output.SetSubtype(subtype);
        EXPECT_EQ(filter->CheckTransform(&input, &output), VFW_E_TYPE_NOT_ACCEPTED);
    }
    CMediaType audio = rgb24;
    audio.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(filter->CheckTransform(&input, &audio), VFW_E_TYPE_NOT_ACCEPTED);
    // Now the input is at fault and the output is good: the check must look at both sides.
    CMediaType yuy2 = input;
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    EXPECT_EQ(filter->CheckTransform(&yuy2, &rgb24), VFW_E_TYPE_NOT_ACCEPTED);
    // The output's format is the output pin's business.
    CMediaType otherSize = Rgb24VideoInfoType(64, 64);
    EXPECT_EQ(filter->CheckTransform(&input, &otherSize), S_OK);
    EXPECT_EQ(filter->Release(), 0u);
}

// The picture aspect is width x Y pels to height x X pels, reduced by the common divisor, unless a
// VIDEOINFOHEADER2 states its own.
TEST_F(Negotiation, InputTypeSetsOutputSizeAndReducedAspect) {
    struct Case {
        const char* name;
        CMediaType type;
        uint32_t width, height, aspectX, aspectY;
    };
    // For the wide pels, 720 x 3780 : 576 x 2835 is 2721600:1632960, which reduces to 5:3. A
    // stated 32:18 reduces to 16:9. An aspect with one term 0 counts as not stated, so 33x17 falls
    // back to 33:17, and 352x288 without pels to 11:9.
    const Case cases[] = {
        {"square pels", MjpgType(640, 480, 2835, 2835), 640, 480, 4, 3},
        // No aspect stated: square pixels, never 0:0.
        {"no pels", MjpgType(640, 480), 640, 480, 4, 3},
        {"wide pels", MjpgType(720, 576, 2835, 3780), 720, 576, 5, 3},
        {"MPEG video block", MpegVideoType(352, 288), 352, 288, 11, 9},
        {"VIDEOINFOHEADER2 with its aspect", MjpgVideoInfo2Type(720, 576, 32, 18), 720, 576, 16, 9},
        {"VIDEOINFOHEADER2 without", MjpgVideoInfo2Type(720, 576), 720, 576, 5, 4},
        {"one term 0", MjpgVideoInfo2Type(33, 17, 4, 0), 33, 17, 33, 17},
        // Refused: nothing is recorded.
        {"no video header", WithFormat(MjpgType(640, 480), FORMAT_None, sizeof(VIDEOINFOHEADER)), 99, 99, 99, 99},
    };
    CMjpgDecFilter* filter = NewDecoderFilter();
    for (const Case& c : cases) {
        // The marker value appears in none of the accepted results, so a field that was not
        // written stands out, and the refused case can be seen to keep all four.
        filter->m_input = {99, 99, 99, 99};
        // S_OK is expected even for the refused type, so the return value does not tell whether
        // anything was recorded; the fields do.
        EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &c.type), S_OK) << c.name;
        EXPECT_EQ(filter->m_input.width, c.width) << c.name;
        EXPECT_EQ(filter->m_input.height, c.height) << c.name;
        EXPECT_EQ(filter->m_input.aspectX, c.aspectX) << c.name;
        EXPECT_EQ(filter->m_input.aspectY, c.aspectY) << c.name;
    }
    // The output direction changes nothing of the filter's own.
    CMediaType rgb = Rgb24VideoInfoType(64, 64);
    // Cleared first, so that a 64 stored from the output type could not be missed.
    filter->m_input = {};
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &rgb), S_OK);
    EXPECT_EQ(filter->m_input.width, 0u);

    uint32_t w, h, x, y;
    // A negative height marks rows stored top to bottom. The geometry gives its magnitude, so -480
    // comes back as 480.
    CMediaType topDown = Rgb24VideoInfoType(640, -480);
    EXPECT_TRUE(GetVideoGeometry(&topDown, &w, &h, &x, &y));
    EXPECT_EQ(h, 480u);
    // The bitmap header starts at byte 48, so 60 bytes still reach its width and height. The block
    // must be refused even so, because it is shorter than a whole VIDEOINFOHEADER, and the width
    // must read 0 rather than keep an earlier value.
    CMediaType shortBlock = WithFormat(Rgb24VideoInfoType(640, 480), FORMAT_VideoInfo, 60);
    EXPECT_FALSE(GetVideoGeometry(&shortBlock, &w, &h, &x, &y));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(filter->Release(), 0u);
}

// What an offered output type must hold, field by field.
struct ExpectedOutput {
    // `formatType` decides which of the last two pairs is compared: the pels for a
    // VIDEOINFOHEADER, the ratio for a VIDEOINFOHEADER2. The pair that does not apply is filled
    // with zeros.
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    const GUID* formatType;
    ULONG formatLength;
    LONG width, height;
    // Compared with both biSizeImage and lSampleSize, which have to agree because the samples are
    // of fixed size.
    DWORD sizeImage;
    LONG xPels, yPels;    // VIDEOINFOHEADER
    DWORD ratioX, ratioY; // VIDEOINFOHEADER2
};

// Compares one offered type with its expectation. `where` is attached to each failure, since the
// same lines run for many positions. A failed ASSERT leaves this function only; the calling test
// goes on to the next position.
void ExpectOutputType(const AM_MEDIA_TYPE& type, const ExpectedOutput& expected, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, *expected.subtype);
    EXPECT_EQ(type.formattype, *expected.formatType);
    // Must stop here on a mismatch: the casts below read fields of the format block, which may be
    // too short for them.
    ASSERT_EQ(type.cbFormat, expected.formatLength);
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    EXPECT_EQ(type.lSampleSize, expected.sizeImage);
    BITMAPINFOHEADER bitmap;
    ASSERT_EQ(GetBitmapHeader(&type, &bitmap), S_OK);
    EXPECT_EQ(bitmap.biSize, 40u);
    EXPECT_EQ(bitmap.biWidth, expected.width);
    EXPECT_EQ(bitmap.biHeight, expected.height);
    EXPECT_EQ(bitmap.biPlanes, 1);
    EXPECT_EQ(bitmap.biBitCount, expected.bitCount);
    EXPECT_EQ(bitmap.biCompression, expected.compression);
    EXPECT_EQ(bitmap.biSizeImage, expected.sizeImage);
    EXPECT_EQ(bitmap.biClrUsed, 0u);
    // Both header structures begin with the same fields, from rcSource to AvgTimePerFrame, so this
    // one cast serves either format. Nothing after those fields may be read through it for a
    // VIDEOINFOHEADER2.
    const VIDEOINFOHEADER* common = VideoInfo(type);
    EXPECT_EQ(common->AvgTimePerFrame, 400000);
    EXPECT_EQ(common->dwBitRate, 12345678u);
    EXPECT_EQ(common->dwBitErrorRate, 7u);
    // Empty rectangles stand for the whole frame, with no cropping or placement.
    EXPECT_TRUE(IsRectEmpty(&common->rcSource));
    EXPECT_TRUE(IsRectEmpty(&common->rcTarget));
    if (type.formattype == FORMAT_VideoInfo) {
        EXPECT_EQ(bitmap.biXPelsPerMeter, expected.xPels);
        EXPECT_EQ(bitmap.biYPelsPerMeter, expected.yPels);
    } else {
        EXPECT_EQ(VideoInfo2(type)->dwPictAspectRatioX, expected.ratioX);
        EXPECT_EQ(VideoInfo2(type)->dwPictAspectRatioY, expected.ratioY);
        EXPECT_EQ(VideoInfo2(type)->dwInterlaceFlags, 0u);
        // The aspect is stated in the ratio fields alone in this format; pels beside it would
        // state it a second time.
        EXPECT_EQ(bitmap.biXPelsPerMeter, 0);
        // The colour description: BT.601, video range with chroma centred for YUV, full range for RGB.
        const bool yuv = *expected.subtype == MEDIASUBTYPE_YUY2 || *expected.subtype == MEDIASUBTYPE_NV12;
        // The low byte holds the AMCONTROL flags and the colour fields follow above it. For YUV
        // the parts add up to 0x81 + 0x100 + 0x2000 + 0x10000 = 0x12181, for RGB to 0x81 + 0x1000
        // + 0x10000 = 0x11081. Everything from bit 18 up must stay 0.
        const DWORD flags = VideoInfo2(type)->dwControlFlags;
        EXPECT_EQ(flags & 0xFF, static_cast<DWORD>(AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT));
        EXPECT_EQ((flags >> 8) & 0xF, yuv ? 1u : 0u) << "chroma siting";
        EXPECT_EQ((flags >> 12) & 0x7, yuv ? 2u : 1u) << "nominal range";
        EXPECT_EQ((flags >> 15) & 0x7, 2u) << "transfer matrix";
        EXPECT_EQ(flags >> 18, 0u);
    }
}

class OutputTypes : public ConnectedFilter {};

// Both codes have their first character in the lowest byte, as FourCcSubtype builds them. The same
// value serves as biCompression and as the first field of the matching subtype.
constexpr DWORD kYuy2 = 0x32595559; // "YUY2"
constexpr DWORD kNv12 = 0x3231564E; // "NV12"

// Every layout as a VIDEOINFOHEADER2 and then as a VIDEOINFOHEADER: RGB24 first, as before there
// were others, then NV12, YUY2 and RGB32; every one of them taken by the output pin. Every row is
// its bytes rounded up to a multiple of 4; NV12 adds a chroma plane of half the rows (rounded up)
// at the same stride. An input that states no aspect gives the frame's own.
TEST_F(OutputTypes, OfferedInOrderThroughTheOutputPin) {
    // `pels` is one number when both directions come out equal; 0 means the test works them out
    // per direction from the ratio.
    struct Case {
        CMediaType input;
        DWORD rgb24, rgb32, yuy2, nv12; // biSizeImage of each layout
        LONG pels;                      // VIDEOINFOHEADER pels per metre, both directions
        DWORD ratioX, ratioY;           // VIDEOINFOHEADER2 picture aspect
    };
    // Traced for 33x17: RGB24 rows of 99 bytes become 100, x 17 = 1700. RGB32 is 132 x 17 = 2244.
    // YUY2 is 68 x 17 = 1156. NV12 is 36 x (17 + 9) = 936. For 642x480 the aspect is 107:80, and
    // 642 x 80 and 480 x 107 both give 51360.
    const Case cases[] = {
        {MjpgType(640, 480, 2835, 2835), 921600, 1228800, 614400, 460800, 1920, 4, 3},
        // Rows of 1926, 2568, 1284 and 642 bytes padded to 1928, 2568, 1284 and 644.
        {MjpgType(642, 480, 2835, 2835), 925440, 1232640, 616320, 463680, 51360, 107, 80},
        // An odd width's YUY2 row ends in a whole pair (68 bytes); an odd height's NV12 chroma
        // plane has 9 rows of 36 bytes under 17 luma rows.
        {MjpgType(33, 17), 1700, 2244, 1156, 936, 561, 33, 17},
        {MjpgType(640, 480), 921600, 1228800, 614400, 460800, 1920, 4, 3},
        {MjpgVideoInfo2Type(640, 480, 16, 9), 921600, 1228800, 614400, 460800, 0, 16, 9},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER input = {};
        ASSERT_EQ(GetBitmapHeader(&c.input, &input), S_OK);
        const LONG width = input.biWidth;
        const LONG height = input.biHeight;
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        // Pels per metre in the picture aspect: width x aspect Y, height x aspect X.
        const LONG xPels = c.pels ? c.pels : width * static_cast<LONG>(c.ratioY);
        const LONG yPels = c.pels ? c.pels : height * static_cast<LONG>(c.ratioX);
        std::vector<ExpectedOutput> expected;
        // The order of the rows is the order in which the layouts must be offered, so it is part
        // of the expectation.
        const struct {
            const GUID* subtype;
            WORD bitCount;
            DWORD compression, sizeImage;
        } layouts[] = {{&MEDIASUBTYPE_RGB24, 24, BI_RGB, c.rgb24},
                       {&MEDIASUBTYPE_NV12, 12, kNv12, c.nv12},
                       {&MEDIASUBTYPE_YUY2, 16, kYuy2, c.yuy2},
                       {&MEDIASUBTYPE_RGB32, 32, BI_RGB, c.rgb32}};
        for (const auto& l : layouts) {
            // Two entries per layout, the VIDEOINFOHEADER2 first: layout i sits at positions 2i
            // and 2i + 1, so NV12 as a VIDEOINFOHEADER is position 3.
            expected.push_back({l.subtype, l.bitCount, l.compression, &FORMAT_VideoInfo2, 112, width, height,
                                l.sizeImage, 0, 0, c.ratioX, c.ratioY});
            expected.push_back({l.subtype, l.bitCount, l.compression, &FORMAT_VideoInfo, 88, width, height,
                                l.sizeImage, xPels, yPels, 0, 0});
        }
        Make(c.input);
        // The offered types are derived from the input, so the input pin has to be connected
        // before they are enumerated.
        ASSERT_EQ(ConnectInput(), S_OK);
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(OutputPin(m_filter)->EnumMediaTypes(&types), S_OK);
        // One slot more than the eight types expected. Next then returns S_FALSE for a short
        // fetch, and a ninth type would be noticed.
        AM_MEDIA_TYPE* offered[9] = {};
        ULONG fetched = 0;
        EXPECT_EQ(types->Next(std::size(offered), offered, &fetched), S_FALSE);
        // Also guards the loop, which indexes `expected` by the number fetched.
        ASSERT_EQ(fetched, expected.size());
        for (size_t i = 0; i < fetched; ++i) {
            // Appended rather than "position " + ...: GCC 12's i686 build warns (-Wrestrict) on
            // the inlined operator+ here, a false positive.
            ExpectOutputType(*offered[i], expected[i], std::string("position ").append(std::to_string(i)));
            // The caller owns each type that Next hands out; this frees the format block along
            // with the structure.
            DeleteMediaType(offered[i]);
        }
        types->Release();

        CMediaType type;
        // Running past the end is the normal way for a list to finish, and has its own success
        // code; a negative position is a caller's mistake and is an error.
        EXPECT_EQ(m_filter->GetMediaType(8, &type), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(m_filter->GetMediaType(-1, &type), E_INVALIDARG);
        for (int position = 0; position < 8; ++position) {
            ASSERT_EQ(m_filter->GetMediaType(position, &type), S_OK);
            // What the filter offers it must also take back, both at the pin and in the transform
            // check, or a peer that picked an offered type would be turned down.
            EXPECT_EQ(OutputPin(m_filter)->QueryAccept(&type), S_OK) << position;
            EXPECT_EQ(m_filter->CheckTransform(&c.input, &type), S_OK) << position;
        }
        StartAgain();
    }
}

// A downstream pin that takes one layout only connects with it, whatever comes before it.
TEST_F(OutputTypes, EachLayoutConnectsToAPinThatTakesOnlyIt) {
    for (const GUID* subtype :
         {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12}) {
        Make(MjpgType(64, 48));
        // The VIDEOINFOHEADER2 form is refused too, so the connection has to get past the earlier
        // offers. For RGB32 that means reaching position 7, the last one.
        m_sink->Pin()->m_accept = [subtype](const CMediaType& type) {
            return type.subtype == *subtype && type.formattype == FORMAT_VideoInfo;
        };
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
        // Both ends must hold the same type, since the filter writes by its own pin's type and the
        // peer reads by the other.
        EXPECT_EQ(m_sink->Pin()->CurrentMediaType().subtype, *subtype);
        EXPECT_EQ(m_filter->m_pOutput->CurrentMediaType().subtype, *subtype);
        StartAgain();
    }
}

// With this upstream filter the VIDEOINFOHEADER forms drop out of the list, so a position counts
// layouts directly: four entries instead of eight, in the same layout order.
TEST_F(OutputTypes, BelowTheDvdNavigatorOnlyTheSecondLayoutIsOffered) {
    m_filter = NewDecoderFilter();
    // Created by hand because Make passes no class id to the source, and here the id is what the
    // test is about.
    m_source = StubSourceFilter::Create(MjpgType(640, 480, 2835, 2835), CLSID_DVDNavigator);
    m_sink = StubSinkFilter::Create();
    ASSERT_EQ(ConnectInput(), S_OK);
    CMediaType type;
    const GUID* subtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32};
    for (int position = 0; position < 4; ++position) {
        ASSERT_EQ(m_filter->GetMediaType(position, &type), S_OK);
        EXPECT_EQ(type.formattype, FORMAT_VideoInfo2);
        EXPECT_EQ(type.subtype, *subtypes[position]);
    }
    EXPECT_EQ(m_filter->GetMediaType(4, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(m_filter->GetMediaType(-1, &type), E_INVALIDARG);
    // Accepts any subtype, so the first offer, RGB24, should win.
    m_sink->Pin()->m_accept = [](const CMediaType& t) { return t.formattype == FORMAT_VideoInfo2; };
    ASSERT_EQ(ConnectOutput(), S_OK);
    EXPECT_EQ(m_sink->Pin()->CurrentMediaType().subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(m_sink->Pin()->CurrentMediaType().formattype, FORMAT_VideoInfo2);
}

TEST_F(OutputTypes, OutputPinTakesOnlyVideoTypesOfTheOutputSize) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    auto* output = static_cast<CMjpgDecOutputPin*>(m_filter->GetPin(1));
    CMediaType mpeg = WithFormat(Rgb24VideoInfoType(640, 480), FORMAT_MPEGVideo, sizeof(MPEG1VIDEOINFO));
    CMediaType videoInfo2;
    // Position 0 is RGB24 in a VIDEOINFOHEADER2, used below as a type that has to pass.
    ASSERT_EQ(m_filter->GetMediaType(0, &videoInfo2), S_OK);
    // The subtype says YUY2 while the header still says 24-bit BI_RGB, so the size is right and
    // the description inconsistent.
    CMediaType yuy2 = Rgb24VideoInfoType(640, 480);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    // Each case spoils one property of a type that is otherwise the accepted 640x480 RGB24. The
    // short block has 80 of the 88 bytes a VIDEOINFOHEADER needs.
    const std::pair<const char*, CMediaType> cases[] = {
        {"641x480", Rgb24VideoInfoType(641, 480)},
        {"640x482", Rgb24VideoInfoType(640, 482)},
        {"MPEG video block", mpeg},
        {"short block", WithFormat(Rgb24VideoInfoType(640, 480), FORMAT_VideoInfo, 80)},
        {"YUY2 of the right size", yuy2},
        {"mirrored (negative width)", Rgb24VideoInfoType(-640, 480)},
        {"32 bits per pixel", WithBitmap(Rgb24VideoInfoType(640, 480), 32, BI_RGB)},
        {"7 bits per pixel", WithBitmap(Rgb24VideoInfoType(640, 480), 7, BI_RGB)},
        {"bit fields", WithBitmap(Rgb24VideoInfoType(640, 480), 24, BI_BITFIELDS)},
        {"a compression", WithBitmap(Rgb24VideoInfoType(640, 480), 24, 0x32595559)},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(output->CheckMediaType(&type), VFW_E_TYPE_NOT_ACCEPTED) << name;
    }
    // The unspoiled type passes, which shows that the refusals above come from the changed
    // property and not from the setup.
    CMediaType exact = Rgb24VideoInfoType(640, 480);
    EXPECT_EQ(output->CheckMediaType(&exact), S_OK);
    EXPECT_EQ(output->CheckMediaType(&videoInfo2), S_OK);
    // A top-down description of the same size passes: its rows are written top row first.
    CMediaType topDown = Rgb24VideoInfoType(640, -480);
    EXPECT_EQ(output->CheckMediaType(&topDown), S_OK);
}

// Each of the other layouts is taken exactly as offered: its subtype with its own bit count and
// compression, at the output size; RGB32 in either row order, YUY2 and NV12 only top-down
// (a positive height).
TEST_F(OutputTypes, OutputPinTakesEachLayoutOnlyAsOffered) {
    Make(MjpgType(640, 480));
    ASSERT_EQ(ConnectInput(), S_OK);
    auto* output = static_cast<CMjpgDecOutputPin*>(m_filter->GetPin(1));
    struct Case {
        const char* name;
        CMediaType type;
        HRESULT result;
    };
    // In the last case the NV12 block is relabelled and lengthened, but its bytes are still laid
    // out as a VIDEOINFOHEADER. The bitmap header therefore sits at byte 48, while a
    // VIDEOINFOHEADER2 is read from byte 72, and the check finds no valid description there.
    const Case cases[] = {
        {"RGB32", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 640, 480), S_OK},
        {"RGB32 top-down", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 640, -480), S_OK},
        {"RGB32 with any biSizeImage", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 640, 480, 5), S_OK},
        {"YUY2", VideoInfoType(MEDIASUBTYPE_YUY2, 16, kYuy2, 640, 480), S_OK},
        {"NV12", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 640, 480), S_OK},
        {"YUY2 top-down", VideoInfoType(MEDIASUBTYPE_YUY2, 16, kYuy2, 640, -480), VFW_E_TYPE_NOT_ACCEPTED},
        {"NV12 top-down", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 640, -480), VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB32 641x480", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 641, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"YUY2 640x482", VideoInfoType(MEDIASUBTYPE_YUY2, 16, kYuy2, 640, 482), VFW_E_TYPE_NOT_ACCEPTED},
        {"NV12 642x480", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 642, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"NV12 640x240", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 640, 240), VFW_E_TYPE_NOT_ACCEPTED},
        {"mirrored NV12", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, -640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB32 with bit fields", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_BITFIELDS, 640, 480),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB32 of 24 bits", VideoInfoType(MEDIASUBTYPE_RGB32, 24, BI_RGB, 640, 480),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"YUY2 as BI_RGB", VideoInfoType(MEDIASUBTYPE_YUY2, 16, BI_RGB, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"YUY2 with the NV12 code", VideoInfoType(MEDIASUBTYPE_YUY2, 16, kNv12, 640, 480),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"NV12 of 16 bits", VideoInfoType(MEDIASUBTYPE_NV12, 16, kNv12, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"ARGB32", VideoInfoType(MEDIASUBTYPE_ARGB32, 32, BI_RGB, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"YV12", VideoInfoType(MEDIASUBTYPE_YV12, 12, 0x32315659, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"UYVY", VideoInfoType(MEDIASUBTYPE_UYVY, 16, 0x59565955, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"NV12 in a VIDEOINFOHEADER2",
         WithFormat(VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 640, 480), FORMAT_VideoInfo2,
                    sizeof(VIDEOINFOHEADER2)),
         VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) EXPECT_EQ(output->CheckMediaType(&c.type), c.result) << c.name;
}

TEST_F(OutputTypes, DecideBufferSizeAsksForOneWholePaddedFrame) {
    // `grant` is what the allocator answers, with zero fields leaving the request as asked.
    // `failWith` is the allocator's own result and `result` is what DecideBufferSize must return.
    struct Case {
        const char* name;
        DWORD downstreamSizeImage;
        ALLOCATOR_PROPERTIES grant;
        HRESULT failWith;
        HRESULT result;
        long askedBytes;
    };
    // The frame needs 1928 x 480 = 925440 bytes; unpadded rows would give 1926 x 480 = 924480. A
    // grant of 925439 is one byte short, so the call must fail although the allocator reported
    // success. A larger grant is fine.
    const Case cases[] = {
        {"granted as asked", 925440, {}, S_OK, S_OK, 925440},
        {"two buffers of twice the size", 925440, {2, 2 * 925440, 0, 0}, S_OK, S_OK, 925440},
        {"smaller buffer", 925440, {0, 925439, 0, 0}, S_OK, E_FAIL, 925440},
        {"allocator refuses", 925440, {}, VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_COMMITTED, 925440},
        // BI_RGB lets downstream leave the size out, or get it wrong.
        {"downstream size 0", 0, {}, S_OK, S_OK, 925440},
        {"downstream size of unpadded rows", 924480, {}, S_OK, S_OK, 925440},
        // More than a frame is capped at the frame: nothing would ever be written there.
        {"downstream asks for more", 1000000, {}, S_OK, S_OK, 925440},
        {"downstream asks for 2 GB", 0x7FFFFFFF, {}, S_OK, S_OK, 925440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(MjpgType(642, 480));
        ASSERT_EQ(ConnectInput(), S_OK);
        m_sink->Pin()->m_proposed.push_back(Rgb24VideoInfoType(642, 480, c.downstreamSizeImage));
        ASSERT_EQ(ConnectOutput(), S_OK);
        // Confirms that the odd size really reached the connected type; otherwise the case would
        // test nothing.
        EXPECT_EQ(VideoInfo(m_sink->Pin()->CurrentMediaType())->bmiHeader.biSizeImage, c.downstreamSizeImage);

        FakeAllocator* allocator = FakeAllocator::Create();
        allocator->m_grant = c.grant;
        allocator->m_failWith = c.failWith;
        // Count, size, alignment and prefix all differ from the values expected below, so a field
        // passed through unchanged would be caught.
        ALLOCATOR_PROPERTIES request = {5, 10, 16, 8};
        EXPECT_EQ(m_filter->DecideBufferSize(allocator, &request), c.result);
        // One attempt only: after a refusal or a grant that is too small there is no second
        // request.
        EXPECT_EQ(allocator->m_setCount, 1);
        EXPECT_EQ(allocator->m_lastRequest.cBuffers, 1);
        EXPECT_EQ(allocator->m_lastRequest.cbBuffer, c.askedBytes);
        EXPECT_EQ(allocator->m_lastRequest.cbAlign, 1);
        EXPECT_EQ(allocator->m_lastRequest.cbPrefix, 0);
        // Shows that the call kept no reference to the allocator. It must be gone before
        // StartAgain, which compares the count of live objects.
        EXPECT_EQ(allocator->Release(), 0u);
        StartAgain();
    }
}

// Each layout's buffers hold one frame at its own stride, whatever downstream put in biSizeImage.
TEST_F(OutputTypes, DecideBufferSizeAsksForOneFrameOfTheConnectedLayout) {
    struct Case {
        const char* name;
        CMediaType type;
        long askedBytes;
    };
    // Each biSizeImage given here is misleading: 7, 0x7FFFFFFF, and 462240, which is NV12 without
    // row padding (642 x 720). The request must still be the padded size: 2568 x 480, 1284 x 480
    // and 644 x 720 = 463680.
    const Case cases[] = {
        {"RGB32", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 642, 480), 1232640},
        {"RGB32 top-down", VideoInfoType(MEDIASUBTYPE_RGB32, 32, BI_RGB, 642, -480, 7), 1232640},
        {"YUY2", VideoInfoType(MEDIASUBTYPE_YUY2, 16, kYuy2, 642, 480, 0x7FFFFFFF), 616320},
        {"NV12", VideoInfoType(MEDIASUBTYPE_NV12, 12, kNv12, 642, 480, 462240), 463680},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(MjpgType(642, 480));
        ASSERT_EQ(ConnectInput(), S_OK);
        // Lets every type through, so the one proposed on the next line can be agreed on whatever
        // its layout.
        m_sink->Pin()->m_accept = [](const CMediaType&) { return true; };
        m_sink->Pin()->m_proposed.push_back(c.type);
        ASSERT_EQ(ConnectOutput(), S_OK);
        // If the pins had settled on another layout, the byte count below would be judged against
        // the wrong frame, so the test stops here.
        ASSERT_EQ(m_sink->Pin()->CurrentMediaType().subtype, c.type.subtype);

        FakeAllocator* allocator = FakeAllocator::Create();
        ALLOCATOR_PROPERTIES request = {5, 10, 16, 8};
        EXPECT_EQ(m_filter->DecideBufferSize(allocator, &request), S_OK);
        EXPECT_EQ(allocator->m_lastRequest.cBuffers, 1);
        EXPECT_EQ(allocator->m_lastRequest.cbBuffer, c.askedBytes);
        EXPECT_EQ(allocator->Release(), 0u);
        StartAgain();
    }
}

} // namespace
