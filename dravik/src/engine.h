// The encoding engine of the Dravik filter: everything between the two
// input pins and the output file, without the filter framework.
//
// One Engine holds the encoder set of one output file: the format context
// with its video (id 0) and audio (id 1) streams, the two encoders, the
// picture scaler, the audio resampler, the audio FIFO and the buffers. It is
// built when the filter pauses and again for each new file of a split, and
// torn down when the pins deactivate. The filter serialises every call with
// its receive lock (or its filter lock during state changes): the engine
// itself is not thread-safe.
//
// Video: each output slot (one per output frame on the file's time line)
// shows the source picture whose start is nearest to it, so pictures are
// dropped or repeated as the rates differ and the sound stays in step; each
// picture is converted from
// its input layout straight to planar YUV 4:2:0 at the output size in one
// swscale pass (upside-down RGB is read through a negative stride instead
// of being turned in place, and the scaled picture lands in the inner
// rectangle of the frame, the bars around it filled black), and encoded.
// Colours follow the size convention (BT.709 from 720 lines or 1280 columns
// up, BT.601 below, limited range; RGB full range): the scaler converts the
// matrix when input and output sizes fall on different sides, and the
// output carries the colour description of its size. Pixels need not be
// square: the input's shown shape (VideoInput's aspect) decides the bars,
// an output at the input's stored size keeps it and says the pixels' shape
// (or is widened to square pixels where the output cannot say it), and a
// DVD of a wide source is a 16:9 DVD.
// An interlaced source converted to MPEG-2 at its own size and rate keeps
// its fields: each field is converted on its own (every other row), so
// no conversion mixes the two, and the pictures are coded and flagged
// interlaced in the source's field order.
// Pictures come from a buffer pool so a frame the encoder still holds is
// never overwritten.
//
// Audio: 16-bit interleaved PCM is volume-scaled in place, converted in
// channels and rate by libswresample when the input differs from the
// encoder, cut into the encoder's frames through a byte FIFO, converted to
// the encoder's sample format and encoded. Large samples are processed in
// pieces that fit the buffers. AMR narrow-band goes through
// libopencore-amrnb directly (the distribution's FFmpeg has no encoder).
//
// Output: packets are written in the order the paths produce them with the
// interleaving writer. Finishing a file first drains both encoders and the
// FIFO, so every picture and sample received ends up in the file.
#pragma once

#include <array>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/com.h"
#include "ffowners/owners.h"
#include "rules.h"
#include "settings.h"

namespace dravik {

using ffowners::AvBytesPtr;
using ffowners::BufferPoolPtr;
using ffowners::CodecContextPtr;
using ffowners::FifoPtr;
using ffowners::FramePtr;
using ffowners::OutputContextPtr;
using ffowners::PacketPtr;
using ffowners::SwrPtr;
using ffowners::SwsPtr;

enum class VideoLayout { Rgb32, Rgb24, Rgb565, Rgb555, Yv12, Iyuv, Yuy2 };

struct VideoInput {
    VideoLayout layout = VideoLayout::Rgb32;
    std::int32_t width = 0;
    std::int32_t height = 0;  // as stored in the bitmap header; negative = top-down rows
    // The displayed aspect of the picture (from a VideoInfo2 type); 0:0
    // when not given: square pixels.
    std::int32_t aspectX = 0, aspectY = 0;
    // The source's frame duration (100 ns; 0 when not given) and how its
    // pictures are made, as the filter upstream says.
    std::int64_t frameTime = 0;
    Fields fields = Fields::Progressive;
};

struct AudioInput {
    std::int32_t channels = 2;
    std::int32_t sampleRate = 44100;
    std::int32_t bitsPerSample = 16;  // 16, or 32 for sound deeper than 16 bits
};

// What the source says about itself, as the filter upstream tells it:
// tags under the normalised keys (title, artist, album, album_artist,
// track, disc, date, genre, comment) and the front cover's bytes.
struct SourceMetadata {
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::uint8_t> cover;
    const std::string *Find(const std::string &key) const {
        for (const auto &t : tags)
            if (t.first == key) return &t.second;
        return nullptr;
    }
};

// Short name of the container format of an output type, or null.
const char *ContainerName(std::int32_t outputType);

// (1 << 14) fixed-point coefficients taking limited-range YCbCr of BT.601
// (false) or BT.709 (true) to the other: luma's share of Cb and Cr, the new
// Cb from Cb and Cr, the new Cr from Cb and Cr.
std::array<int, 6> MatrixFixOf(bool from709, bool to709);
// Applies them in place to a progressive 4:2:0 picture, each chroma sample
// with the four luma samples it covers.
void RemixMatrix(const std::array<int, 6> &m, AVFrame *f);
// Whether the output container tells players to skip the audio encoder's
// priming samples (edit lists, encoder-delay headers).
bool CarriesEncoderDelay(std::int32_t outputType);
// Whether the output type can say that the pixels of a w x h frame are
// parNum:parDen wide (in the container or in the codec's own headers).
bool CarriesSampleAspect(std::int32_t outputType, std::int32_t w, std::int32_t h, int parNum, int parDen);
// Whether H.263 can code this frame size (sub-QCIF to 16CIF only).
bool IsH263Size(std::int32_t w, std::int32_t h);

// A picture's planes where its producer keeps them (Y, then the chroma
// planes in the order of the input's layout), rows `stride` bytes apart.
struct PicturePlanes {
    const std::uint8_t *plane[3] = {};
    int stride[3] = {};
    // What keeps the planes alive: a picture the encoder takes as it is is
    // handed on with it instead of copied.
    std::shared_ptr<void> held;
};

class Engine {
public:
    explicit Engine(SettingsBlock &settings);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Connected inputs; set by the pins before a build.
    void SetVideoInput(std::optional<VideoInput> input) { videoIn_ = input; }
    void SetAudioInput(std::optional<AudioInput> input) {
        audioIn_ = input;
        silentAudio_ = false;
    }
    // Carried into every file built from now on: music outputs take every
    // tag and the cover, the others the title and date (a source title
    // replaces the settings' Title, which stays where the source has none).
    void SetSourceMetadata(SourceMetadata m) { source_ = std::move(m); }
    bool VideoConnected() const { return videoIn_.has_value(); }
    bool AudioConnected() const { return audioIn_.has_value() && !silentAudio_; }

    // Builds the encoder set for the current file number: S_OK, E_FAIL or
    // E_OUTOFMEMORY. On failure the caller tears down.
    HRESULT BuildEncoders();
    void TearDownEncoders();
    // Opens the current file and writes its header (no-op once written).
    HRESULT OpenOutputFile();
    // Drains the encoders and writes the trailer (no-op without a header).
    HRESULT FinishOutputFile();
    HRESULT CloseOutputFile();

    // One video sample (tightly packed rows, or DIB rows padded to four
    // bytes for RGB) shown from `start` to `end` (stream time, 100 ns).
    // Without an end (or with one not after the start) the picture lasts as
    // long as the previous one, or one output frame. Returns S_OK; S_FALSE
    // when no file is open; E_FAIL when the picture could not be converted
    // or the output can no longer be written (a packet write or a file
    // split failed: the conversion cannot go on, so the caller must not
    // wait for more). Runs the file-size check and any split.
    // With `planes` (4:2:0 inputs only) the picture is read from its three
    // planes where they lie, each with its own row stride, and `data` and
    // `len` are not used.
    HRESULT EncodeVideo(const std::uint8_t *data, std::size_t len, std::int64_t start,
                        std::optional<std::int64_t> end = std::nullopt, const PicturePlanes *planes = nullptr);
    // One audio sample of interleaved 16-bit PCM, volume-scaled in place.
    // With a start time the sound is placed on the common time line: a
    // late start or a gap is filled with silence, an overlap is cut, so the
    // offset to the pictures is kept. Results as for EncodeVideo.
    HRESULT EncodeAudio(std::uint8_t *data, std::size_t len, std::optional<std::int64_t> start = std::nullopt);
    // A packet write or a split failed since the file was opened.
    bool OutputFailed() const { return outputFailed_; }

    // Once one input has ended, the other one's stream is still carried by
    // both: silence up to `time`, or the last picture held up to `time`
    // (stream time of the run, 100-ns units).
    void PadAudioTo(std::int64_t time);
    void PadVideoTo(std::int64_t time);

    // A new run: stream time 0 of both inputs is time 0 of the output.
    void ResetTimeline();
    void ResetFileNumber() { fileNumber_ = 1; }

    bool EncoderReady() const { return ready_; }
    bool FileOpen() const { return fileOpen_; }
    bool HeaderPending() const { return headerPending_; }
    std::int32_t FileNumber() const { return fileNumber_; }
    const std::string &CurrentName() const { return currentName_; }
    std::int64_t FileSize() const { return fileSize_; }
    const Letterbox &Geometry() const { return letterbox_; }
    // The build codes the source's fields as they are (see KeepsFields):
    // upstream must deliver interlaced pictures woven, not deinterlaced.
    bool KeepsSourceFields() const { return keepFields_; }
    // The first failure recorded (every failure is logged). Safe from any
    // thread: the streaming threads record failures.
    std::string LastError() const {
        std::lock_guard<std::mutex> lock(errorLock_);
        return lastError_;
    }
    // Pictures handed to the video encoder since it was opened.
    std::int64_t PicturesEncoded() const { return picturesSent_; }
    // One output picture's time (the video encoder's time base); 0/1
    // without a video encoder. Pictures are paced to it (PlanPicture).
    AVRational PictureTime() const { return videoCodecOpen_ && videoCtx_ ? videoCtx_->time_base : AVRational{0, 1}; }
    // Encoder frame size and channel count (0 before a build).
    int AudioFrameSize() const { return audioFrameSize_; }

private:
    HRESULT Fail(HRESULT hr, const std::string &why);
    HRESULT ConfigureVideoStream(const SettingsValues &s);
    // Rate control and encoder options of types 23..29: a quality level,
    // or a bit rate held by a rate-control buffer.
    HRESULT ConfigureQualityScale(const SettingsValues &s);
    HRESULT ConfigureAudioStream(const SettingsValues &s);
    // The output's tags, and the cover's stream where the container takes one.
    HRESULT ApplyMetadata(const SettingsValues &s);
    HRESULT WriteCover();
    HRESULT CreateVideoScaler();
    HRESULT CreateAudioResampler();
    HRESULT OpenVideoEncoder();
    HRESULT OpenAudioEncoder();
    HRESULT PreparePicture(const std::uint8_t *data, std::size_t len, FramePtr *out, const PicturePlanes *planes = nullptr);
    int WritePacket(AVPacket *pkt, AVStream *st, AVRational from);
    // MPEG-4 Part 2 headers get the colour description the encoder leaves
    // out (in the global header, and in key frames that carry headers).
    HRESULT AddSignalTypeToHeader();
    void AddSignalTypeToPacket(AVPacket *pkt);
    // Sends `frame` (null drains) and writes every packet then available;
    // false when a write failed.
    bool SendVideo(AVFrame *frame);
    void SendAudio(AVFrame *frame);
    void EncodeAudioFrame(const std::uint8_t *pcm, int samples);
    void PushAudio(const std::uint8_t *pcm, std::size_t bytes);
    // Input-rate PCM (or silence when pcm is null) into the encoder path.
    void FeedAudio(const std::uint8_t *pcm, std::int64_t frames);
    bool SendPictureCopies(AVFrame *picture, int copies);
    // Where each stream of the current file ends on the common time line.
    std::optional<std::int64_t> VideoEnd() const;
    std::optional<std::int64_t> AudioEnd() const;
    void PadStreamsToEnd();
    void DrainEncoders();
    void CheckFileSize();
    void SplitIfPending(std::int64_t duration);
    std::int64_t MostBytesFor(std::int64_t duration) const;
    std::int64_t ExpectedFileSize() const;

    SettingsBlock &settings_;
    std::optional<VideoInput> videoIn_;
    std::optional<AudioInput> audioIn_;
    bool silentAudio_ = false;
    SourceMetadata source_;

    // Per build.
    NameParts nameParts_;
    std::string currentName_;
    std::int32_t outputType_ = 0;
    OutputContextPtr ctx_;
    AVDictionary *muxOptions_ = nullptr;
    AVStream *videoStream_ = nullptr;
    AVStream *audioStream_ = nullptr;
    AVStream *coverStream_ = nullptr;  // MP3's picture frame; its one packet follows the header
    const AVCodec *videoCodec_ = nullptr;
    const AVCodec *audioCodec_ = nullptr;
    CodecContextPtr videoCtx_;
    CodecContextPtr audioCtx_;
    bool videoCodecOpen_ = false;
    bool audioCodecOpen_ = false;
    Letterbox letterbox_;
    int outW_ = 0, outH_ = 0;
    AVRational par_{1, 1};            // shape of the output's pixels
    AVRational inPar_{1, 1};          // shape of the input's pixels
    bool keepFields_ = false;         // pictures are coded as two fields
    SwsPtr scaler_;
    AVPixelFormat srcFormat_ = AV_PIX_FMT_NONE;
    // SD <-> HD matrix remix of the scaled picture; empty when they agree.
    std::optional<std::array<int, 6>> matrixFix_;
    BufferPoolPtr picturePool_;
    int pictureSize_ = 0;
    std::int64_t picturesSent_ = 0;
    bool resampleAudio_ = false;
    SwrPtr resampler_;
    FifoPtr fifo_;
    AvBytesPtr sampleBuffer_;
    AvBytesPtr convertBuffer_;
    FramePtr audioFrame_;
    int audioFrameSize_ = 0;
    int audioChannels_ = 0;
    int audioRate_ = 0;
    // Bytes of one sample between the pin and the encoder: 4 when a
    // lossless encoder keeps a deep input's depth, else 2 (a deep input is
    // narrowed as it comes in, into narrowed_).
    int sampleBytes_ = 2;
    std::vector<std::int16_t> narrowed_;
    std::int64_t samplesSent_ = 0;
    int audioLead_ = 0;               // priming samples the container cannot skip
    std::int64_t leadToSkip_ = 0;
    void *amrState_ = nullptr;
    bool drained_ = false;
    bool warnedShortSample_ = false;
    bool outputFailed_ = false;

    // Per file / filter lifetime.
    bool ready_ = false;
    bool fileOpen_ = false;
    bool headerPending_ = true;
    // The common time line: stream time fileBase_ is time 0 of the current
    // file (0 for the first; where the previous file ended for the next).
    std::int64_t fileBase_ = 0;
    std::int64_t audioInPos_ = 0;     // input-rate frames fed since fileBase_
    std::int64_t audioShift_ = 0;     // time stamp jumps taken as continuous
    bool audioSeen_ = false;
    FramePtr lastPicture_;            // the last picture encoded: fills gaps and a picture-less end
    std::int64_t lastPictureStart_ = 0;
    std::int64_t lastDuration_ = 0;   // of the last picture that carried its end
    std::optional<std::int64_t> picturesEnd_;  // where the latest picture received ends
    std::int32_t fileNumber_ = 1;
    std::int64_t fileSize_ = 0;
    std::int64_t packetsInFile_ = 0;
    bool splitPending_ = false;  // this file is full; the next sample opens the next
    std::int64_t headerBytes_ = 0;
    std::int64_t bytesHanded_ = 0;    // packet bytes given to the writer
    mutable std::mutex errorLock_;
    std::string lastError_;
};

// Logs one line from the encoder (stderr, prefixed "Dravik: ").
void LogLine(const std::string &line);

}  // namespace dravik
