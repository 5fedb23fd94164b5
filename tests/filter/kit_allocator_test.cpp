// The kit's allocator and samples, and media type ownership.
#include <gtest/gtest.h>

#include "filter/kit/media_type.h"
#include "filter/kit/mem_allocator.h"
#include "tests/filter/filter_harness.h"

#include <thread>

#include <uuids.h>
#include <vfwmsgs.h>

namespace {

using KitAllocator = KitObjectsFreed;

// Gives a test an allocator that is already committed, so GetBuffer can be called at once. The
// checks inside are EXPECT ones because the function returns a value, which the ASSERT macros do
// not allow. The caller owns the returned reference and must release it.
IMemAllocator* CommittedAllocator(long buffers, long size, long align = 1) {
    IMemAllocator* allocator = nullptr;
    EXPECT_EQ(CMemAllocator::Create(&allocator), S_OK);
    ALLOCATOR_PROPERTIES request = {buffers, size, align, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, buffers);
    EXPECT_EQ(actual.cbBuffer, size);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

// Walks one allocator through its states in order: refused properties, no properties, committed,
// decommitted with a sample out, and idle again. Each step relies on the state left by the one
// before, so the blocks cannot be reordered.
TEST_F(KitAllocator, RefusesBadPropertiesAndUncommittedUse) {
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(CMemAllocator::Create(&allocator), S_OK);
    ALLOCATOR_PROPERTIES actual;
    // An alignment must be a positive power of two: 0, 3 and -4 each break that in a different
    // way.
    for (long align : {0L, 3L, -4L}) {
        ALLOCATOR_PROPERTIES request = {1, 100, align, 0};
        EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BADALIGN) << align;
    }
    ALLOCATOR_PROPERTIES negative = {1, -1, 1, 0};
    EXPECT_EQ(allocator->SetProperties(&negative, &actual), E_INVALIDARG);
    // Four buffers of 0x7FFFFFFF bytes come to 8589934588 bytes. Multiplied in 32 bits this would
    // wrap to -4, so the total has to be worked out in a wider type to be refused here.
    ALLOCATOR_PROPERTIES huge = {4, 0x7FFFFFFF, 1, 0};
    EXPECT_EQ(allocator->SetProperties(&huge, &actual), E_OUTOFMEMORY);
    // The refused requests must have left nothing behind: Commit still finds no size set.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ALLOCATOR_PROPERTIES request = {1, 100, 16, 0};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    // Decommit succeeds while a sample is out, but the properties stay locked until that sample is
    // released. The same request is refused before the Release below and accepted after it.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Release(), 0u);
}

// Uses two buffers so that both can be out at once, then checks that a third request fails until
// one of them returns.
TEST_F(KitAllocator, HandsOutEachBufferOnceUntilItComesBack) {
    IMemAllocator* allocator = CommittedAllocator(2, 64);
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    IMediaSample* third = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    EXPECT_NE(first, second);
    // AM_GBF_NOWAIT matters here: this thread holds both samples itself, so a waiting GetBuffer
    // would never return.
    EXPECT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(third, nullptr);
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    first->GetPointer(&a);
    second->GetPointer(&b);
    // The two addresses may come in either order, so the larger is subtracted from. A gap of at
    // least 64 bytes means the two 64-byte buffers do not overlap.
    EXPECT_GE(a > b ? a - b : b - a, 64);
    first->Release();
    ASSERT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // Released samples go back to a pool and are handed out again as the same object, so equal
    // pointers are expected.
    EXPECT_EQ(third, first);
    third->Release();

    // A sample still out keeps its allocator alive.
    EXPECT_EQ(allocator->Release(), 1u);
    EXPECT_EQ(second->GetSize(), 64);
    second->Release();
}

// With the only buffer held by the main thread, the second GetBuffer has to wait, and Decommit
// must end that wait with an error.
TEST_F(KitAllocator, DecommitWakesAWaitingGetBuffer) {
    IMemAllocator* allocator = CommittedAllocator(1, 64);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    // Starts as S_OK so that the final check can pass only if the thread stored the error. It is
    // read after join, so the two threads never touch it at the same time.
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        IMediaSample* sample = nullptr;
        waited = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (sample) sample->Release();
    });
    // Gives the thread time to start waiting. If it is slower than 50 ms, its GetBuffer meets an
    // allocator that is already decommitted and is expected to return the same error.
    Sleep(50);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    held->Release();
    EXPECT_EQ(allocator->Release(), 0u);
}

// A single buffer makes the second GetBuffer return the sample that was filled in before, which
// shows whether its properties were reset.
TEST_F(KitAllocator, SamplesCarryPropertiesUntilReturned) {
    IMemAllocator* allocator = CommittedAllocator(1, 64);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), 64);
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    // The buffer holds 64 bytes, so 65 is the first length that must be refused.
    EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(10), S_OK);
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    // Only a start time is given. GetTime then reports success with VFW_S_NO_STOP_TIME rather than
    // plain S_OK.
    REFERENCE_TIME setStart = 100;
    EXPECT_EQ(sample->SetTime(&setStart, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(sample->SetSyncPoint(TRUE), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);

    // A non-null junk pointer shows that GetMediaType itself writes nullptr when the sample
    // carries no type. It must not be dereferenced.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType mjpg = MjpgType(320, 240);
    ASSERT_EQ(sample->SetMediaType(&mjpg), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(CMediaType(*type) == mjpg);
    // The caller gets its own copy with its own format block, so it must free it with
    // DeleteMediaType, and doing so leaves mjpg intact.
    EXPECT_NE(type->pbFormat, mjpg.pbFormat);
    DeleteMediaType(type);

    // The same buffer comes back fresh.
    sample->Release();
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    sample->Release();
    EXPECT_EQ(allocator->Release(), 0u);
}

// Covers deep copying, comparison by content, reuse of the format block, partial matching and the
// free functions that create and delete types.
TEST_F(KitAllocator, MediaTypesOwnTheirFormatBlocks) {
    CMediaType original = MjpgType(320, 240);
    CMediaType copy = original;
    ASSERT_NE(copy.pbFormat, original.pbFormat);
    EXPECT_TRUE(copy == original);
    // Equality looks at the bytes of the format blocks, not at their addresses: the copy was equal
    // with a different pointer, and one changed width makes it unequal.
    reinterpret_cast<VIDEOINFOHEADER*>(copy.pbFormat)->bmiHeader.biWidth = 1;
    EXPECT_FALSE(copy == original);

    // A block of the same size is kept as it is.
    BYTE* block = copy.pbFormat;
    EXPECT_EQ(copy.AllocFormatBuffer(copy.cbFormat), block);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(copy.pbFormat)->bmiHeader.biWidth, 1);
    BYTE* longer = copy.AllocFormatBuffer(200);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(copy.cbFormat, 200u);
    EXPECT_EQ(longer[0], 0);

    // Only the major type is set, and the unset fields act as wildcards in a match. Once the
    // subtype is YUY2 it has to agree as well, and the MJPG type no longer matches.
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(original.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_YUY2);
    EXPECT_FALSE(original.MatchesPartial(&partial));
    EXPECT_FALSE(original.IsPartiallySpecified());

    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->pbFormat, original.pbFormat);
    DeleteMediaType(created);
    // Deleting a null type is allowed, so callers need no check of their own.
    DeleteMediaType(nullptr);
}

} // namespace
