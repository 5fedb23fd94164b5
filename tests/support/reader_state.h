// The reader states of the Huffman decoders' canonical-state contract, for tests.
#pragma once

#include "primitives/bit_reader.h"
#include "primitives/primitives.h"

// The same reader at the same bit that has fetched less ahead: only the unused bits of the
// partly used byte pending, pos on the byte after it, no marker met yet.
inline EntropyCursor FetchedLess(const EntropyCursor& cursor) {
    EntropyCursor less = cursor;
    int32_t p = cursor.pos;
    if (cursor.marker != 0) {
        --p;
        while (p > 0 && cursor.data[p - 1] == 0xFF) --p;
        less.marker = 0;
    } else if (p == cursor.size) {
        while (p > 0 && cursor.data[p - 1] == 0xFF) --p;
    }
    for (int n = cursor.bits.bitCount >> 3; n > 0; --n) p = FetchedByteStart(cursor.data, p);
    less.pos = p;
    less.bits.bitCount = cursor.bits.bitCount & 7;
    // The oldest pending bits are the top ones.
    less.bits.accumulator = cursor.bits.accumulator >> (cursor.bits.bitCount - less.bits.bitCount);
    return less;
}
