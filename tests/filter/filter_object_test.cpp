// The filter as an object: interfaces, aggregation, pins, the unconnected
// state and state changes.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include <cwchar>
#include <string>

#include <uuids.h>
#include <vfwmsgs.h>

namespace {

using FilterObject = KitObjectsFreed;

// Checks the filter's COM behaviour with no peers connected: which interfaces it answers for,
// whose reference count each pointer moves, how its pins are enumerated and found, and what it
// refuses before it has an input type. Most tests create a filter, use it and expect the last
// Release to return 0, while the fixture compares the number of live objects before and after.
// Pointers from GetPin carry no reference, but those from QueryInterface, Next, FindPin and Clone
// do and must be released. The helper below drops the reference it gains, so asking it leaves the
// counts unchanged.
bool Supports(IUnknown* object, REFIID iid) {
    IUnknown* result = nullptr;
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&result));
    if (SUCCEEDED(hr)) result->Release();
    return hr == S_OK;
}

TEST_F(FilterObject, ExposesTheFilterAndPinInterfaces) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    IBaseFilter* base = filter;
    EXPECT_TRUE(Supports(base, IID_IUnknown));
    EXPECT_TRUE(Supports(base, IID_IBaseFilter));
    EXPECT_TRUE(Supports(base, IID_IMediaFilter));
    EXPECT_TRUE(Supports(base, IID_IPersist));
    EXPECT_FALSE(Supports(base, IID_IPin));
    EXPECT_FALSE(Supports(base, IID_IMemInputPin));
    EXPECT_FALSE(Supports(base, IID_IMediaSeeking));
    // The method is called directly, so the null check under test is the filter's own.
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

    IPin* input = InputPin(filter);
    EXPECT_TRUE(Supports(input, IID_IPin));
    EXPECT_TRUE(Supports(input, IID_IMemInputPin));
    EXPECT_TRUE(Supports(input, IID_IQualityControl));
    EXPECT_FALSE(Supports(input, IID_IBaseFilter));
    IPin* output = OutputPin(filter);
    EXPECT_TRUE(Supports(output, IID_IPin));
    EXPECT_TRUE(Supports(output, IID_IQualityControl));
    EXPECT_FALSE(Supports(output, IID_IMemInputPin));

    // Pins live inside the filter and count on it.
    EXPECT_EQ(RefCount(base), 1u);
    // AddRef on the pin raises the filter's count from 1 to 2, so a held pin keeps the whole
    // filter alive.
    input->AddRef();
    EXPECT_EQ(RefCount(base), 2u);
    input->Release();

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MjpgDecFilter);
    EXPECT_EQ(filter->Release(), 0u);
}

// An outer object that answers IUnknown itself and hands every other
// interface to the inner object, as an aggregating host does.
class Outer : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Identity must stay with the outer object. Passing IUnknown on to the inner one would
        // give the aggregate two identities.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // Until m_inner is set, every interface but IUnknown is refused.
        return m_inner ? m_inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
    // Reaching zero deletes nothing, because the object lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return --m_ref; }

    // Starts at 1 for the test itself, so the checks below read as 1 plus the references handed
    // out.
    LONG m_ref = 1;
    IUnknown* m_inner = nullptr;
};

TEST_F(FilterObject, AggregatedFilterSharesTheOuterIdentity) {
    Outer outer;
    HRESULT hr = E_FAIL;
    CUnknown* created = CMjpgDecFilter::CreateInstance(&outer, &hr);
    ASSERT_EQ(hr, S_OK);
    // INonDelegatingUnknown has the same three methods in the same order as IUnknown, so the
    // pointer can be used as one. Calls through it reach the filter's own count, not the outer
    // one.
    auto* inner = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(created));
    // Has to be set before the IMediaFilter query below, which goes from the filter to the outer
    // object and from there back to the inner one. The pointer is not counted here; the reference
    // from creation stays with the test.
    outer.m_inner = inner;
    EXPECT_EQ(outer.m_ref, 1);

    // The inner unknown is the filter's own identity, not the outer one.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, inner);
    EXPECT_EQ(outer.m_ref, 1);
    // The query raised the inner count to 2 and this brings it back to 1, while the outer count
    // stayed at 1 throughout.
    EXPECT_EQ(unknown->Release(), 1u);

    // Every other interface counts on and answers for the outer object.
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(outer.m_ref, 2);
    // A query on the filter's interface is delegated, so asking it for IUnknown yields the outer
    // object.
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, &outer);
    unknown->Release();
    IMediaFilter* mediaFilter = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)), S_OK);
    EXPECT_EQ(outer.m_ref, 3);
    mediaFilter->Release();

    // A pin counts on the outer object as well.
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin* pin = nullptr;
    // The enumerator holds a reference on its filter, which lands on the outer count: 1 for the
    // test, 1 for filter, 1 for pins.
    EXPECT_EQ(outer.m_ref, 3);
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    EXPECT_EQ(outer.m_ref, 4);
    pin->Release();
    pins->Release();
    filter->Release();
    // Releasing pin, enumerator and filter takes the count from 4 back to 1, so only the test's
    // own reference is left.
    EXPECT_EQ(outer.m_ref, 1);
    // The inner count was untouched by all the delegated calls, so this one Release frees the
    // filter.
    EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(FilterObject, EnumeratesItsTwoPinsInOrder) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    EXPECT_EQ(RefCount(static_cast<IBaseFilter*>(filter)), 2u);

    // One slot more than there are pins, so that Next can be asked for too many.
    IPin* got[3] = {};
    ULONG fetched = 99;
    EXPECT_EQ(pins->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], InputPin(filter));
    got[0]->Release();
    // The count pointer may be null only when a single pin is asked for. The request for two below
    // is refused for that reason.
    EXPECT_EQ(pins->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], OutputPin(filter));
    got[0]->Release();
    EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
    // There is no Reset after the refused call, yet both pins still come, so the refusal did not
    // move the position. Three were asked for and two delivered, hence S_FALSE.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    got[0]->Release();
    got[1]->Release();

    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(1), S_OK);
    IEnumPins* clone = nullptr;
    // The clone starts at the position of the original, here after the first pin.
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    // One pin is left and two are to be skipped, so this runs off the end. The clone keeps its own
    // position and still delivers the output pin.
    EXPECT_EQ(pins->Skip(2), S_FALSE);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], OutputPin(filter));
    got[0]->Release();
    clone->Release();
    pins->Release();
    EXPECT_EQ(filter->Release(), 0u);
}

TEST_F(FilterObject, PinsReportNamesIdsAndDirections) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    struct Expected {
        int index;
        const wchar_t* name;
        const wchar_t* id;
        PIN_DIRECTION direction;
    };
    for (const Expected& expected :
         {Expected{0, L"Video", L"In", PINDIR_INPUT}, Expected{1, L"Output", L"Out", PINDIR_OUTPUT}}) {
        IPin* pin = filter->GetPin(expected.index);
        PIN_INFO info = {};
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, expected.name);
        EXPECT_EQ(info.dir, expected.direction);
        EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter));
        // QueryPinInfo counts the filter pointer it returns, and the final Release would not reach
        // 0 if this were left out.
        info.pFilter->Release();
        PIN_DIRECTION direction;
        EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, expected.direction);
        LPWSTR id = nullptr;
        ASSERT_EQ(pin->QueryId(&id), S_OK);
        EXPECT_STREQ(id, expected.id);
        // The identifier is allocated for the caller with the COM task allocator and must be freed
        // with it.
        CoTaskMemFree(id);

        IPin* found = nullptr;
        ASSERT_EQ(filter->FindPin(expected.id, &found), S_OK);
        EXPECT_EQ(found, pin);
        found->Release();
        // Pins are found by identifier, not by name.
        found = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(filter->FindPin(expected.name, &found), VFW_E_NOT_FOUND);
        // The pointer was preset to a non-null dummy, so null here shows that a failed search
        // clears it.
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(filter->GetPinCount(), 2);
    // Valid indexes are 0 and 1. Those just outside on either side give null.
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
    EXPECT_EQ(filter->Release(), 0u);
}

TEST_F(FilterObject, UnconnectedPinsOfferNothingAndRefuseOutputWork) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    for (IPin* pin : {InputPin(filter), OutputPin(filter)}) {
        // A dummy value, never dereferenced, that shows whether the failing call clears the
        // pointer.
        IPin* peer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        AM_MEDIA_TYPE type;
        EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(pin->Disconnect(), S_FALSE);

        IEnumMediaTypes* types = nullptr;
        // The enumerator itself is created even when there is nothing to list. The empty list only
        // shows in Next, which returns S_FALSE and overwrites the 99.
        ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* offered = nullptr;
        ULONG fetched = 99;
        EXPECT_EQ(types->Next(1, &offered, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        types->Release();
    }

    // The input takes MJPG without any connection; the output has nothing to
    // transform from yet.
    CMediaType mjpg = MjpgType(640, 480);
    EXPECT_EQ(InputPin(filter)->QueryAccept(&mjpg), S_OK);
    CMediaType rgb = Rgb24VideoInfoType(0, 0);
    // QueryAccept answers a plain no with S_FALSE, while CheckMediaType below gives the error code
    // for the same type.
    EXPECT_EQ(OutputPin(filter)->QueryAccept(&rgb), S_FALSE);
    EXPECT_EQ(static_cast<CMjpgDecOutputPin*>(filter->GetPin(1))->CheckMediaType(&rgb), E_INVALIDARG);

    CMediaType type;
    EXPECT_EQ(filter->GetMediaType(0, &type), E_UNEXPECTED);
    FakeAllocator* allocator = FakeAllocator::Create();
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(filter->DecideBufferSize(allocator, &request), E_UNEXPECTED);
    // The request is turned down before the allocator is touched.
    EXPECT_EQ(allocator->m_setCount, 0);
    allocator->Release();

    // An output pin cannot connect before the input has a type.
    StubSinkFilter* sink = StubSinkFilter::Create();
    // Even a well-formed proposal from the sink does not help, since there is no input size to
    // compare it with.
    sink->Pin()->m_proposed.push_back(Rgb24VideoInfoType(640, 480));
    EXPECT_TRUE(FAILED(OutputPin(filter)->Connect(sink->Pin(), nullptr)));
    EXPECT_FALSE(sink->Pin()->IsConnected());
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(filter->Release(), 0u);
}

TEST_F(FilterObject, JoinsAGraphAndChangesStateUnconnected) {
    CMjpgDecFilter* filter = NewDecoderFilter();
    FILTER_INFO info;
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    // A non-null graph pointer would come with a reference to release. It is null here, so neither
    // query needs a Release.
    EXPECT_EQ(info.pGraph, nullptr);
    // The name is stored even though the graph is null.
    ASSERT_EQ(filter->JoinFilterGraph(nullptr, L"MJPEG decoder"), S_OK);
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"MJPEG decoder");

    IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(1);
    EXPECT_EQ(filter->GetSyncSource(&clock), S_OK);
    // Having no clock counts as success, so callers must test the pointer and not only the result.
    EXPECT_EQ(clock, nullptr);
    EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);

    FILTER_STATE state;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
    struct Step {
        HRESULT (*change)(CMjpgDecFilter*);
        FILTER_STATE state;
    };
    // Without connections every change still succeeds, including Run straight from Stopped and a
    // second Stop in a row.
    const Step steps[] = {
        {[](CMjpgDecFilter* f) { return f->Pause(); }, State_Paused},
        {[](CMjpgDecFilter* f) { return f->Run(0); }, State_Running},
        {[](CMjpgDecFilter* f) { return f->Pause(); }, State_Paused},
        {[](CMjpgDecFilter* f) { return f->Stop(); }, State_Stopped},
        {[](CMjpgDecFilter* f) { return f->Run(0); }, State_Running},
        {[](CMjpgDecFilter* f) { return f->Stop(); }, State_Stopped},
        {[](CMjpgDecFilter* f) { return f->Stop(); }, State_Stopped},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.change(filter), S_OK);
        EXPECT_EQ(filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, step.state);
    }
    // A null graph and a null name are how a filter is told that it leaves its graph.
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(filter->Release(), 0u);
}

} // namespace
