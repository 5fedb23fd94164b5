// The decoder filter inside the platform's own filter graph manager, between
// a stub Motion-JPEG source and the platform's Sample Grabber.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"
#include "tools/mjpgplay/graph_parts.h"

#include <dshow.h>
#include <qedit.h>

namespace {

using WineGraph = KitObjectsFreed;

TEST_F(WineGraph, MjpgSourceConnectsThroughTheDecoderToTheSampleGrabberAsRgb24) {
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IBaseFilter* grabberFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&grabberFilter)),
              S_OK);
    ISampleGrabber* grabber = nullptr;
    ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)), S_OK);
    AM_MEDIA_TYPE wanted = {};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    wanted.formattype = FORMAT_VideoInfo;
    ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);

    // A width whose rows need padding.
    StubSourceFilter* source = StubSourceFilter::Create(MjpgType(642, 480, 2835, 2835));
    CMjpgDecFilter* decoder = NewDecoderFilter();
    ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(decoder, L"MJPEG decoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter, L"grabber"), S_OK);
    FILTER_INFO info;
    ASSERT_EQ(decoder->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"MJPEG decoder");
    EXPECT_NE(info.pGraph, nullptr);
    if (info.pGraph) info.pGraph->Release();

    IPin* grabberInput = FirstPin(grabberFilter, PINDIR_INPUT);
    ASSERT_NE(grabberInput, nullptr);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), InputPin(decoder), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(OutputPin(decoder), grabberInput, nullptr), S_OK);

    AM_MEDIA_TYPE connected;
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_EQ(connected.majortype, MEDIATYPE_Video);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(connected.formattype, FORMAT_VideoInfo);
    ASSERT_GE(connected.cbFormat, sizeof(VIDEOINFOHEADER));
    const BITMAPINFOHEADER& bitmap = VideoInfo(connected)->bmiHeader;
    EXPECT_EQ(bitmap.biWidth, 642);
    EXPECT_EQ(bitmap.biHeight, 480);
    EXPECT_EQ(bitmap.biBitCount, 24);
    EXPECT_EQ(bitmap.biCompression, static_cast<DWORD>(BI_RGB));
    // 642 pixels are 1926 bytes, padded to 1928 per row.
    EXPECT_EQ(bitmap.biSizeImage, 925440u);
    FreeMediaType(connected);
    ASSERT_EQ(OutputPin(decoder)->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(VideoInfo(connected)->bmiHeader.biSizeImage, 925440u);
    FreeMediaType(connected);

    // The allocator the grabber's pin supplied holds whole padded frames.
    ALLOCATOR_PROPERTIES properties = {};
    ASSERT_NE(decoder->m_pOutput->Allocator(), nullptr);
    ASSERT_EQ(decoder->m_pOutput->Allocator()->GetProperties(&properties), S_OK);
    EXPECT_GE(properties.cbBuffer, 925440);
    EXPECT_GE(properties.cBuffers, 1);

    // The graph drives the states through every filter.
    IMediaFilter* graphFilter = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&graphFilter)), S_OK);
    EXPECT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
    graphFilter->Release();
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
    FILTER_STATE state;
    EXPECT_EQ(decoder->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(decoder->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(decoder->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    control->Release();

    grabberInput->Release();
    grabber->Release();
    grabberFilter->Release();
    // The graph disconnects and releases its filters as it goes.
    EXPECT_EQ(graph->Release(), 0u);
    EXPECT_FALSE(decoder->m_pInput->IsConnected());
    EXPECT_FALSE(decoder->m_pOutput->IsConnected());
    EXPECT_EQ(decoder->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
}

} // namespace
