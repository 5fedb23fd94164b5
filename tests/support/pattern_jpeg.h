// Baseline 4:2:0 test pictures whose every block differs from its neighbours, so that a row
// in the wrong place, a sheared frame or a frame swapped for another shows. `seed` makes
// pictures of one size differ from each other.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/baseline_encoder.h"

inline EncodedJpeg PatternStream(int width, int height, int seed = 0) {
    BaselineImage image(width, height, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 0, 1, 1}, {3, 1, 1, 0, 1, 1}});
    for (int c = 0; c < 3; ++c) {
        for (int by = 0; by < image.BlocksHigh(c); ++by) {
            for (int bx = 0; bx < image.BlocksWide(c); ++bx) {
                CoefficientBlock& block = image.Block(c, bx, by);
                block[0] = static_cast<int16_t>(((bx * 37 + by * 53 + c * 11 + seed * 29) % 160 - 80) * 8);
                block[1] = static_cast<int16_t>(((by + seed) % 5) * 20 - 40);
                block[8] = static_cast<int16_t>((bx % 7) * 15 - 45);
            }
        }
    }
    return EncodeBaseline(image);
}

inline std::vector<uint8_t> PatternJpeg(int width, int height, int seed = 0) {
    return PatternStream(width, height, seed).bytes;
}
