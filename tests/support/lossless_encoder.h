// A small lossless encoder for tests: one grey component, any precision 2..16,
// predictor and point transform, and restart intervals after which prediction
// starts afresh. Its Huffman table gives every difference category 0..16 a code.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/huffman_encoder.h"
#include "tests/support/jpeg_stream.h"

struct LosslessImage {
    int width = 0, height = 0, precision = 8;
    std::vector<uint16_t> samples; // row by row, P-bit values
};

// Prediction of sample (x, y) from the reconstructed samples in the encoder's own terms
// (unsigned values, exact halvings); firstRow marks the first row of the scan or of an interval.
inline int32_t LosslessPrediction(const std::vector<int32_t>& rec, int width, int x, int y, bool firstRow,
                                  int predictor, int precision, int pt) {
    if (x == 0 && firstRow) return precision - pt - 1 >= 0 ? 1 << (precision - pt - 1) : 0;
    if (firstRow) return rec[y * width + x - 1];
    if (x == 0) return rec[(y - 1) * width];
    const int32_t ra = rec[y * width + x - 1], rb = rec[(y - 1) * width + x],
                  rc = rec[(y - 1) * width + x - 1];
    switch (predictor) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
    }
}

// The whole frame: SOI, DHT, SOF3, DRI (when restartInterval is not 0), SOS, the
// entropy-coded rows with RSTn markers between intervals, EOI. restartInterval counts samples.
inline JpegStream EncodeLossless(const LosslessImage& image, int predictor, int pt, int restartInterval = 0) {
    // Two codes of each length from 2 to 9 and one of 10: no code is all ones.
    HuffmanTableSpec table;
    const int counts[16] = {0, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) table.bits[i] = static_cast<uint8_t>(counts[i]);
    for (int c = 0; c <= 16; ++c) table.huffval[table.count++] = static_cast<uint8_t>(c);
    const HuffmanCodes codes(table);

    JpegStream s;
    s.Soi().Dht(0, 0, std::vector<int>(counts, counts + 16), [&] {
        std::vector<int> v;
        for (int c = 0; c <= 16; ++c) v.push_back(c);
        return v;
    }());
    s.Sof(0xC3, image.precision, image.height, image.width, {{1, 1, 1, 0}});
    if (restartInterval) s.Dri(restartInterval);
    s.Sos({{1, 0, 0}}, predictor, 0, 0, pt);

    std::vector<int32_t> rec(image.samples.size());
    BitWriter w;
    int inInterval = 0, marker = 0;
    bool intervalStart = true;
    const int n = image.width * image.height;
    for (int i = 0; i < n; ++i) {
        if (restartInterval && inInterval == restartInterval) {
            w.Flush();
            s.bytes.insert(s.bytes.end(), w.bytes.begin(), w.bytes.end());
            w = BitWriter();
            s.Marker(0xD0 + (marker++ & 7));
            inInterval = 0;
            intervalStart = true;
        }
        const int x = i % image.width, y = i / image.width;
        if (x == 0 && y != 0 && inInterval != 0) intervalStart = false;
        const int32_t value = image.samples[i] >> pt;
        rec[i] = value;
        const int32_t px =
            LosslessPrediction(rec, image.width, x, y, intervalStart, predictor, image.precision, pt);
        const int diff = static_cast<int16_t>(static_cast<uint16_t>(value - px)); // modulo 2^16
        if (diff == -32768) {
            w.Put(codes.code[16], codes.length[16]);
        } else {
            const int category = MagnitudeCategory(diff);
            w.Put(codes.code[category], codes.length[category]);
            PutMagnitude(w, diff, category);
        }
        ++inInterval;
    }
    w.Flush();
    s.bytes.insert(s.bytes.end(), w.bytes.begin(), w.bytes.end());
    s.Eoi();
    return s;
}
