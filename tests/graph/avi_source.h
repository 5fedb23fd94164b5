// A seekable source of the video stream of an MJPEG AVI file, for the end-to-end tests: it
// offers and delivers the stream as a player's AVI splitter does, so that the decoder meets a
// real player's graph.
//
// - Type: Video/<FourCC> (the FOURCC GUID of the bitmap header's compression, or of the FourCC
//   the test names instead), FORMAT_VideoInfo with the file's own BITMAPINFOHEADER and
//   AvgTimePerFrame from the stream header, or FORMAT_VideoInfo2 only (the same header, the
//   picture aspect ratio of the frame size).
// - Samples: frame i starts at i frame durations (the stream header's scale / rate) less the
//   segment start and lasts one frame; media times i and i + 1; sync point as the index's
//   keyframe flag; discontinuity on the first sample after a start or a seek.
// - IMediaSeeking on the output pin, in media time. A seek while paused or running flushes
//   downstream, stops the push thread, ends the flush, sends NewSegment(new start, stop, rate)
//   and pushes from the keyframe at or before the new position.
// - Pushes on a thread of its own from Paused on (a paused renderer waits for its first sample),
//   and ends the stream with EndOfStream. Every sample it sends is recorded.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/kit/base_filter.h"
#include "filter/kit/critical_section.h"
#include "filter/kit/media_type.h"
#include "filter/kit/output_pin.h"

// The video stream of an AVI file: its headers and where each frame's chunk lies.
struct AviClip {
    struct Frame {
        size_t offset = 0; // of the chunk's data in the file
        uint32_t size = 0;
        bool keyframe = false;
    };
    std::vector<uint8_t> file;
    DWORD handler = 0;           // the stream header's fccHandler
    DWORD scale = 0, rate = 0;   // a frame lasts scale / rate seconds
    std::vector<uint8_t> format; // the stream format: BITMAPINFOHEADER and what follows it
    std::vector<Frame> frames;

    const BITMAPINFOHEADER& Bitmap() const {
        return *reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    }
    // Frame i's start in 100 ns units, counted from the rate so that times do not drift.
    REFERENCE_TIME FrameTime(size_t i) const {
        return static_cast<REFERENCE_TIME>(i) * scale * 10000000 / rate;
    }
    REFERENCE_TIME Duration() const { return FrameTime(frames.size()); }
    std::vector<uint8_t> FrameData(size_t i) const {
        const uint8_t* data = file.data() + frames[i].offset;
        return std::vector<uint8_t>(data, data + frames[i].size);
    }
};

// Reads the first video stream of a RIFF AVI file (its strh and strf, the movi list and the idx1
// index); false with the reason when the file is not one.
bool ReadAviFile(const std::string& path, AviClip* clip, std::string* error);

// How the source offers the stream.
struct AviSourceOptions {
    bool videoInfo2 = false; // FORMAT_VideoInfo2 only, in place of FORMAT_VideoInfo
    DWORD fourcc = 0;        // the subtype's and biCompression's FourCC; 0 keeps the file's
};

// One sample as the source sent it.
struct AviSentSample {
    size_t frame = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool syncPoint = false, discontinuity = false;
    int segment = 0; // how many seeks had flushed the stream before it was sent
    HRESULT result = S_OK;
};

struct AviSegment {
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
};

class AviSourceFilter;

class AviSourcePin final : public CBaseOutputPin, public IMediaSeeking {
  public:
    AviSourcePin(AviSourceFilter* filter, CCritSec* lock);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

    // IMediaSeeking, in TIME_FORMAT_MEDIA_TIME only.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

  private:
    AviSourceFilter* const m_pSource;
};

class AviSourceFilter final : public CBaseFilter {
  public:
    // A source with one reference; null when out of memory.
    static AviSourceFilter* Create(AviClip clip, const AviSourceOptions& options);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    AviSourcePin* Pin() { return &m_pin; }
    const AviClip& Clip() const { return m_clip; }
    const CMediaType& OfferedType() const { return m_type; }

    // How many seeks have flushed the stream so far: a frame that reaches downstream while this
    // says n was sent in segment n.
    int Segment() const { return m_nSegment; }
    std::vector<AviSentSample> Sent() const;
    std::vector<AviSegment> Segments() const;
    // Signalled when a push thread delivered end of stream; reset by every start and seek.
    bool WaitUntilDone(DWORD milliseconds) const;

  private:
    friend class AviSourcePin;
    AviSourceFilter(AviClip clip, const AviSourceOptions& options);
    ~AviSourceFilter() override;

    // The frame a push from `position` starts with: the keyframe at or before it.
    size_t FirstFrameAt(REFERENCE_TIME position) const;
    HRESULT StartPushing();
    void StopPushing();
    static DWORD WINAPI ThreadMain(void* self);
    void Push();
    // S_OK to go on; S_FALSE when downstream or a stop asked to stop; a failure.
    HRESULT PushFrame(size_t frame, REFERENCE_TIME segmentStart, bool first);
    // The seek: flush, restart from the new position. Under the filter lock.
    HRESULT Reposition();

    CCritSec m_lock;
    const AviClip m_clip;
    CMediaType m_type;
    AviSourcePin m_pin;

    // Positions: written under the filter lock, read by the push thread it starts.
    REFERENCE_TIME m_tCurrent = 0;
    std::atomic<REFERENCE_TIME> m_tStop{0};
    std::atomic<int> m_nSegment{0};

    HANDLE m_hThread = nullptr;
    HANDLE m_hDone = nullptr;
    std::atomic<bool> m_bStopRequested{false};
    mutable CCritSec m_recordLock;
    std::vector<AviSentSample> m_sent;
    std::vector<AviSegment> m_segments;
};
