// A filter with one input and one output pin whose output types follow from
// the input type. The derived filter checks and describes types, sizes the
// output buffers and processes samples; this class keeps state changes,
// streaming start and stop, flushing and end of stream in order.
//
// Locks, always taken in this order: m_csFilter (state and connections, on the
// graph's thread), then m_csReceive (held while a sample or end of stream is
// processed on the streaming thread, and while streaming starts and stops).
#pragma once

#include <windows.h>

#include <strmif.h>

#include "filter/kit/base_filter.h"
#include "filter/kit/critical_section.h"
#include "filter/kit/media_type.h"

class CTransformInputPin;
class CTransformOutputPin;

class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid);
    // Deletes the pins.
    ~CTransformFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    // Type checks: S_OK accepts.
    virtual HRESULT CheckInputType(const CMediaType* input) = 0;
    virtual HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) = 0;
    // The output types offered, by position; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

    // A pin's type was agreed (after the pin stored it).
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);

    // Pause from stopped with both pins connected, and stop, under both locks.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    // One input sample, after the input pin's checks, under m_csReceive.
    virtual HRESULT Receive(IMediaSample* sample);
    // For filters that turn one input sample into one output sample; this
    // class never calls it.
    virtual HRESULT Transform(IMediaSample* input, IMediaSample* output);

    // Stream events from the input pin; these pass them downstream.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // A quality message from downstream: S_FALSE sends it on upstream, any
    // other result means the filter dealt with it.
    virtual HRESULT AlterQuality(Quality quality);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;

  protected:
    bool m_bEOSDelivered = false;
};
