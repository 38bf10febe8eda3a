// Stream timing through the real splitter and decoder, shaped like broadcast
// captures whose sound and picture start at different moments: media time 0
// is the earliest stream's start, every stream keeps its offset from it, and
// nothing is lost when a position range is set the way conversions set it
// (start 0 snapped to a key frame, and a stop). Sync is checked with a
// flash frame and a beep at the same moment.
#include <ostream>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <sstream>

#include "chain.h"
#include "fixtures.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

constexpr REFERENCE_TIME kSyncTolerance = 100000;  // 10 ms
constexpr DWORD kConversionFlags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame;

// ---- ffprobe as the independent reader ------------------------------------

double ProbeStart(const std::string &path, const char *type) { return std::atof(Probe(path, type, "start_time").c_str()); }

// One value per line of an ffprobe entry over the frames of the first
// stream of a type ("frame=nb_samples", "frame=best_effort_timestamp_time").
std::vector<double> ProbeFrames(const std::string &path, const char *type, const char *entry) {
    std::string out = Capture(std::string("ffprobe -v error -select_streams ") + type + ":0 -show_entries " + entry +
                                 " -of csv=p=0 '" + path + "' 2>/dev/null");
    std::vector<double> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        values.push_back(line == "N/A" ? std::nan("") : std::atof(line.c_str()));
    }
    return values;
}

long ProbeFrameCount(const std::string &path) {
    return std::atol(Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                                "-of csv=p=0 '" + path + "' 2>/dev/null")
                         .c_str());
}

// What ffprobe says a file holds, in media time (from the earliest start).
struct Truth {
    double videoStart = 0, audioStart = 0;  // offsets from the file's start
    long frames = 0;                        // decoded pictures
    std::vector<double> frameTimes;         // media time of each picture
    double audioSamples = 0;                // decoded samples per channel
    int sampleRate = 0;
};

Truth ProbeTruth(const std::string &path) {
    Truth t;
    const double v = ProbeStart(path, "v"), a = ProbeStart(path, "a");
    const double fileStart = std::min(v, a);
    t.videoStart = v - fileStart;
    t.audioStart = a - fileStart;
    t.frames = ProbeFrameCount(path);
    // A picture without a time (the last of a program stream may have
    // none) follows the one before it.
    for (double pts : ProbeFrames(path, "v", "frame=best_effort_timestamp_time")) {
        const std::size_t n = t.frameTimes.size();
        if (std::isnan(pts))
            t.frameTimes.push_back(n >= 2 ? 2 * t.frameTimes[n - 1] - t.frameTimes[n - 2] : n == 1 ? t.frameTimes[0] : 0.0);
        else
            t.frameTimes.push_back(pts - fileStart);
    }
    for (double n : ProbeFrames(path, "a", "frame=nb_samples"))
        if (!std::isnan(n)) t.audioSamples += n;
    t.sampleRate = std::atoi(Probe(path, "a:0", "sample_rate").c_str());
    return t;
}

// Media time of the last key frame at or before `seconds`, -1 when none.
double KeyFrameAtOrBefore(const std::string &path, double seconds) {
    const double fileStart = std::min(ProbeStart(path, "v"), ProbeStart(path, "a"));
    std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
                                        path + "' 2>/dev/null"));
    double key = -1;
    for (std::string line; std::getline(lines, line);) {
        const double t = std::atof(line.c_str()) - fileStart;
        if (line.find(",K") != std::string::npos && t <= seconds + 0.001) key = std::max(key, t);
    }
    return key;
}

long SamplesOf(SinkFilter *sink) {
    PcmType p;
    if (!ParsePcmType(sink->Type(), &p)) return -1;
    long bytes = 0;
    for (const Received &r : sink->Samples()) bytes += r.length;
    return bytes / (p.channels * 2);
}

// ---- fixtures -------------------------------------------------------------

struct OffsetCase {
    const char *name;
    const char *inputs;   // ffmpeg inputs, each with its own length and offset
    const char *options;  // ffmpeg output options
    double audioLead;     // seconds the sound starts before the picture (< 0: after)
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const OffsetCase &c, std::ostream *os) { *os << c.name; }


// 25 fps, B-frames and long GOPs as broadcasters send them. Sound that
// starts early: the picture input is offset; late: the sound input is.
// Pass-through frame timing so ffmpeg does not fill the gap with copies.
#define PICTURE "-f lavfi -i testsrc=size=352x288:rate=25"
#define SOUND "-f lavfi -i sine=frequency=440:sample_rate=48000"
const OffsetCase kOffsetCases[] = {
    {"early05.ts", "-itsoffset 0.5 -t 3 " PICTURE " -t 3.5 " SOUND,
     "-fps_mode passthrough -c:v mpeg2video -bf 2 -g 12 -c:a mp2", 0.5},
    {"early2.ts", "-itsoffset 2 -t 2 " PICTURE " -t 4 " SOUND,
     "-fps_mode passthrough -c:v libx264 -preset ultrafast -bf 2 -g 25 -c:a aac", 2.0},
    {"late05.ts", "-t 3 " PICTURE " -itsoffset 0.5 -t 2.5 " SOUND,
     "-fps_mode passthrough -c:v mpeg2video -bf 2 -g 12 -c:a mp2", -0.5},
    {"early05.mpg", "-itsoffset 0.5 -t 3 " PICTURE " -t 3.5 " SOUND,
     "-fps_mode passthrough -f vob -c:v mpeg2video -bf 2 -g 12 -c:a mp2", 0.5},
    {"early05.mkv", "-itsoffset 0.5 -t 3 " PICTURE " -t 3.5 " SOUND,
     "-fps_mode passthrough -c:v libx264 -preset ultrafast -bf 2 -g 25 -c:a ac3", 0.5},
};
#undef PICTURE
#undef SOUND

std::string MakeOffsetFixture(const OffsetCase &c) {
    std::string path = FixtureDir::Get().Make(c.name, c.options, 60.0, c.inputs);
    if (path.empty()) return path;
    // The fixture must really have the intended offset, by its packets (the
    // start ffprobe tells is a guess when a stream starts past its probe).
    auto firstTime = [&](const char *type) {
        double t = std::numeric_limits<double>::max();
        for (double v : ProbeFrames(path, type, "packet=pts_time"))
            if (!std::isnan(v)) t = std::min(t, v);
        return t;
    };
    const double lead = firstTime("v") - firstTime("a");
    EXPECT_NEAR(lead, c.audioLead, 0.05) << "fixture " << c.name << " has the wrong stream start times";
    return path;
}

// Runs the chain over [start, stop) as a conversion does and waits for both ends.
void RunRange(Chain &chain, LONGLONG start, LONGLONG stop, DWORD flags = kConversionFlags) {
    ASSERT_EQ(chain.result, S_OK) << MediaResultName(chain.result);
    ASSERT_TRUE(chain.video && chain.audio);
    auto seeking = chain.Seeking();
    ASSERT_TRUE(seeking);
    ASSERT_EQ(seeking->SetPositions(&start, flags, &stop, flags), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_TRUE(chain.WaitForEnd());
}

// ---- offsets between streams ------------------------------------------------

class Offsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(Offsets, RangeFromZeroKeepsEveryStreamAtItsOffset) {
    const OffsetCase &c = GetParam();
    const std::string path = MakeOffsetFixture(c);
    ASSERT_FALSE(path.empty());
    const Truth truth = ProbeTruth(path);
    ASSERT_GT(truth.frames, 40);
    ASSERT_GT(truth.audioSamples, 0);

    LONGLONG duration = 0;
    {
        auto probe = BuildChain(path);
        ASSERT_EQ(probe->result, S_OK);
        ASSERT_EQ(probe->Seeking()->GetDuration(&duration), S_OK);
    }
    // Past the end, at the duration as a whole-file conversion sets it, and
    // a second before the end.
    for (const LONGLONG stop : {duration + 10000000, duration, duration - 10000000}) {
        SCOPED_TRACE("stop " + std::to_string(stop / 1e7));
        auto chain = BuildChain(path);
        RunRange(*chain, 0, stop);
        if (HasFatalFailure()) return;
        const auto pictures = chain->video->Samples();
        const auto sound = chain->audio->Samples();
        ASSERT_FALSE(pictures.empty());
        ASSERT_FALSE(sound.empty());
        EXPECT_NEAR(pictures.front().start, truth.videoStart * 1e7, kSyncTolerance);
        EXPECT_NEAR(sound.front().start, truth.audioStart * 1e7, kSyncTolerance);

        long expectedFrames = 0;
        for (double t : truth.frameTimes) expectedFrames += t * 1e7 < stop - 10000 ? 1 : 0;
        if (stop > duration) {
            EXPECT_EQ(expectedFrames, truth.frames);
        }
        EXPECT_EQ(static_cast<long>(pictures.size()), expectedFrames)
            << "pictures lost or added: the first at " << pictures.front().start / 1e4 << " ms, the last at "
            << pictures.back().start / 1e4 << " ms";

        const double expectedSamples =
            std::min(truth.audioSamples, (static_cast<double>(stop) / 1e7 - truth.audioStart) * truth.sampleRate);
        EXPECT_NEAR(static_cast<double>(SamplesOf(chain->audio.Get())), expectedSamples, truth.sampleRate * 0.002)
            << "of " << truth.audioSamples << " samples in the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, Offsets, ::testing::ValuesIn(kOffsetCases), FileCaseName());

// A position inside the file: every stream is delivered from there, the
// one that starts later simply starts later.
TEST(Timing, SeekInsideKeepsTheOffset) {
    struct Case {
        int fixture;
        double position;
        DWORD flags;
    };
    const Case cases[] = {
        {1, 1.0, kConversionFlags},                  // before the first picture (2 s of sound first)
        {1, 1.0, AM_SEEKING_AbsolutePositioning},
        {0, 1.5, kConversionFlags},                  // inside both streams
        {0, 1.5, AM_SEEKING_AbsolutePositioning},
        {2, 0.2, AM_SEEKING_AbsolutePositioning},    // before the sound starts
        {4, 1.5, kConversionFlags},
    };
    for (const Case &k : cases) {
        const OffsetCase &c = kOffsetCases[k.fixture];
        const bool toKey = (k.flags & AM_SEEKING_SeekToKeyFrame) != 0;
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(k.position) + (toKey ? " (key frame)" : ""));
        const std::string path = MakeOffsetFixture(c);
        ASSERT_FALSE(path.empty());
        const Truth truth = ProbeTruth(path);
        auto chain = BuildChain(path);
        const LONGLONG position = static_cast<LONGLONG>(k.position * 1e7), stop = 30000000;
        RunRange(*chain, position, stop, k.flags);
        if (HasFatalFailure()) return;
        const auto pictures = chain->video->Samples();
        const auto sound = chain->audio->Samples();
        ASSERT_FALSE(pictures.empty());
        ASSERT_FALSE(sound.empty());
        // Where sample time 0 lies: the key frame at or before the position
        // when snapping (the position itself when pictures start later).
        double origin = k.position;
        if (toKey) {
            const double key = KeyFrameAtOrBefore(path, k.position);
            if (key >= 0) origin = key;
        }
        const double videoFirst = std::max(truth.videoStart - origin, 0.0);
        const double audioFirst = std::max(truth.audioStart - origin, 0.0);
        if (videoFirst > 0 || toKey) {
            EXPECT_NEAR(pictures.front().start, videoFirst * 1e7, kSyncTolerance);
        } else {
            // Exact positioning: the picture showing at the position comes first.
            EXPECT_LE(pictures.front().start, 0);
            EXPECT_GT(pictures.front().end, 0);
        }
        EXPECT_NEAR(sound.front().start, audioFirst * 1e7, kSyncTolerance);
        // Sound is whole from its first sample to the stop.
        const double audioEnd = std::min(truth.audioStart + truth.audioSamples / truth.sampleRate, stop / 1e7);
        EXPECT_NEAR(static_cast<double>(SamplesOf(chain->audio.Get())),
                    (audioEnd - std::max(truth.audioStart, origin)) * truth.sampleRate, truth.sampleRate * 0.002);
        // Pictures are every one from the first to the stop.
        long expectedFrames = 0;
        for (double t : truth.frameTimes) expectedFrames += t >= origin + pictures.front().start / 1e7 - 0.001 && t < stop / 1e7 - 0.001;
        EXPECT_EQ(static_cast<long>(pictures.size()), expectedFrames);
    }
}

// ---- one consumer for both streams ----------------------------------------

// Takes both streams like the encoder does: with `hold`, the input that is
// more than a window ahead in time waits (without a time-out) until the
// other has caught up or ended. Keeps picture brightness and the sound.
class PairSink final : public CBaseFilter {
public:
    struct Picture {
        REFERENCE_TIME start;
        double luma;  // mean of the luma plane
    };

    explicit PairSink(bool hold)
        : CBaseFilter("PairSink", nullptr, &lock_, GUID_NULL), video_(this, true), audio_(this, false), hold_(hold) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 2; }
    CBasePin *GetPin(int n) override { return n == 0 ? static_cast<CBasePin *>(&video_) : n == 1 ? &audio_ : nullptr; }
    IPin *Input(bool video) { return video ? static_cast<IPin *>(&video_) : &audio_; }

    STDMETHODIMP Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        std::lock_guard l(mu_);
        cv_.notify_all();  // a held sample gives up
        return hr;
    }

    bool WaitForEnd(int ms = 30000) {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return ended_[0] && ended_[1]; });
    }
    std::vector<Picture> Pictures() {
        std::lock_guard l(mu_);
        return pictures_;
    }
    // The sound's first sample time and its samples (first channel).
    REFERENCE_TIME SoundStart() {
        std::lock_guard l(mu_);
        return soundStart_;
    }
    std::vector<std::int16_t> Sound() {
        std::lock_guard l(mu_);
        return sound_;
    }
    int SampleRate() const { return pcm_.sampleRate; }
    std::string State() {
        std::lock_guard l(mu_);
        return std::to_string(pictures_.size()) + " pictures, " + std::to_string(sound_.size()) + " sound samples";
    }

private:
    class Pin final : public CBaseInputPin {
    public:
        Pin(PairSink *owner, bool video)
            : CBaseInputPin("PairSinkPin", owner, &owner->lock_, &hr_, video ? u"Video" : u"Audio"), owner_(owner), video_(video) {}
        HRESULT CheckMediaType(const CMediaType *mt) override {
            if (!mt) return E_POINTER;
            if (video_) {
                PictureType t;
                return ParsePictureType(*mt, &t) && t.format == PictureFormat::IYUV ? S_OK : S_FALSE;
            }
            PcmType p;
            return ParsePcmType(*mt, &p) && p.bitsPerSample == 16 ? S_OK : S_FALSE;
        }
        HRESULT CompleteConnect(IPin *pin) override {
            HRESULT hr = CBaseInputPin::CompleteConnect(pin);
            if (SUCCEEDED(hr)) {
                if (video_) ParsePictureType(m_mt, &owner_->picture_);
                else ParsePcmType(m_mt, &owner_->pcm_);
            }
            return hr;
        }
        STDMETHODIMP Receive(IMediaSample *s) override {
            HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != S_OK) return hr;
            return owner_->Take(video_, s, this);
        }
        STDMETHODIMP EndOfStream() override {
            std::lock_guard l(owner_->mu_);
            owner_->ended_[video_ ? 0 : 1] = true;
            owner_->cv_.notify_all();
            return S_OK;
        }
        STDMETHODIMP BeginFlush() override {
            CBaseInputPin::BeginFlush();
            std::lock_guard l(owner_->mu_);
            owner_->cv_.notify_all();
            return S_OK;
        }

    private:
        HRESULT hr_ = S_OK;
        PairSink *owner_;
        bool video_;
    };

    HRESULT Take(bool video, IMediaSample *s, Pin *pin) {
        REFERENCE_TIME start = 0, end = 0;
        if (FAILED(s->GetTime(&start, &end))) return E_FAIL;
        const int me = video ? 0 : 1, other = 1 - me;
        std::unique_lock l(mu_);
        // The time this input has reached counts as soon as a sample waits,
        // so the one behind may go on up to it.
        frontier_[me] = std::max(frontier_[me], start);
        cv_.notify_all();
        cv_.wait(l, [&] {
            return !hold_ || ended_[other] || start <= frontier_[other] + kWindow || pin->IsFlushing() || IsStopped();
        });
        if (pin->IsFlushing() || IsStopped()) return S_FALSE;
        BYTE *p = nullptr;
        s->GetPointer(&p);
        const long length = s->GetActualDataLength();
        if (video) {
            const long luma = static_cast<long>(picture_.width) * picture_.height;
            double sum = 0;
            for (long i = 0; i < std::min(luma, length); ++i) sum += p[i];
            pictures_.push_back({start, luma > 0 ? sum / static_cast<double>(luma) : 0});
        } else {
            if (soundStart_ == -1) soundStart_ = start;
            const long frames = length / (pcm_.channels * 2);
            const auto *pcm = reinterpret_cast<const std::int16_t *>(p);
            for (long i = 0; i < frames; ++i) sound_.push_back(pcm[i * pcm_.channels]);
        }
        cv_.notify_all();
        return S_OK;
    }

    static constexpr REFERENCE_TIME kWindow = 2000000;  // 0.2 s
    CCritSec lock_;
    Pin video_, audio_;
    bool hold_;
    PictureType picture_;
    PcmType pcm_;
    std::mutex mu_;
    std::condition_variable cv_;
    REFERENCE_TIME frontier_[2] = {std::numeric_limits<REFERENCE_TIME>::min() / 2, std::numeric_limits<REFERENCE_TIME>::min() / 2};
    bool ended_[2] = {false, false};
    std::vector<Picture> pictures_;
    REFERENCE_TIME soundStart_ = -1;
    std::vector<std::int16_t> sound_;
};

// source -> splitter -> decoders -> one PairSink.
struct PairChain {
    ComPtr<IBaseFilter> source, splitter;
    std::vector<ComPtr<IBaseFilter>> decoders;
    ComPtr<PairSink> sink;
    std::vector<IBaseFilter *> Filters() {
        std::vector<IBaseFilter *> f{sink.Get()};
        for (auto &d : decoders) f.push_back(d.Get());
        f.push_back(splitter.Get());
        f.push_back(source.Get());
        return f;
    }
    HRESULT Run() {
        for (IBaseFilter *f : Filters())
            if (HRESULT hr = f->Pause(); FAILED(hr)) return hr;
        for (IBaseFilter *f : Filters())
            if (HRESULT hr = f->Run(0); FAILED(hr)) return hr;
        return S_OK;
    }
    ~PairChain() {
        for (IBaseFilter *f : Filters())
            if (f) f->Stop();
        for (IBaseFilter *f : Filters())
            if (f)
                for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
                    for (auto &pin : Pins(f, d)) pin->Disconnect();
    }
};

// Builds the chain and sets the range [start, stop) as a conversion does.
std::unique_ptr<PairChain> BuildPairChain(const std::string &path, bool hold, LONGLONG start, LONGLONG stop) {
    auto c = std::make_unique<PairChain>();
    c->sink = ComPtr<PairSink>(new PairSink(hold), false);
    c->source = CreateFilter(CLSID_AsyncReader);
    c->splitter = CreateFilter(CLSID_FfSplitter);
    ComPtr<IFileSourceFilter> fs;
    if (!c->source || !c->splitter || FAILED(c->source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid()))) return nullptr;
    std::u16string wide = Utf8ToWide(path);
    if (FAILED(fs->Load(wide.c_str(), nullptr))) return nullptr;
    if (FAILED(Pins(c->source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(c->splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr))) return nullptr;
    bool have[2] = {false, false};
    ComPtr<IMediaSeeking> seeking;
    for (auto &out : Pins(c->splitter.Get(), PINDIR_OUTPUT)) {
        const bool video = MajorOf(out.Get()) == MEDIATYPE_Video;
        if (have[video ? 0 : 1]) continue;
        have[video ? 0 : 1] = true;
        auto dec = CreateFilter(CLSID_FfDecoder);
        c->decoders.push_back(dec);
        if (FAILED(out->Connect(Pins(dec.Get(), PINDIR_INPUT)[0].Get(), nullptr))) return nullptr;
        if (FAILED(Pins(dec.Get(), PINDIR_OUTPUT)[0]->Connect(c->sink->Input(video), nullptr))) return nullptr;
        if (!seeking) out->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    }
    if (!have[0] || !have[1] || !seeking) return nullptr;
    if (FAILED(seeking->SetPositions(&start, kConversionFlags, &stop, kConversionFlags))) return nullptr;
    return c;
}

// Sound long before the first picture and a consumer that holds whichever
// input is ahead: the sound queue must grow while the pictures the consumer
// waits for are read, not stall.
TEST(Timing, LongSoundLeadDoesNotStallAHoldingConsumer) {
    const OffsetCase farAhead{"early15.mkv", "-itsoffset 15 -t 1 -f lavfi -i testsrc=size=160x120:rate=25 -t 16 -f lavfi -i sine=frequency=440:sample_rate=48000",
                              "-fps_mode passthrough -c:v mpeg2video -g 12 -c:a mp2", 15.0};
    for (const OffsetCase &c : {kOffsetCases[1], farAhead}) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeOffsetFixture(c);
        ASSERT_FALSE(path.empty());
        const Truth truth = ProbeTruth(path);
        auto chain = BuildPairChain(path, true, 0, 1000000000);
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->Run(), S_OK);
        ASSERT_TRUE(chain->sink->WaitForEnd()) << "stalled with " << chain->sink->State();
        EXPECT_EQ(static_cast<long>(chain->sink->Pictures().size()), truth.frames);
        EXPECT_NEAR(static_cast<double>(chain->sink->Sound().size()), truth.audioSamples, truth.sampleRate * 0.002);
    }
}

// ---- lip sync ---------------------------------------------------------------

struct FlashCase {
    const char *name;
    const char *rate;  // frame rate as ffmpeg takes it
    double fps;
    int flashFrame;
    const char *options;
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const FlashCase &c, std::ostream *os) { *os << c.name; }


const FlashCase kFlashCases[] = {
    {"flash25.ts", "25", 25.0, 40, "-c:v mpeg2video -bf 2 -g 15 -c:a mp2"},
    {"flash2997.ts", "30000/1001", 30000.0 / 1001, 48, "-c:v libx264 -preset ultrafast -bf 2 -g 30 -c:a aac"},
};

class LipSync : public ::testing::TestWithParam<FlashCase> {};

// Black pictures with one white frame, silence with a beep starting at that
// frame's time: the flash and the beep come out at the same sample time.
TEST_P(LipSync, FlashAndBeepAgree) {
    const FlashCase &c = GetParam();
    const std::string flashAt = std::to_string(c.flashFrame) + "/(" + c.rate + ")";
    const std::string inputs = std::string("-f lavfi -i \"color=c=black:s=320x240:r=") + c.rate +
                               ",drawbox=c=white:t=fill:enable='eq(n," + std::to_string(c.flashFrame) +
                               ")\" -f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)*between(t," + flashAt + "," + flashAt +
                               "+0.1)':s=48000\"";
    const std::string path = FixtureDir::Get().Make(c.name, c.options, 3.0, inputs);
    ASSERT_FALSE(path.empty());
    auto chain = BuildPairChain(path, false, 0, 25000000);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->Run(), S_OK);
    ASSERT_TRUE(chain->sink->WaitForEnd()) << chain->sink->State();

    REFERENCE_TIME flash = -1;
    for (const auto &p : chain->sink->Pictures())
        if (p.luma > 128) {
            flash = p.start;
            break;
        }
    ASSERT_GE(flash, 0) << "no flash frame";
    // Every picture before it came through too, and the sound from its
    // first packet (a transport stream carries the first sound ahead of the
    // first picture in the file).
    const double fileStart = std::min(ProbeStart(path, "v"), ProbeStart(path, "a"));
    EXPECT_NEAR(flash, (ProbeStart(path, "v") - fileStart + c.flashFrame / c.fps) * 1e7, kSyncTolerance);
    EXPECT_NEAR(chain->sink->SoundStart(), (ProbeStart(path, "a") - fileStart) * 1e7, kSyncTolerance);
    const auto sound = chain->sink->Sound();
    REFERENCE_TIME beep = -1;
    for (std::size_t i = 0; i < sound.size(); ++i)
        if (std::abs(sound[i]) > 8000) {
            // The onset: back to the first sample of the rising wave.
            std::size_t j = i;
            while (j > 0 && std::abs(sound[j - 1]) > 200) --j;
            beep = chain->sink->SoundStart() + static_cast<REFERENCE_TIME>(j) * 10000000 / chain->sink->SampleRate();
            break;
        }
    ASSERT_GE(beep, 0) << "no beep";
    EXPECT_NEAR(beep, flash, kSyncTolerance) << "flash at " << flash / 1e4 << " ms, beep at " << beep / 1e4 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Ts, LipSync, ::testing::ValuesIn(kFlashCases), [](const auto &info) {
    std::string n = info.param.name;
    return n.substr(0, n.find('.'));
});

// A conversion graph is run more than once: to the end, stopped, then a
// range set while stopped and run again.
TEST(Timing, RangeSetAfterARunToTheEndPlaysAgain) {
    for (int k : {0, 3}) {  // transport and program stream: their seeks read
        const std::string path = MakeOffsetFixture(kOffsetCases[k]);
        ASSERT_FALSE(path.empty());
        SCOPED_TRACE(path);
        const Truth truth = ProbeTruth(path);
        auto chain = BuildChain(path);
        ASSERT_EQ(chain->result, S_OK);
        ASSERT_EQ(chain->Run(), S_OK);
        ASSERT_TRUE(chain->WaitForEnd());
        EXPECT_EQ(static_cast<long>(chain->video->Count()), truth.frames);
        chain->Stop();
        chain->video->Clear();
        chain->audio->Clear();
        const LONGLONG stop = 15000000;
        RunRange(*chain, 0, stop);
        if (HasFatalFailure()) return;
        const auto pictures = chain->video->Samples();
        ASSERT_FALSE(pictures.empty()) << "nothing played the second time";
        EXPECT_NEAR(pictures.front().start, truth.videoStart * 1e7, kSyncTolerance);
        long expectedFrames = 0;
        for (double t : truth.frameTimes) expectedFrames += t * 1e7 < stop - 10000 ? 1 : 0;
        EXPECT_EQ(static_cast<long>(pictures.size()), expectedFrames);
        EXPECT_NEAR(static_cast<double>(SamplesOf(chain->audio.Get())), (stop / 1e7 - truth.audioStart) * truth.sampleRate,
                    truth.sampleRate * 0.002);
    }
}

}  // namespace
