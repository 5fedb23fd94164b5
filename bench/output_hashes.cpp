// Prints what the decoder makes of every image of the project, one line per image, dispatch level,
// thread count and output layout: the frame call's result and a hash of the whole output buffer
// (prefilled, so that bytes left unwritten count too). Two runs print the same lines exactly when
// the decoder's output and statuses are the same, which is what a restructuring must keep.
//
//   output_hashes [--cuts DIR] DIR...
//
// Every .jpg and .bin file under each DIR is decoded whole; the files under a --cuts DIR are also
// decoded cut short (at a quarter, half and three quarters of their length and two bytes before
// the end), for the damaged paths.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "primitives/primitives.h"

namespace {

namespace fs = std::filesystem;

struct Image {
    std::string name;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t kFill = 0xA5;

uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t hash = 14695981039346656037ull) {
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void AddDirectory(const fs::path& dir, bool cuts, std::vector<Image>* images) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext == ".jpg" || ext == ".bin") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const std::string root = dir.filename().string();
    for (const fs::path& file : files) {
        Image whole{root + "/" + fs::relative(file, dir).string(), ReadAll(file)};
        images->push_back(whole);
        if (!cuts) continue;
        const size_t size = whole.bytes.size();
        const size_t lengths[] = {size / 4, size / 2, 3 * size / 4, size >= 2 ? size - 2 : 0};
        for (size_t length : lengths) {
            Image cut{whole.name + "@" + std::to_string(length),
                      std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + length)};
            images->push_back(cut);
        }
    }
}

struct Layout {
    const char* name;
    int32_t format;
};

constexpr Layout kLayouts[] = {
    {"bgr", JpegFormatPackedBgr}, {"bgrx", JpegFormatPackedBgrx},     {"yuy2", JpegFormatYuy2},
    {"nv12", JpegFormatNv12},     {"planar420", JpegFormatPlanar420},
};

// One frame call in the layout, with the output prefilled; returns the call's result and the hash.
int32_t DecodeOne(const Image& image, int32_t width, int32_t height, const Layout& layout,
                  JpegDecoder* decoder, uint64_t* hash) {
    const int32_t length = static_cast<int32_t>(image.bytes.size());
    const uint8_t* data = image.bytes.empty() ? nullptr : image.bytes.data();
    const int64_t w = width, h = height;
    if (layout.format == JpegFormatNv12) {
        const int32_t step = static_cast<int32_t>(((w + 1) / 2 * 2 + 3) & ~int64_t{3});
        std::vector<uint8_t> luma(static_cast<size_t>(step * h), kFill);
        std::vector<uint8_t> chroma(static_cast<size_t>(step * ((h + 1) / 2)), kFill);
        const int32_t result =
            JpegDecodeFrameNv12(length, data, luma.data(), chroma.data(), width, height, step, decoder);
        *hash = Fnv1a(chroma, Fnv1a(luma));
        return result;
    }
    int64_t bytes = 0;
    switch (layout.format) {
    case JpegFormatPackedBgr: bytes = ((3 * w + 3) & ~int64_t{3}) * h; break;
    case JpegFormatPackedBgrx: bytes = 4 * w * h; break;
    case JpegFormatYuy2: bytes = ((4 * ((w + 1) / 2) + 3) & ~int64_t{3}) * h; break;
    default: {
        // The padded frame of the largest MCU the planar layout takes (16 x 16).
        const int64_t pw = (w + 15) & ~int64_t{15}, ph = (h + 15) & ~int64_t{15};
        bytes = pw * ph * 3 / 2 + (3 * pw + 3);
        break;
    }
    }
    std::vector<uint8_t> out(static_cast<size_t>(bytes), kFill);
    const int32_t result = JpegDecodeFrame(length, data, out.data(), width, height, layout.format, decoder);
    *hash = Fnv1a(out);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Image> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool cuts = arg == "--cuts";
        if (cuts && ++i >= argc) break;
        const fs::path dir = argv[i];
        if (!fs::is_directory(dir)) {
            std::fprintf(stderr, "output_hashes: no folder %s\n", argv[i]);
            return 2;
        }
        AddDirectory(dir, cuts, &images);
    }
    if (images.empty()) {
        std::fprintf(stderr, "usage: output_hashes [--cuts DIR] DIR...\n");
        return 2;
    }
    const int32_t threadCounts[] = {1, 3, 8};
    for (int32_t level = 0; level < kDispatchLevelCount; ++level) {
        if (!DispatchLevelSupported(level)) continue;
        for (int32_t threads : threadCounts) {
            JpegDecoder* decoder = nullptr;
            if (JpegDecoderCreate(&decoder) != 1) return 1;
            // After the creation, which selects a level of its own.
            ForceDispatchLevel(level);
            JpegDecoderSetThreads(decoder, threads);
            for (const Image& image : images) {
                int32_t width = 0, height = 0;
                const uint8_t* data = image.bytes.empty() ? nullptr : image.bytes.data();
                if (JpegReadFrameSize(static_cast<int32_t>(image.bytes.size()), data, &width, &height,
                                      decoder) != 0 ||
                    static_cast<int64_t>(width) * height > (int64_t{1} << 26)) {
                    width = height = 16;
                }
                for (const Layout& layout : kLayouts) {
                    uint64_t hash = 0;
                    const int32_t result = DecodeOne(image, width, height, layout, decoder, &hash);
                    std::printf("%s %dx%d %s t%d %s %d %016llx\n", image.name.c_str(), width, height,
                                DispatchLevelName(level), threads, layout.name, result,
                                static_cast<unsigned long long>(hash));
                }
            }
            JpegDecoderDestroy(decoder);
        }
    }
    return 0;
}
