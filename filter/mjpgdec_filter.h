// The Motion-JPEG decoder filter: Video/MJPG in on "Video", uncompressed video
// out on "Output": bottom-up RGB24 first, and RGB32, YUY2 and NV12.
#pragma once

#include <cstdint>

#include <windows.h>

#include <strmif.h>

#include "filter/filter_settings.h"
#include "filter/kit/dshow_kit.h"
#include "filter/output_formats.h"
#include "filter/video_types.h"
#include "include/mjpgdec_settings.h"

struct JpegDecoder;
class CMjpgDecInputPin;
class CMjpgDecOutputPin;

// {5D01367D-A46F-404B-A1E5-0227A6F37208}
extern const CLSID CLSID_MjpgDecFilter;

// Largest accepted frame side; beyond it the frame buffer and the sizes in the
// output types would no longer fit their 32-bit fields.
constexpr LONG kMjpgDecMaxDimension = 16384;

// The decode times the statistics average: the last this many frames.
inline constexpr int32_t kMjpgDecTimedFrames = 1000;

class CMjpgDecFilter : public CTransformFilter, public IMjpgdecSettings, public IMjpgdecStatistics,
                       public ISpecifyPropertyPages {
  public:
    // The creation function of the class: a new filter with one reference on
    // its inner unknown, or null with the failure in *result.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* result);

    CMjpgDecFilter(IUnknown* outer, HRESULT* result);
    ~CMjpgDecFilter() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The settings, statistics and property-page interfaces share the filter's identity (its outer
    // unknown).
    DECLARE_IUNKNOWN

    // IMjpgdecSettings
    HRESULT STDMETHODCALLTYPE GetThreads(DWORD* cap) override;
    HRESULT STDMETHODCALLTYPE SetThreads(DWORD cap) override;
    HRESULT STDMETHODCALLTYPE GetOutputLayouts(DWORD* layouts) override;
    HRESULT STDMETHODCALLTYPE SetOutputLayouts(DWORD layouts) override;
    HRESULT STDMETHODCALLTYPE GetOutputOrder(DWORD* order) override;
    HRESULT STDMETHODCALLTYPE SetOutputOrder(DWORD order) override;
    HRESULT STDMETHODCALLTYPE GetDamagedFramePolicy(DWORD* policy) override;
    HRESULT STDMETHODCALLTYPE SetDamagedFramePolicy(DWORD policy) override;
    HRESULT STDMETHODCALLTYPE GetVideoRange(DWORD* range) override;
    HRESULT STDMETHODCALLTYPE SetVideoRange(DWORD range) override;
    HRESULT STDMETHODCALLTYPE GetVideoMatrix(DWORD* matrix) override;
    HRESULT STDMETHODCALLTYPE SetVideoMatrix(DWORD matrix) override;
    HRESULT STDMETHODCALLTYPE GetScale(DWORD* scale) override;
    HRESULT STDMETHODCALLTYPE SetScale(DWORD scale) override;

    // IMjpgdecStatistics
    HRESULT STDMETHODCALLTYPE GetStatistics(MjpgdecStatistics* statistics) override;
    HRESULT STDMETHODCALLTYPE ResetStatistics() override;

    // The settings now (what the interface reports), and the layouts the output pin offers and
    // takes: those of the settings while it is unconnected, those of its connection while it is.
    MjpgDecSettings CurrentSettings();
    DWORD AcceptedLayouts();

    // ISpecifyPropertyPages: the page of the settings and statistics.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT CheckInputType(const CMediaType* input) override;
    HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT AlterQuality(Quality quality) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;

    // Streaming: the decoder instance exists from StartStreaming to
    // StopStreaming. Frames are decoded straight into the output samples.
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // One compressed sample in, at most one frame out in the output type's layout.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // A fresh decoder instance; the result of its creation.
    HRESULT EnsureDecoder();
    // Follows a change of the frame's dimensions on the output: rewrites the
    // output type, has downstream accept it and tells the graph.
    HRESULT UpdateOutputFormat(uint32_t width, uint32_t height);

    // dwControlFlags of a VIDEOINFOHEADER2 output type of the layout: the colour description,
    // the YUV layouts' by the range and matrix given.
    static DWORD OutputControlFlags(MjpgDecOutput format, DWORD range = MJPGDEC_RANGE_LIMITED,
                                    DWORD matrix = MJPGDEC_MATRIX_BT601);
    // The layouts the output pin offers, in order, of the layout bits and the order given; the
    // count of them.
    static int32_t OfferedOutputs(DWORD layouts, DWORD order, MjpgDecOutput offered[kMjpgDecOutputCount]);
    // The output connection takes the settings of its time, and gives them up with it.
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

    // Frame lock, taken inside m_csReceive by the frame pipeline.
    CCritSec m_csFrame;
    // The frame of the input type that was set (at connection, or by a type on a sample; type
    // queries never change it), with its reduced picture aspect: the frame samples decode to and
    // the output types describe.
    VideoGeometry m_input;
    // The frame size the output pin's current type was agreed for, with the output connection
    // or the last size change downstream took.
    VideoGeometry m_agreed;
    // dwInterlaceFlags of the input type that was set (VIDEOINFOHEADER2 only).
    DWORD m_nInputInterlaceFlags = 0;
    // The stream is interlaced: its input type says so, or a sample of two fields came. Field 1
    // (the top field) is shown first: from the type's flags, else from that sample's polarity.
    bool m_bInterlaced = false;
    bool m_bField1First = true;
    // Downstream refused the interlaced type for this connection: not asked again every frame.
    bool m_bInterlaceRefused = false;
    // dwInterlaceFlags of the VIDEOINFOHEADER2 output types: none for a progressive stream.
    DWORD OutputInterlaceFlags() const;
    // The output pin's current type is a VIDEOINFOHEADER2 that says the frames are interlaced.
    bool OutputTypeInterlaced();
    // The next output sample carries the output type: downstream accepted a
    // new frame size by QueryAccept instead of a reconnection.
    bool m_bAttachOutputType = false;
    JpegDecoder* m_pDecoder = nullptr;

    // The images of one sample: one of the frame's size, or the two fields of an interlaced
    // frame, each of the full width and half the height, the top field (the frame's even rows)
    // first.
    struct SampleImages {
        const BYTE* data[2] = {};
        int32_t length[2] = {};
        int32_t count = 0;
        // Of two fields: the top one came first in the sample (is shown first).
        bool topFirst = true;
    };
    // The images of a sample of length bytes for a frame of width x height: false when it holds
    // neither one image of that size nor two fields of it. The field that comes first is the top
    // one unless an AVI1 segment of the first image gives it another polarity.
    static bool FindSampleImages(const BYTE* data, int32_t length, int32_t width, int32_t height,
                                 JpegDecoder* decoder, SampleImages* images);

    // What a compressed sample says of its time and place in the stream, for the frame made of
    // it: the stream's timing goes downstream with every frame.
    struct SampleTiming {
        bool hasStart = false;
        bool hasStop = false;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        bool hasMediaTime = false;
        LONGLONG mediaStart = 0;
        LONGLONG mediaStop = 0;
        bool syncPoint = false;
        bool preroll = false;
        bool discontinuity = false;
    };
    static SampleTiming ReadTiming(IMediaSample* sample);
    // Sets every one of them on an output sample, clearing what the sample had.
    static void ApplyTiming(const SampleTiming& timing, IMediaSample* sample);

  private:
    HRESULT GetSetting(MjpgDecSetting setting, DWORD* value);
    HRESULT SetSetting(MjpgDecSetting setting, DWORD value);
    // The decoder's thread count brought in line with the setting (streaming, frame lock held):
    // the cap set now, or the one given.
    void ApplyThreads();
    void ApplyThreads(DWORD cap);
    // Receive's media samples, after they are counted.
    HRESULT ReceiveFrame(IMediaSample* sample);
    // A sample not decoded: counted, with the reason.
    void CountRefused(HRESULT reason);
    // The last frame call's report folded into the frame's: whether any image of it was damaged.
    void TakeFrameReport();
    // At most one line a second of counts for a debugger, and none while nothing changes.
    void ReportDiagnostics();

    // Decodes the sample's images (a frame of width x height, their headers
    // already read) straight into a new output sample, in the layout of the
    // output type, two fields woven line by line, and delivers it under the
    // damaged-frame policy given; 1 (S_FALSE) when an image fails to decode.
    HRESULT DeliverFrame(const SampleImages& images, uint32_t width, uint32_t height,
                         const SampleTiming& timing, DWORD policy);
    // Its three steps. An output sample in the output type (renegotiated first where the frame
    // or the stream changed), where the frame goes in it, and its buffer; a type downstream
    // attached to it taken or refused. Then the images decoded into it; then the padding, length,
    // times and flags set and the sample delivered.
    HRESULT TakeOutputSample(uint32_t width, uint32_t height, IMediaSample** out, VideoPlacement* placement,
                             BYTE** target);
    HRESULT DecodeInto(const SampleImages& images, uint32_t width, uint32_t height,
                       const VideoPlacement& placement, BYTE* target);
    // keepCopy: the frame is kept as the last good one (the repeat policy) before it goes.
    HRESULT FinishAndDeliver(IMediaSample* out, const SampleImages& images, uint32_t width, uint32_t height,
                             const VideoPlacement& placement, BYTE* target, const SampleTiming& timing,
                             bool keepCopy);
    // Decodes NV12 through a frame of the filter's own and copies its rows
    // into place: for two fields of an odd height, whose chroma rows add up
    // to one more than the sample's chroma plane holds.
    HRESULT DecodeNv12ByCopy(const SampleImages& images, uint32_t width, uint32_t height,
                             const VideoPlacement& placement, BYTE* target);
    // Decodes two fields into NV12 for a progressive reader: luma rows woven, each chroma row
    // from the two fields' rows it covers, through a frame of the filter's own.
    HRESULT DecodeWovenNv12(const SampleImages& images, uint32_t width, uint32_t height,
                            const VideoPlacement& placement, BYTE* target);
    // Brings a VIDEOINFOHEADER2 output type in line with a stream found to be interlaced, as a
    // size change is (ReceiveConnection, else the type on the next sample); a downstream that
    // refuses keeps its progressive type.
    HRESULT UpdateInterlacing();
    // Has downstream take the output pin's rewritten current type: a reconnection, else the type
    // on the next sample where downstream accepts it so; otherwise the type goes back to agreed
    // and the refusal is returned.
    HRESULT OfferOutputType(const CMediaType& agreed);
    // The scratch frame of at least bytes.
    bool EnsureScratch(uint64_t bytes);
    // Makes the output allocator's buffers hold bytes each.
    HRESULT EnsureOutputBuffers(uint64_t bytes);
    // Bytes of one frame in the output pin's current type (the frame's own
    // padded size when the type says nothing usable).
    uint64_t OutputFrameBytes();

    // The frame of the filter's own for DecodeNv12ByCopy, kept from frame to
    // frame while streaming.
    BYTE* m_pScratch = nullptr;
    size_t m_nScratchSize = 0;

    // The settings, under their own lock: the interface is called from any thread.
    CCritSec m_csSettings;
    MjpgDecSettings m_settings;
    // The settings the output connection was made with (layouts, range, matrix).
    MjpgDecSettings m_link;
    bool m_bLinked = false;
    // The thread count set on the decoder instance (0: none; -1: a new instance, not yet set),
    // and the machine's processors as the stream started.
    int32_t m_nThreads = 0;
    uint32_t m_nProcessors = 1;
    // Performance counter ticks a second, for the decode times.
    LONGLONG m_nTickFrequency = 0;

    // Damaged frames: whether an image of the frame being decoded was concealed; a dropped frame
    // leaves a gap the next delivered sample says so; the last good frame, kept under the repeat
    // policy only, with where it lay in its sample.
    bool m_bFrameDamaged = false;
    bool m_bGapPending = false;
    BYTE* m_pLastGood = nullptr;
    size_t m_nLastGoodSize = 0;
    VideoPlacement m_lastGoodPlacement;
    bool m_bHaveLastGood = false;
    void ForgetLastGood();
    // The delivered frame copied as the last good one; false when no copy could be kept.
    bool KeepLastGood(const VideoPlacement& placement, const BYTE* target);
    enum class FrameKind { Good, Concealed, Dropped, Repeated };

    // The counts, under their own lock for a reader on another thread.
    CCritSec m_csStatistics;
    MjpgdecStatistics m_statistics = {};
    uint32_t m_decodeMicroseconds[kMjpgDecTimedFrames] = {};
    int32_t m_nTimed = 0;
    int32_t m_nNextTimed = 0;
    // The counts the last diagnostic line gave, and when.
    ULONGLONG m_lastDiagnosticTick = 0;
    LONGLONG m_diagnosedFrames = 0;

    // The filter upstream is the DVD navigator, which must be offered only
    // the VIDEOINFOHEADER2 layout.
    bool UpstreamIsDvdNavigator();
};
