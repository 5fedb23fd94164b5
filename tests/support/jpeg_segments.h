// Reads the tables of a well-formed JPEG file's header, independently of the
// decoder, so that tests can compare what the decoder stored.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Walks the marker segments from just after SOI until SOS, a byte other than 0xFF or the end of
// the data, and copies out each DHT and DQT table. Tables are appended in file order, so one that
// is redefined later appears twice instead of replacing the first.
struct FileHuffmanTable {
    int tc = 0, th = 0;
    std::array<uint8_t, 16> bits{};
    std::vector<uint8_t> huffval;
};

struct FileTables {
    std::vector<FileHuffmanTable> huffman;
    std::vector<std::pair<int, std::array<uint8_t, 64>>> quant; // (Tq, zig-zag values), 8-bit only
};

inline FileTables ReadFileTables(const std::vector<uint8_t>& d) {
    FileTables t;
    size_t pos = 2;
    while (pos + 4 <= d.size() && d[pos] == 0xFF && d[pos + 1] != 0xDA) {
        const int code = d[pos + 1];
        const size_t length = static_cast<size_t>(d[pos + 2] << 8 | d[pos + 3]);
        size_t p = pos + 4;
        // The length field counts its own two bytes but not the marker: a one-table DQT at pos 2
        // has length 67, so the next marker is at 71.
        const size_t end = pos + 2 + length;
        if (code == 0xC4) {
            while (p < end) {
                FileHuffmanTable h;
                h.tc = d[p] >> 4;
                h.th = d[p] & 15;
                int count = 0;
                for (int i = 0; i < 16; ++i) count += h.bits[i] = d[p + 1 + i];
                h.huffval.assign(d.begin() + static_cast<long>(p + 17),
                                 d.begin() + static_cast<long>(p + 17 + count));
                t.huffman.push_back(h);
                // One class and id byte, 16 counts, then the symbols; a segment may hold several
                // tables.
                p += 17 + count;
            }
        } else if (code == 0xDB) {
            while (p < end) {
                std::array<uint8_t, 64> values{};
                for (int i = 0; i < 64; ++i) values[i] = d[p + 1 + i];
                t.quant.push_back({d[p] & 15, values});
                p += 65;
            }
        }
        pos = end;
    }
    return t;
}
