// Truncated division of a window's pixel sum by its pixel count through a
// reciprocal, which vectorises where an integer division does not. Shared by
// boxMean and its tests, which check it against the division.
#pragma once

#include <cstdint>

namespace ravkacap {

// 1 / (rows x columns), from the reciprocals of the two counts, so that a
// row of outputs needs no division once the column reciprocals are known.
inline double windowReciprocal(double rowsReciprocal, double columnsReciprocal)
{
    return rowsReciprocal * columnsReciprocal;
}

// floor(sum / n) for 0 <= sum < 2^31 and n >= 1, given the reciprocal above
// (rows x columns = n). Why it is exact: with t = (sum + 0.5) / n, the
// distance from t to either integer around it is at least 0.5 / n, because
// sum mod n is a whole number from 0 to n - 1. sum + 0.5 is exact in a
// double, and the computed product is t times four roundings (1/rows,
// 1/columns, their product, the last product), each within 2^-53, so it is
// within t * 2^-51 of t. That is below 0.5 / n whenever sum + 0.5 < 2^50,
// far beyond any sum here, so the truncation lands on floor(t) = floor(sum / n).
inline uint8_t windowMean(int32_t sum, double reciprocal)
{
    return static_cast<uint8_t>(static_cast<int32_t>((static_cast<double>(sum) + 0.5) * reciprocal));
}

// The same in single precision, for windows of at most
// WINDOW_MEAN_FLOAT_PIXELS pixels, given the reciprocal rounded to a float.
// Why it is exact: sum <= 255 n < 2^22, so sum + 0.5 is an exact float; the
// product is t times roundings of at most 2^-24 each (the float reciprocal,
// the product; the double reciprocal's own are far smaller), so it is within
// t * 2^-23 * (1 + 2^-20) of t, below 0.5 / n when sum + 0.5 < 2^22 * (1 - 2^-20),
// which 255 * 16384 + 0.5 is.
inline constexpr int32_t WINDOW_MEAN_FLOAT_PIXELS = 16384;

inline float windowReciprocalFloat(double rowsReciprocal, double columnsReciprocal)
{
    return static_cast<float>(windowReciprocal(rowsReciprocal, columnsReciprocal));
}

inline uint8_t windowMeanFloat(int32_t sum, float reciprocal)
{
    return static_cast<uint8_t>(static_cast<int32_t>((static_cast<float>(sum) + 0.5f) * reciprocal));
}

// Single precision for windows of up to WINDOW_MEAN_CENTRED_PIXELS pixels:
// floor(sum / n) = floor(d / n + 128) with d = sum - 128 n, given
// offset = 128 n - 0.5. Why it is exact: |d| <= 128 n < 2^22, so sum, the
// offset and d + 0.5 = sum - offset are exact floats; t = (d + 0.5) / n lies
// at least 0.5 / n from any integer and |t| < 128, so the product is within
// |t| * 2^-23 * (1 + 2^-20) < 2^-16 * (1 + 2^-20) of t, and adding 128 (a
// result below 256) rounds by at most 2^-17 more. The total, below
// 2^-16 * (1.5 + 2^-20), stays under 0.5 / n for n <= 21845, so the
// truncation of the positive result lands on floor(t) + 128.
inline constexpr int32_t WINDOW_MEAN_CENTRED_PIXELS = 21845;

inline float windowOffset(int32_t pixels)
{
    return static_cast<float>(128 * pixels) - 0.5f;
}

inline uint8_t windowMeanCentred(int32_t sum, float offset, float reciprocal)
{
    const float lifted = (static_cast<float>(sum) - offset) * reciprocal + 128.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(lifted));
}

}  // namespace ravkacap
