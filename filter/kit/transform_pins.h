// The two pins of a transform filter: each passes its checks and stream events
// to the filter.
#pragma once

#include "filter/kit/input_pin.h"
#include "filter/kit/output_pin.h"
#include "filter/kit/seeking_passthrough.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    CTransformInputPin(const wchar_t* objectName, CTransformFilter* filter, HRESULT* result,
                       const wchar_t* pinName);

    // Identifier "In".
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // The filter's input check, and when the output is connected, the
    // transform to the output's current type.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    // VFW_E_NOT_CONNECTED while the output is unconnected, then the kit's checks.
    HRESULT CheckStreaming() override;

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  protected:
    CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  public:
    CTransformOutputPin(const wchar_t* objectName, CTransformFilter* filter, HRESULT* result,
                        const wchar_t* pinName);

    // IMediaSeeking and IMediaPosition too: a seek goes to the pin upstream of the input.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Identifier "Out".
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    // An output type follows from the input type: the input connects first.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // E_INVALIDARG while the input is unconnected, otherwise the filter's
    // transform check from the input's current type.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    // The filter's types once the input is connected; none before.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

  protected:
    CTransformFilter* const m_pTransformFilter;

  private:
    CPosPassThru m_position;
};
