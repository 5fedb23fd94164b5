// A small baseline JPEG writer for tests: quantised coefficient blocks in, a complete
// interchange-format stream out (SOI, APP0, APP14, DQT, DHT, DRI, SOF, SOS, entropy-coded data
// with RSTn markers, EOI), with the stream offsets a test needs to damage or cut the data.
//
// The entropy-coded data interleaves the blocks of every MCU in frame-header order, whatever
// order the scan header lists the components in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/huffman_encoder.h"
#include "tests/support/jpeg_stream.h"

using CoefficientBlock = std::array<int16_t, 64>; // natural (row-major) order

// The tables of T.81 Annex K.3 (K.3 to K.6): luminance DC, chrominance DC, luminance AC,
// chrominance AC, as BITS and HUFFVAL. The encoder keeps its own copy rather than the decoder's,
// so that a wrong entry in the decoder's standard tables shows as a wrong picture.
inline HuffmanTableSpec StandardHuffmanTable(int tc, int th) {
    static const uint8_t kDcBits[2][16] = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                           {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}};
    static const uint8_t kAcBits[2][16] = {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                           {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
    static const uint8_t kAcValues[2][162] = {
        {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
         0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
         0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
         0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
         0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
         0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
         0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
         0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
         0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
         0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
        {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
         0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
         0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
         0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
         0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
         0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
         0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
         0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
         0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
         0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
    HuffmanTableSpec t;
    const uint8_t* bits = tc == 0 ? kDcBits[th & 1] : kAcBits[th & 1];
    for (int i = 0; i < 16; ++i) {
        t.bits[i] = bits[i];
        t.count += bits[i];
    }
    for (int i = 0; i < t.count; ++i) t.huffval[i] = tc == 0 ? static_cast<uint8_t>(i) : kAcValues[th & 1][i];
    return t;
}

struct EncoderComponent {
    int id = 1;
    int h = 1, v = 1;   // sampling factors
    int tq = 0;         // quantisation table
    int td = 0, ta = 0; // Huffman tables named in the scan header (0 luminance, 1 chrominance)
};

// The coefficients of an image: per component, its blocks row by row over the image padded to
// whole MCUs.
struct BaselineImage {
    int width = 8, height = 8;
    std::vector<EncoderComponent> components;
    std::vector<std::vector<CoefficientBlock>> blocks;

    BaselineImage(int x, int y, std::vector<EncoderComponent> c)
        : width(x), height(y), components(std::move(c)), blocks(components.size()) {
        for (size_t i = 0; i < components.size(); ++i)
            blocks[i].assign(
                static_cast<size_t>(BlocksWide(static_cast<int>(i)) * BlocksHigh(static_cast<int>(i))),
                CoefficientBlock{});
    }
    int MaxH() const {
        int m = 1;
        for (const auto& c : components) m = std::max(m, c.h);
        return m;
    }
    int MaxV() const {
        int m = 1;
        for (const auto& c : components) m = std::max(m, c.v);
        return m;
    }
    int McuWidth() const { return 8 * MaxH(); }
    int McuHeight() const { return 8 * MaxV(); }
    int McusPerRow() const { return (width + McuWidth() - 1) / McuWidth(); }
    int McuRows() const { return (height + McuHeight() - 1) / McuHeight(); }
    int BlocksWide(int c) const { return McusPerRow() * components[static_cast<size_t>(c)].h; }
    int BlocksHigh(int c) const { return McuRows() * components[static_cast<size_t>(c)].v; }
    CoefficientBlock& Block(int c, int bx, int by) {
        return blocks[static_cast<size_t>(c)][static_cast<size_t>(by * BlocksWide(c) + bx)];
    }
    const CoefficientBlock& Block(int c, int bx, int by) const {
        return blocks[static_cast<size_t>(c)][static_cast<size_t>(by * BlocksWide(c) + bx)];
    }
};

struct BaselineOptions {
    int sofCode = 0xC0;         // 0xC1 for an extended sequential frame
    std::vector<int> scanOrder; // frame indices in the order the scan header lists them; empty: frame order
    int restartInterval = 0;    // MCUs per interval; 0: no DRI and no RSTn
    std::vector<int> restartNumbers; // n of the k-th RSTn marker, cycled; empty: 0, 1, ... 7, 0, ...
    int adobeTransform = -1;         // write APP14 with this transform; -1: none
    bool jfif = true;                // write APP0 JFIF
    bool huffmanTables = true;       // write DHT segments with the four standard tables
    // Quantisation tables in zig-zag order, as DQT carries them; every slot a component names is
    // written.
    std::array<std::array<uint8_t, 64>, 4> quant = [] {
        std::array<std::array<uint8_t, 64>, 4> q{};
        for (auto& t : q) t.fill(1);
        return q;
    }();
};

struct EncodedJpeg {
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> at;  // named header field offsets (see JpegStream)
    size_t scanStart = 0;              // first byte of entropy-coded data
    size_t scanEnd = 0;                // the EOI marker
    std::vector<size_t> mcuByte;       // offset of the byte that holds each MCU's first bit
    std::vector<size_t> restartMarker; // offset of the 0xFF of each RSTn marker
};

inline EncodedJpeg EncodeBaseline(const BaselineImage& image, const BaselineOptions& options = {}) {
    JpegStream s;
    s.Soi();
    if (options.jfif) s.App0Jfif();
    if (options.adobeTransform >= 0) s.App14Adobe(options.adobeTransform);
    bool tqUsed[4] = {};
    for (const auto& c : image.components) tqUsed[c.tq & 3] = true;
    for (int tq = 0; tq < 4; ++tq)
        if (tqUsed[tq])
            s.Dqt(tq, 0,
                  std::vector<int>(options.quant[static_cast<size_t>(tq)].begin(),
                                   options.quant[static_cast<size_t>(tq)].end()));
    if (options.huffmanTables)
        for (int tc = 0; tc < 2; ++tc)
            for (int th = 0; th < 2; ++th) {
                const HuffmanTableSpec t = StandardHuffmanTable(tc, th);
                s.Dht(tc, th, std::vector<int>(t.bits, t.bits + 16),
                      std::vector<int>(t.huffval, t.huffval + t.count));
            }
    if (options.restartInterval > 0) s.Dri(options.restartInterval);
    std::vector<JpegStream::FrameComponent> frame;
    for (const auto& c : image.components) frame.push_back({c.id, c.h, c.v, c.tq});
    s.Sof(options.sofCode, 8, image.height, image.width, frame);
    std::vector<int> order = options.scanOrder;
    if (order.empty())
        for (size_t i = 0; i < image.components.size(); ++i) order.push_back(static_cast<int>(i));
    std::vector<JpegStream::ScanComponent> scan;
    for (int i : order) {
        const auto& c = image.components[static_cast<size_t>(i)];
        scan.push_back({c.id, c.td, c.ta});
    }
    s.Sos(scan);

    EncodedJpeg out;
    out.scanStart = s.bytes.size();
    std::vector<HuffmanCodes> dc, ac;
    for (int th = 0; th < 2; ++th) {
        dc.emplace_back(StandardHuffmanTable(0, th));
        ac.emplace_back(StandardHuffmanTable(1, th));
    }
    std::vector<int16_t> predictor(image.components.size(), 0);
    BitWriter w;
    auto flush = [&] {
        w.Flush();
        s.bytes.insert(s.bytes.end(), w.bytes.begin(), w.bytes.end());
        w = BitWriter{};
    };
    const int mcus = image.McusPerRow() * image.McuRows();
    int restarts = 0;
    for (int m = 0; m < mcus; ++m) {
        if (options.restartInterval > 0 && m > 0 && m % options.restartInterval == 0) {
            flush();
            const int n =
                options.restartNumbers.empty()
                    ? restarts % 8
                    : options.restartNumbers[static_cast<size_t>(restarts) % options.restartNumbers.size()];
            out.restartMarker.push_back(s.bytes.size());
            s.Marker(0xD0 + n);
            ++restarts;
            std::fill(predictor.begin(), predictor.end(), int16_t{0});
        }
        out.mcuByte.push_back(s.bytes.size() + w.bytes.size());
        const int mx = m % image.McusPerRow(), my = m / image.McusPerRow();
        for (size_t c = 0; c < image.components.size(); ++c) {
            const auto& comp = image.components[c];
            for (int j = 0; j < comp.v; ++j)
                for (int k = 0; k < comp.h; ++k)
                    EncodeBlock(w, image.Block(static_cast<int>(c), mx * comp.h + k, my * comp.v + j).data(),
                                predictor[c], dc[static_cast<size_t>(comp.td & 1)],
                                ac[static_cast<size_t>(comp.ta & 1)]);
        }
    }
    flush();
    out.scanEnd = s.bytes.size();
    s.Eoi();
    out.bytes = std::move(s.bytes);
    out.at = std::move(s.at);
    return out;
}

// Random blocks: a DC anywhere in most of the sample range and a few low-frequency AC terms, so
// that every block, and every MCU row, looks different.
inline void FillRandom(BaselineImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dc(-700, 700), ac(-60, 60), count(0, 6), position(1, 20);
    for (auto& component : image.blocks)
        for (auto& block : component) {
            block.fill(0);
            block[0] = static_cast<int16_t>(dc(rng));
            for (int n = count(rng); n > 0; --n)
                block[kTestZigzag[position(rng)]] = static_cast<int16_t>(ac(rng));
        }
}
