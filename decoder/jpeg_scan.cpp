// Hands a scan to the coding process of its frame, and the restart processing
// that every process shares.
#include "decoder/jpeg_internal.h"

int32_t JpegRestart(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    // Bits left over before the marker belong to no block.
    if (BitReaderStateReset(instance->entropy.Get(&instance->entropy)) != StatusOk) return JpegErrPrimitive;
    for (int32_t i = 0; i < instance->componentCount && i < 4; ++i)
        if (instance->components[i]) instance->components[i]->dcPredictor = 0;
    // Whatever marker comes next is taken for the expected RSTn: a camera that
    // numbers its markers wrongly still decodes. Without one, decoding goes on.
    if (instance->marker != 0 || JpegFindMarker(instance) == JpegOk) instance->marker = 0;
    instance->restartCountdown = instance->restartInterval;
    return JpegOk;
}
