// The weights that take JPEG's BT.601 Y, Cb, Cr to BT.709's, shared by the reference and the
// vector code. They are T = M709 * inverse(M601) (M the full-range RGB -> Y, Cb - 128, Cr - 128
// matrix of Kr, Kb: 0.299, 0.114 and 0.2126, 0.0722) times 2^14, rounded:
//   Y':  1, -0.1181879, -0.2126851     Cb': 0, 1.0186397, 0.1146180     Cr': 0, 0.0750494, 1.0253271
// The first column is (1, 0, 0): luma keeps its own sample and chroma needs no luma, so chroma
// converts at chroma resolution.
#pragma once

#include <cstdint>

namespace videocolour {

inline constexpr int32_t kShift = 14;
inline constexpr int32_t kRound = 1 << (kShift - 1);
inline constexpr int32_t kLumaCb = -1936, kLumaCr = -3485;
inline constexpr int32_t kCbCb = 16689, kCbCr = 1878;
inline constexpr int32_t kCrCb = 1230, kCrCr = 16799;

} // namespace videocolour
