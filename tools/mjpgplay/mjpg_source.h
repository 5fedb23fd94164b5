// A push source of Motion-JPEG samples: one output pin offering Video/MJPG with a
// VIDEOINFOHEADER, and a streaming thread of its own that delivers a list of JPEG
// images (one per sample) while the graph is paused or running, then end of stream.
//
// Its allocator is read-only: the downstream pin is told so, and every sample's
// buffer lives in pages of its own that are write-protected before delivery, so a
// filter that writes into its input crashes instead of corrupting the source.
// It needs no reference clock and delivers as fast as downstream takes samples.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "filter/kit/base_filter.h"
#include "filter/kit/critical_section.h"
#include "filter/kit/media_type.h"
#include "filter/kit/output_pin.h"

// One sample to deliver: a JPEG image and what to attach to it.
struct MjpgSample {
    std::vector<BYTE> jpeg;
    // Attached to the sample with IMediaSample::SetMediaType: downstream sees a
    // type change arriving with this sample.
    std::optional<CMediaType> type;
    // Set through IMediaSample2::SetProperties; anything other than
    // AM_STREAM_MEDIA marks a sample of another stream.
    DWORD streamId = AM_STREAM_MEDIA;
};

// Fills `sample` with the sample at `index`; a failure ends the stream with
// EC_ERRORABORT (a file that cannot be read any more, say).
using MjpgSampleReader = std::function<HRESULT(size_t index, MjpgSample* sample)>;

class MjpgSourceFilter;

class MjpgSourcePin final : public CBaseOutputPin {
  public:
    MjpgSourcePin(MjpgSourceFilter* filter, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // Always our own read-only allocator, never the peer's.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // A source has no upstream to pass quality messages to.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

  private:
    MjpgSourceFilter* const m_pSource;
};

class MjpgSourceFilter final : public CBaseFilter {
  public:
    // Video/MJPG, VIDEOINFOHEADER: biCompression 'MJPG', 24 bits, the given
    // size and frame duration (100 ns units).
    static CMediaType MakeType(LONG width, LONG height, REFERENCE_TIME avgTimePerFrame);

    // A source with one reference that delivers `samples` in order.
    static MjpgSourceFilter* Create(const CMediaType& type, std::vector<MjpgSample> samples);
    // A source with one reference that reads `count` samples on its streaming
    // thread through `reader`; no sample is longer than maxBytes.
    static MjpgSourceFilter* Create(const CMediaType& type, size_t count, size_t maxBytes,
                                    MjpgSampleReader reader);

    // Whether each sample is read-only while downstream holds it, so that a filter writing its
    // input faults (on unless turned off; set before the graph runs). Two protection changes a
    // sample: a real source has neither.
    void SetSealing(bool on) { m_bSeal = on; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    MjpgSourcePin* Pin() { return &m_pin; }
    const CMediaType& OfferedType() const { return m_type; }

    // Signalled when the streaming thread has ended: end of stream delivered,
    // the stream aborted, or stopped early. Reset by every new start.
    HANDLE DoneEvent() const { return m_hDone; }
    bool WaitUntilDone(DWORD milliseconds) const;
    // What downstream's Receive answered for each sample delivered so far, in
    // order (stable once DoneEvent is signalled).
    std::vector<HRESULT> ReceiveResults() const;
    // EndOfStream's answer, or S_FALSE while it was not sent.
    HRESULT EndOfStreamResult() const;
    // Whether the last run delivered every sample and end of stream.
    bool Completed() const;

  private:
    friend class MjpgSourcePin;
    MjpgSourceFilter(const CMediaType& type, size_t count, size_t maxBytes, MjpgSampleReader reader);
    ~MjpgSourceFilter() override;

    HRESULT StartStreaming();
    void StopStreaming();
    static DWORD WINAPI ThreadMain(void* self);
    void Stream();
    // One sample: fetch, fill, seal, deliver. S_FALSE when streaming was asked
    // to stop, a failure when the stream cannot go on.
    HRESULT DeliverSample(size_t index, MjpgSample* scratch);

    CCritSec m_lock;
    const CMediaType m_type;
    const size_t m_nCount;
    const size_t m_cbMax;
    const MjpgSampleReader m_reader;
    MjpgSourcePin m_pin;
    bool m_bSeal = true;

    HANDLE m_hThread = nullptr;
    HANDLE m_hDone = nullptr;
    std::atomic<bool> m_bStopRequested{false};
    mutable CCritSec m_resultsLock;
    std::vector<HRESULT> m_results;
    HRESULT m_hrEndOfStream = S_FALSE;
    bool m_bCompleted = false;
};
