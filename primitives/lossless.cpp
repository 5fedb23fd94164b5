// Lossless decoding: one Huffman-coded difference at a time, and the rows of
// samples rebuilt from them with the seven predictors.
//
// Samples are unsigned P-bit values (P up to 16) held in 16-bit words, and all
// sums are kept modulo 2^16, as the encoder forms the differences modulo 2^16.
// A word is therefore read as unsigned wherever its value matters beyond the
// low 16 bits of a sum: in the halvings of predictors 5 to 7 and in the clamp
// to bytes. For P of 15 or less this changes nothing; for 16-bit samples of
// 32768 and more it keeps them bright and their predictions right.
#include "primitives/bit_reader.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/lossless.h"
#endif

namespace ref {

int32_t DecodeDiffLossless(EntropyCursor* cursor, int16_t* diff, const HuffmanDecodeTable* spec) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    if (!diff || !spec) return StatusNullPointer;
    const BitStream bs = StreamOf(cursor);
    uint32_t t = 0;
    int32_t status = DecodeSymbol(bs, spec, &t);
    if (status != StatusOk) return status;
    int32_t value = 0;
    if (t >= 16) {
        // The one difference of 16 bits carries no extra bits. Symbols above 16
        // do not exist; they are taken for 16.
        value = 32768;
    } else if (t != 0) {
        status = ReceiveExtend(bs, static_cast<int>(t), &value);
        if (status != StatusOk) return status;
    }
    *diff = static_cast<int16_t>(static_cast<uint16_t>(value));
    return StatusOk;
}

int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform) {
    if (!diff || !out) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (precision < 2 || precision > 16 || pointTransform < 0) return StatusBadRange;
    const int32_t bits = precision - pointTransform - 1;
    const uint32_t initial = bits >= 0 ? uint32_t{1} << bits : 0;
    uint16_t sample = static_cast<uint16_t>(initial + static_cast<uint16_t>(diff[0]));
    out[0] = static_cast<int16_t>(sample);
    for (int32_t i = 1; i < count; ++i) {
        sample = static_cast<uint16_t>(sample + static_cast<uint16_t>(diff[i]));
        out[i] = static_cast<int16_t>(sample);
    }
    return StatusOk;
}

int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor) {
    if (!diff || !prev || !out) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (predictor < 1 || predictor > 7) return StatusBadRange;
    const auto u = [](int16_t v) { return static_cast<int32_t>(static_cast<uint16_t>(v)); };
    out[0] = static_cast<int16_t>(static_cast<uint16_t>(u(prev[0]) + u(diff[0])));
    for (int32_t i = 1; i < count; ++i) {
        const int32_t ra = u(out[i - 1]), rb = u(prev[i]), rc = u(prev[i - 1]);
        int32_t px = 0;
        switch (predictor) {
        case 1: px = ra; break;
        case 2: px = rb; break;
        case 3: px = rc; break;
        case 4: px = ra + rb - rc; break;
        // Arithmetic shifts: the halvings round toward minus infinity.
        case 5: px = ra + ((rb - rc) >> 1); break;
        case 6: px = rb + ((ra - rc) >> 1); break;
        default: px = (ra + rb) >> 1; break;
        }
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(px + u(diff[i])));
    }
    return StatusOk;
}

int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count) {
    if (!samples) return StatusNullPointer;
    if (count <= 0) return StatusBadSize;
    if (pointTransform < 0) return StatusBadShift;
    if (pointTransform == 0) return StatusOk;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v =
            pointTransform > 15 ? 0 : uint32_t{static_cast<uint16_t>(samples[i])} << pointTransform;
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
    }
    return StatusOk;
}

int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (size.width <= 0 || size.height <= 0) return StatusBadSize;
    if (srcStride <= 0 || dstStride <= 0) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const int16_t* s = reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                            static_cast<int64_t>(y) * srcStride);
        uint8_t* d = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x) {
            const uint16_t v = static_cast<uint16_t>(s[x]);
            d[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return StatusOk;
}

} // namespace ref

namespace variants {
constexpr VariantTable<decltype(ref::DecodeDiffLossless)> kDecodeDiffLossless =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeDiffLossless);
#if MJPGDEC_X86_VARIANTS
// SSSE3 carries the running sums from group to group with one byte shuffle instead of two word
// shuffles; SSE4.1 adds nothing to them. The shift gains nothing before AVX's three-operand forms;
// the clamp gains SSE4.1's unsigned minimum.
constexpr VariantTable<decltype(ref::LosslessReconstructFirstRow)> kLosslessReconstructFirstRow = {
    sse2::LosslessReconstructFirstRow,  sse2::LosslessReconstructFirstRow,
    ssse3::LosslessReconstructFirstRow, ssse3::LosslessReconstructFirstRow,
    ssse3::LosslessReconstructFirstRow, avx::LosslessReconstructFirstRow};
constexpr VariantTable<decltype(ref::LosslessReconstructRow)> kLosslessReconstructRow = {
    sse2::LosslessReconstructRow,  sse2::LosslessReconstructRow,  ssse3::LosslessReconstructRow,
    ssse3::LosslessReconstructRow, ssse3::LosslessReconstructRow, avx::LosslessReconstructRow};
constexpr VariantTable<decltype(ref::LosslessShiftLeft)> kLosslessShiftLeft = {
    sse2::LosslessShiftLeft, sse2::LosslessShiftLeft, sse2::LosslessShiftLeft,
    sse2::LosslessShiftLeft, sse2::LosslessShiftLeft, avx::LosslessShiftLeft};
constexpr VariantTable<decltype(ref::LosslessClampToBytes)> kLosslessClampToBytes = {
    sse2::LosslessClampToBytes, sse2::LosslessClampToBytes,  sse2::LosslessClampToBytes,
    sse2::LosslessClampToBytes, sse41::LosslessClampToBytes, avx::LosslessClampToBytes};
#else
constexpr VariantTable<decltype(ref::LosslessReconstructFirstRow)> kLosslessReconstructFirstRow =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::LosslessReconstructFirstRow);
constexpr VariantTable<decltype(ref::LosslessReconstructRow)> kLosslessReconstructRow =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::LosslessReconstructRow);
constexpr VariantTable<decltype(ref::LosslessShiftLeft)> kLosslessShiftLeft =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::LosslessShiftLeft);
constexpr VariantTable<decltype(ref::LosslessClampToBytes)> kLosslessClampToBytes =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::LosslessClampToBytes);
#endif
} // namespace variants

int32_t DecodeDiffLossless(EntropyCursor* cursor, int16_t* diff, const HuffmanDecodeTable* spec) {
    return Route(variants::kDecodeDiffLossless, cursor, diff, spec);
}

int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform) {
    return Route(variants::kLosslessReconstructFirstRow, diff, out, count, precision, pointTransform);
}

int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor) {
    return Route(variants::kLosslessReconstructRow, diff, prev, out, count, predictor);
}

int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count) {
    return Route(variants::kLosslessShiftLeft, pointTransform, samples, count);
}

int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size) {
    return Route(variants::kLosslessClampToBytes, src, srcStride, dst, dstStride, size);
}
