// Sequential Huffman encoding for tests: random valid tables, the canonical codes a table
// defines, a bit writer with 0xFF stuffing, and block encoding in the baseline syntax.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

struct HuffmanTableSpec {
    uint8_t bits[16] = {};
    uint8_t huffval[256] = {};
    int count = 0;
};

// A prefix code over `symbols` with random lengths of at most 16 bits, never using the all-ones
// code of any length. The symbols in `common` get short codes (2 to 5 bits) and the others long
// ones (8 to 12), as in the tables of photographs; without them every length is 2 to 12.
inline HuffmanTableSpec RandomHuffmanTable(std::vector<int> symbols, std::mt19937& rng,
                                           const std::vector<int>& common = {}) {
    std::shuffle(symbols.begin(), symbols.end(), rng);
    std::vector<int> lengths(symbols.size());
    std::uniform_int_distribution<int> pick(2, 12), pickShort(2, 5), pickLong(8, 12);
    for (size_t i = 0; i < symbols.size(); ++i) {
        const bool isCommon = std::find(common.begin(), common.end(), symbols[i]) != common.end();
        lengths[i] = common.empty() ? pick(rng) : isCommon ? pickShort(rng) : pickLong(rng);
    }
    // Lengthen codes until the Kraft sum leaves room for the reserved all-ones code.
    auto kraft = [&] {
        uint64_t sum = 0;
        for (int l : lengths) sum += uint64_t{1} << (16 - l);
        return sum;
    };
    while (kraft() > (uint64_t{1} << 16) - 1) {
        auto it = std::min_element(lengths.begin(), lengths.end());
        ++*it;
    }
    HuffmanTableSpec t;
    for (int length = 1; length <= 16; ++length)
        for (size_t i = 0; i < symbols.size(); ++i)
            if (lengths[i] == length) {
                ++t.bits[length - 1];
                t.huffval[t.count++] = static_cast<uint8_t>(symbols[i]);
            }
    return t;
}

inline std::vector<int> DcSymbols() {
    std::vector<int> s;
    for (int i = 0; i <= 11; ++i) s.push_back(i);
    return s;
}

inline std::vector<int> AcSymbols() {
    std::vector<int> s{0x00, 0xF0};
    for (int r = 0; r < 16; ++r)
        for (int size = 1; size <= 10; ++size) s.push_back(r << 4 | size);
    return s;
}

// Code and length of every symbol, assigned canonically as a decoder reconstructs them.
struct HuffmanCodes {
    uint16_t code[256] = {};
    uint8_t length[256] = {};
    explicit HuffmanCodes(const HuffmanTableSpec& t) {
        uint32_t code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < t.bits[len - 1]; ++i, ++k) {
                this->code[t.huffval[k]] = static_cast<uint16_t>(code++);
                length[t.huffval[k]] = static_cast<uint8_t>(len);
            }
            code <<= 1;
        }
    }
};

class BitWriter {
  public:
    std::vector<uint8_t> bytes;
    int64_t bitsWritten = 0; // entropy-coded bits, before stuffing

    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | ((value >> i) & 1);
            ++bitsWritten;
            if (++count_ == 8) Emit();
        }
    }
    // Pads the last byte with 1 bits, as an encoder does before a marker.
    void Flush() {
        while (count_ != 0) {
            acc_ = acc_ << 1 | 1;
            if (++count_ == 8) Emit();
        }
    }

  private:
    void Emit() {
        bytes.push_back(static_cast<uint8_t>(acc_));
        if (static_cast<uint8_t>(acc_) == 0xFF) bytes.push_back(0x00);
        acc_ = 0;
        count_ = 0;
    }
    uint32_t acc_ = 0;
    int count_ = 0;
};

inline int MagnitudeCategory(int v) {
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

inline void PutMagnitude(BitWriter& w, int v, int s) {
    if (s == 0) return;
    w.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << s) - 1), s);
}

constexpr uint8_t kTestZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Encodes one block (natural order) against the running DC predictor.
inline void EncodeBlock(BitWriter& w, const int16_t* coef, int16_t& pred, const HuffmanCodes& dc,
                        const HuffmanCodes& ac) {
    const int diff = coef[0] - pred;
    pred = coef[0];
    const int s = MagnitudeCategory(diff);
    w.Put(dc.code[s], dc.length[s]);
    PutMagnitude(w, diff, s);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = coef[kTestZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            w.Put(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        const int size = MagnitudeCategory(v);
        const int symbol = run << 4 | size;
        w.Put(ac.code[symbol], ac.length[symbol]);
        PutMagnitude(w, v, size);
        run = 0;
    }
    if (run > 0) w.Put(ac.code[0x00], ac.length[0x00]);
}

// A random block: DC within +-1023 (differences fit category 11), a few AC coefficients within +-1023,
// sometimes reaching 63.
inline void RandomBlock(int16_t* coef, std::mt19937& rng) {
    std::fill(coef, coef + 64, int16_t{0});
    std::uniform_int_distribution<int> dc(-1023, 1023), ac(-1023, 1023), count(0, 63), small(-3, 3);
    coef[0] = static_cast<int16_t>(dc(rng));
    const int n = count(rng);
    std::uniform_int_distribution<int> position(1, 63);
    for (int i = 0; i < n; ++i) {
        const int v = (i % 3 == 0) ? ac(rng) : small(rng);
        coef[kTestZigzag[position(rng)]] = static_cast<int16_t>(v);
    }
}
