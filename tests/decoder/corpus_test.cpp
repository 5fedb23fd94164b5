// The encoder corpus (tests/data/make-corpus, made at build time from the photographs): every
// sampling, colour marking and quantiser width that ffmpeg and cjpeg write, each decoded at every
// dispatch level and held against libjpeg's own decoding of the same bytes (jpeglib: accurate
// integer IDCT, fancy upsampling).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/jpeglib_oracle.h"
#include "tests/support/oracle.h"

namespace {

constexpr uint8_t kFill = 0xA5;
// Our IDCT and colour rounding differ from libjpeg's by design, and so do the bottom rows of
// vertically interpolated chroma (we lean on the encoder's padding rows where libjpeg repeats
// the last real row).
constexpr int32_t kMaxAbs = 6;
constexpr double kMinPsnr = 45.0;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Entry {
    std::string file, flavour;
};

std::vector<Entry> Manifest() {
    std::vector<Entry> entries;
    std::ifstream manifest(std::string(MJPGDEC_CORPUS_DIR) + "/manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        Entry e;
        fields >> e.file;
        std::getline(fields, e.flavour);
        if (!e.file.empty()) entries.push_back(e);
    }
    return entries;
}

TEST(Corpus, EncoderFlavoursAgainstLibjpeg) {
    const std::vector<Entry> entries = Manifest();
    ASSERT_GE(entries.size(), 40u) << "corpus missing from " << MJPGDEC_CORPUS_DIR;
    Instance instance;
    double worstPsnr = 1e9;
    int32_t worstAbs = 0;
    std::string worstPsnrName, worstAbsName;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.file + ":" + e.flavour);
        const std::vector<uint8_t> bytes = ReadFile(std::string(MJPGDEC_CORPUS_DIR) + "/" + e.file);
        ASSERT_FALSE(bytes.empty());
        const ReferenceFrame reference = JpeglibDecode(bytes);
        ASSERT_TRUE(reference.ok) << "libjpeg: " << reference.error;
        const BgrPicture& theirs = reference.picture;
        BgrPicture first;
        for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
            if (!DispatchLevelSupported(level)) continue;
            ForcedLevel forced(level);
            BgrPicture ours;
            ours.Resize(theirs.width, theirs.height, kFill);
            ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), ours.pixels.data(),
                                      theirs.width, theirs.height, JpegFormatPackedBgr, instance.decoder),
                      0)
                << DispatchLevelName(level);
            if (first.pixels.empty()) {
                first = ours;
                const PictureDifference d =
                    ComparePictures(ours, theirs, kFill, [](int32_t) { return false; });
                EXPECT_TRUE(d.maxAbs <= kMaxAbs && d.psnr >= kMinPsnr && d.paddingWritten == 0)
                    << theirs.width << "x" << theirs.height << ": " << DescribeDifference(d);
                if (d.psnr < worstPsnr) worstPsnr = d.psnr, worstPsnrName = e.file;
                if (d.maxAbs > worstAbs) worstAbs = d.maxAbs, worstAbsName = e.file;
            } else {
                // Every level gives the same bytes.
                EXPECT_TRUE(ours.pixels == first.pixels) << DispatchLevelName(level);
            }
        }
    }
    std::printf("[ measured ] corpus: %zu images; max |diff| %d (%s); min PSNR %.2f dB (%s)\n",
                entries.size(), worstAbs, worstAbsName.c_str(), worstPsnr, worstPsnrName.c_str());
}

// The planar layout takes only the classes with their plain factors: a frame whose MCU differs
// from its class's is refused before anything is written, since the caller sized the buffer by
// the class.
TEST(Corpus, PlanarLayoutRefusesOtherFactors) {
    const struct {
        const char* file;
        bool decodes;
    } cases[] = {
        {"cjpeg_420.jpg", true},
        {"cjpeg_422.jpg", true},
        {"cjpeg_444.jpg", true},
        {"ffmpeg_422p_default.jpg", false}, // 4:2:2 with 16 x 16 MCUs
        {"ffmpeg_444p_default.jpg", false}, // 4:4:4 with 8 x 16 MCUs
        {"cjpeg_440.jpg", false},
        {"cjpeg_411.jpg", false},
    };
    Instance instance;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadFile(std::string(MJPGDEC_CORPUS_DIR) + "/" + c.file);
        ASSERT_FALSE(bytes.empty());
        int32_t width = 0, height = 0;
        ASSERT_EQ(JpegReadFrameSize(static_cast<int32_t>(bytes.size()), bytes.data(), &width, &height,
                                    instance.decoder),
                  0);
        // Room for the padded planes at the largest MCU, so that only the refusal can fail.
        const size_t padded = static_cast<size_t>((width + 31) / 32 * 32) * ((height + 31) / 32 * 32);
        std::vector<uint8_t> out(padded * 3 / 2, kFill);
        EXPECT_EQ(JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), out.data(), width, height,
                                  JpegFormatPlanar420, instance.decoder),
                  c.decodes ? 0 : 1);
        if (!c.decodes) {
            for (uint8_t v : out) ASSERT_EQ(v, kFill);
        }
    }
}

} // namespace
