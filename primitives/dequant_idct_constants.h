// The constants that define the inverse transform, shared by the reference and the vector code
// (which arranges them in the pair order of its multiply-adds).
//
// Row pass: per-row-group coefficient matrices (scale 2^14 x 2 sqrt(2), with the factor
// sqrt(2) cos(g pi / 16) that the column factorisation expects already folded in), 32-bit sums,
// shift by 11. Column pass: the tangent factorisation in saturating 16-bit arithmetic with
// high-half multiplies, shift by 6.
#pragma once

#include <cstdint>

namespace idct {

// kRowMatrix[g][n][u]: output position n (0..3; 7 - n is the even sum minus the odd sum) from
// frequency u.
inline constexpr int32_t kRowMatrix[4][4][8] = {
    {{16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
     {16384, 19266, 8867, -4520, -16384, -22725, -21407, -12873},
     {16384, 12873, -8867, -22725, -16384, 4520, 21407, 19266},
     {16384, 4520, -21407, -12873, 16384, 19266, -8867, -22725}},
    {{22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
     {22725, 26722, 12299, -6270, -22725, -31521, -29692, -17855},
     {22725, 17855, -12299, -31521, -22725, 6270, 29692, 26722},
     {22725, 6270, -29692, -17855, 22725, 26722, -12299, -31521}},
    {{21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
     {21407, 25172, 11585, -5906, -21407, -29692, -27969, -16819},
     {21407, 16819, -11585, -29692, -21407, 5906, 27969, 25172},
     {21407, 5906, -27969, -16819, 21407, 25172, -11585, -29692}},
    {{19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
     {19266, 22654, 10426, -5315, -19266, -26722, -25172, -15137},
     {19266, 15137, -10426, -26722, -19266, 5315, 25172, 22654},
     {19266, 5315, -25172, -15137, 19266, 22654, -10426, -26722}},
};

// Row group of each block row, and the row's rounding term (row 0's also rounds the final
// column shift). They follow no formula; they are part of the transform's definition.
inline constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t kRowRounding[8] = {65536, 2901, 2260, 1704, 1024, 455, 512, 373};

inline constexpr int32_t kT1 = 13036;  // tan(pi/16) x 65536
inline constexpr int32_t kT2 = 27146;  // tan(2 pi/16) x 65536
inline constexpr int32_t kT3 = -21746; // tan(3 pi/16) x 65536 - 65536
inline constexpr int32_t kC4 = -19195; // cos(4 pi/16) x 65536 - 65536

// The reduced 4-point transform (DequantIdct4x4Blocks): kReduced4[x][u] =
// round(8192 C(u) / 2 cos((2x + 1) u pi / 8)), C(0) = 1 / sqrt(2); rows shift by 11, columns by 15.
inline constexpr int32_t kReduced4[4][4] = {
    {2896, 3784, 2896, 1567},
    {2896, 1567, -2896, -3784},
    {2896, -1567, -2896, 3784},
    {2896, -3784, 2896, -1567},
};
inline constexpr int32_t kReduced4RowRounding = 1 << 10;
inline constexpr int32_t kReduced4ColumnRounding = 1 << 14;

} // namespace idct
