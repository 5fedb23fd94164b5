// The decoder filter between stub peers, without a graph manager.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <strmif.h>

#include <amvideo.h>
#include <dvdmedia.h>

#include "filter/mjpgdec_filter.h"
#include "filter/mjpgdec_pins.h"
#include "tests/filter/stub_peers.h"

// Makes a filter with one reference; the test's last Release must free it.
inline CMjpgDecFilter* NewDecoderFilter() {
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CMjpgDecFilter*>(CMjpgDecFilter::CreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    return filter;
}

inline IPin* InputPin(CMjpgDecFilter* filter) { return filter->GetPin(0); }
inline IPin* OutputPin(CMjpgDecFilter* filter) { return filter->GetPin(1); }

inline const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}
inline const VIDEOINFOHEADER2* VideoInfo2(const AM_MEDIA_TYPE& type) {
    return reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
}

// Checks that every kit object a test made has been freed.
class KitObjectsFreed : public testing::Test {
  protected:
    void SetUp() override { m_liveAtStart = CUnknown::LiveObjectCount(); }
    void TearDown() override {
        EXPECT_EQ(CUnknown::LiveObjectCount(), m_liveAtStart) << "objects left alive";
    }

  private:
    LONG m_liveAtStart = 0;
};

// Source -> decoder filter -> sink, each with one reference held here.
class ConnectedFilter : public KitObjectsFreed {
  protected:
    void Make(const CMediaType& input) {
        m_filter = NewDecoderFilter();
        m_source = StubSourceFilter::Create(input);
        m_sink = StubSinkFilter::Create();
    }
    // For a test that goes through several cases: the objects of the last one released and
    // checked as at the end of a test, and the next case starting afresh.
    void StartAgain() {
        TearDown();
        m_filter = nullptr;
        m_source = nullptr;
        m_sink = nullptr;
        SetUp();
    }
    HRESULT ConnectInput() { return m_source->Pin()->Connect(InputPin(m_filter), nullptr); }
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* type = nullptr) {
        return OutputPin(m_filter)->Connect(m_sink->Pin(), type);
    }
    void TearDown() override {
        if (m_filter) {
            m_filter->Stop();
            if (m_source) m_source->Stop();
            if (m_sink) m_sink->Stop();
            for (IPin* pin : {InputPin(m_filter), OutputPin(m_filter)}) {
                IPin* peer = nullptr;
                if (pin->ConnectedTo(&peer) == S_OK) {
                    peer->Disconnect();
                    peer->Release();
                }
                pin->Disconnect();
            }
            EXPECT_EQ(m_filter->Release(), 0u);
        }
        if (m_source) {
            EXPECT_EQ(m_source->Release(), 0u);
        }
        if (m_sink) {
            EXPECT_EQ(m_sink->Release(), 0u);
        }
        KitObjectsFreed::TearDown();
    }

    CMjpgDecFilter* m_filter = nullptr;
    StubSourceFilter* m_source = nullptr;
    StubSinkFilter* m_sink = nullptr;
};
