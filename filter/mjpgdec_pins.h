// The decoder's pins: "Video" takes the compressed stream, "Output" gives the
// frames and takes only VIDEOINFOHEADER types of its layouts at the output
// frame's size.
#pragma once

#include "filter/kit/transform_pins.h"

class CMjpgDecFilter;

class CMjpgDecInputPin : public CTransformInputPin {
  public:
    CMjpgDecInputPin(CMjpgDecFilter* filter, HRESULT* result, const wchar_t* pinName);
};

class CMjpgDecOutputPin : public CTransformOutputPin {
  public:
    CMjpgDecOutputPin(CMjpgDecFilter* filter, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;

    // The connection's type, for the filter to rewrite when the frame changes size.
    CMediaType& MutableMediaType() { return m_mt; }

  private:
    CMjpgDecFilter* const m_pDecFilter;
};
