// Huffman tables from fuzz input, for the entropy fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/reference.h"

namespace fuzz {

// A table from 16 count bytes (kept small so that most tables build) and 32 symbols, the rest
// derived from them; false when the input is short or the counts make no table.
inline bool TakeTable(const uint8_t*& p, size_t& left, HuffmanDecodeTable* spec) {
    if (left < 16 + 32) return false;
    uint8_t bits[16], huffval[256] = {};
    for (int i = 0; i < 16; ++i) bits[i] = p[i] % 24;
    std::memcpy(huffval, p + 16, 32);
    for (int i = 32; i < 256; ++i) huffval[i] = static_cast<uint8_t>(huffval[i % 32] + i / 32);
    p += 48;
    left -= 48;
    return ref::DecodeTableBuild(bits, huffval, spec) == StatusOk;
}

} // namespace fuzz
