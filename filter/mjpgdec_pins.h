// The decoder's pins: "Video" takes the compressed stream, "Output" gives the
// frames and takes only video types of its layouts at the output frame's size.
#pragma once

#include "filter/kit/transform_pins.h"
#include "filter/video_types.h"

class CMjpgDecInputPin : public CTransformInputPin {
  public:
    CMjpgDecInputPin(CTransformFilter* filter, HRESULT* result, const wchar_t* pinName);
};

class CMjpgDecOutputPin : public CTransformOutputPin {
  public:
    // output is the filter's frame, which the pin's types must describe; it outlives the pin.
    CMjpgDecOutputPin(CTransformFilter* filter, const VideoGeometry* output, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;

    // The connection's type, for the filter to rewrite when the frame changes size.
    CMediaType& MutableMediaType() { return m_mt; }

  private:
    const VideoGeometry* const m_pOutputFrame;
};
