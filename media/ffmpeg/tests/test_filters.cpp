// The stock filters between fake pins: source -> splitter -> decoder ->
// sink, driven by hand. Decoding, seeking against a linear decode, the
// stop position, a consumer that holds one stream back, converters and bad
// input.
#include <limits>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "chain.h"
#include "fixtures.h"
#include "mediaff/codec.h"
#include "mediaff/demuxer.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// COM for the whole test program (every test file of it creates objects).
class ComEnv : public ::testing::Environment {
public:
    // COM is initialised once before any test and released after the last one.
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};
// The pointer only makes the registration run at static initialisation; googletest owns the
// environment from then on.
const auto *kComEnv = ::testing::AddGlobalTestEnvironment(new ComEnv);

// Width times height from ffprobe is the size of the Y plane that opens an IYUV sample. A sink
// hashing that many bytes matches LinearFrames' luma hash when rows are exactly width bytes.
std::size_t LumaBytes(const std::string &path) {
    return static_cast<std::size_t>(std::stoi(Probe(path, "v:0", "width")) * std::stoi(Probe(path, "v:0", "height")));
}

// Reads the byte total of all samples as 16-bit PCM at the connection's channels and rate, e.g.
// 352800 bytes of stereo at 44100 Hz is 352800 / 4 / 44100 = 2.0 s. Returns -1 when the connection
// is not PCM.
double AudioSeconds(SinkFilter *sink) {
    PcmType p;
    if (!ParsePcmType(sink->Type(), &p)) return -1;
    long bytes = 0;
    for (const Received &r : sink->Samples()) bytes += r.length;
    return static_cast<double>(bytes) / (p.channels * 2) / p.sampleRate;
}

// Linear decode with the engine: time, key flag and luma hash per frame.
struct Frame {
    std::int64_t time;
    bool key;
    std::uint64_t hash;
};
// Decodes the first video stream from start to end with no limit, hashing luma like the engine
// tests. The result is the reference the filter chain is checked against.
std::vector<Frame> LinearFrames(const std::string &path) {
    std::vector<Frame> out;
    FileByteReader reader;
    Demuxer d;
    // A file that does not open gives an empty vector, which callers catch through its size.
    if (!reader.Open(path) || d.Open(&reader, path) < 0) return out;
    const DemuxStream *vs = nullptr;
    for (const DemuxStream &s : d.Streams())
        if (s.type == AVMEDIA_TYPE_VIDEO && !vs) vs = &s;
    Decoder dec;
    if (!vs || dec.Open(vs->codecpar, vs->timeBase) < 0) return out;
    PacketPtr pkt = MakePacket();
    FramePtr f = MakeFrame();
    auto drain = [&] {
        while (dec.Receive(f.get()) == 0) {
            std::uint64_t h = 1469598103934665603ull;
            for (int y = 0; y < f->height; ++y)
                for (int x = 0; x < f->width; ++x) h = (h ^ f->data[0][y * f->linesize[0] + x]) * 1099511628211ull;
            out.push_back({d.ToMediaTime(vs->index, f->best_effort_timestamp), f->key_frame != 0, h});
            av_frame_unref(f.get());
        }
    };
    while (d.ReadPacket(pkt.get()) == 0) {
        if (pkt->stream_index == vs->index) {
            dec.Send(pkt.get());
            drain();
        }
        av_packet_unref(pkt.get());
    }
    dec.Send(nullptr);
    drain();
    return out;
}

class Chains : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(Chains, DecodesBothStreamsToTheEnd) {
    const auto &c = GetParam();
    std::string path = FixtureDir::Get().Make(c.name, c.options);
    ASSERT_FALSE(path.empty());
    // Threads are counted before the chain exists and after its scope ends, so any worker the
    // filters leave running shows up as a difference.
    const int threads = ThreadCount();
    {
        auto chain = BuildChain(path);
        ASSERT_EQ(chain->result, S_OK) << MediaResultName(chain->result);
        ASSERT_TRUE(chain->video && chain->audio);
        // The decoder offers its native layout first.
        PictureType pt;
        ASSERT_TRUE(ParsePictureType(chain->video->Type(), &pt));
        // IYUV comes first, as the decoder's native layout.
        EXPECT_EQ(pt.format, PictureFormat::IYUV);
        EXPECT_EQ(pt.width, std::stoi(Probe(path, "v:0", "width")));
        PcmType pcm;
        ASSERT_TRUE(ParsePcmType(chain->audio->Type(), &pcm));
        EXPECT_EQ(pcm.sampleRate, std::stoi(Probe(path, "a:0", "sample_rate")));
        EXPECT_EQ(pcm.channels, std::stoi(Probe(path, "a:0", "channels")));
        EXPECT_EQ(pcm.bitsPerSample, 16);

        ASSERT_EQ(chain->Run(), S_OK);
        ASSERT_TRUE(chain->WaitForEnd());
        auto frames = chain->video->Samples();
        EXPECT_NEAR(static_cast<double>(frames.size()), 50.0, 2.0);
        ASSERT_FALSE(frames.empty());
        // 1000000 units is 0.1 s, so the first picture must start near 0.
        EXPECT_LT(std::abs(frames.front().start), 1000000);
        // Start times must rise strictly from frame to frame.
        for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].start, frames[i - 1].start) << i;
        // Each sample is one whole IYUV picture, e.g. 115200 bytes at 320x240, or larger at the
        // 3gp case's 352x288.
        EXPECT_EQ(frames.front().length, static_cast<long>(LayoutOf(PictureFormat::IYUV, pt.width, pt.height).imageSize));
        // Audio length from the byte count, within 0.15 s of the clip's 2 s.
        EXPECT_NEAR(AudioSeconds(chain->audio.Get()), 2.0, 0.15);
        // Exactly one end of stream per sink.
        EXPECT_EQ(chain->video->EndCount(), 1);
        EXPECT_EQ(chain->audio->EndCount(), 1);
    }
    EXPECT_EQ(ThreadCount(), threads);
}

INSTANTIATE_TEST_SUITE_P(Files, Chains, ::testing::ValuesIn(kContainers), FileCaseName());

// Seeking checked frame by frame against a linear decode.
TEST(Splitter, SeekLandsWhereALinearDecodeSaysItShould) {
    for (int k : {0, 1, 2}) {  // avi, mpg, mp4
        const auto &c = kContainers[k];
        SCOPED_TRACE(c.name);
        std::string path = FixtureDir::Get().Make(c.name, c.options);
        auto linear = LinearFrames(path);
        ASSERT_GT(linear.size(), 40u);
        const std::size_t luma = LumaBytes(path);
        for (bool toKey : {true, false}) {
            SCOPED_TRACE(toKey ? "key frame" : "exact");
            // 13,000,000 units of 100 ns is 1.3 s.
            const std::int64_t target = 13000000;  // 1.3 s
            // The luma size goes to the chain for the sinks' hashes, which are compared with
            // LinearFrames below.
            auto chain = BuildChain(path, IsPicture, IsPcm, luma);
            ASSERT_EQ(chain->result, S_OK);
            // Positions are set while paused and before Run, so the first sample out already comes
            // from the seek.
            ASSERT_EQ(chain->Pause(), S_OK);
            LONGLONG cur = target;
            DWORD flags = AM_SEEKING_AbsolutePositioning | (toKey ? DWORD{AM_SEEKING_SeekToKeyFrame} : DWORD{0});
            ASSERT_EQ(chain->Seeking()->SetPositions(&cur, flags, nullptr, AM_SEEKING_NoPositioning), S_OK);
            ASSERT_EQ(chain->Run(), S_OK);
            ASSERT_TRUE(chain->WaitForEnd());
            auto got = chain->video->Samples();
            ASSERT_FALSE(got.empty());
            // Expected first picture: the last key frame at or before the
            // target, or the frame showing at the target.
            std::size_t at = 0;
            // Keeps the last index at or before target + 1 ms, counting only key frames when
            // toKey. With keys every 12 frames at 25 fps (0, 0.48, 0.96 s), a key seek to 1.3 s
            // expects the frame at 0.96 s and an exact seek the one at 1.28 s.
            for (std::size_t i = 0; i < linear.size(); ++i)
                if (linear[i].time <= target + 10000 && (!toKey || linear[i].key)) at = i;
            EXPECT_EQ(got.front().hash, linear[at].hash) << "first picture is not the expected frame " << at;
            if (toKey) {
                // In key-frame mode, times restart at 0 on the landing frame.
                EXPECT_LT(std::abs(got.front().start), 10000) << "times start at 0 at the key frame";
            } else {
                // In exact mode the first picture is the one showing at the target, so it starts
                // at or before 0 and ends after it.
                EXPECT_LE(got.front().start, 0);
                EXPECT_GT(got.front().end, 0);
            }
            // Frames decoded between the key frame and the target are not delivered: got must hold
            // exactly the linear frames from at onward, in the same order.
            ASSERT_EQ(got.size(), linear.size() - at);
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].hash, linear[at + i].hash) << i;
        }
    }
}

TEST(Splitter, StopPositionEndsBothStreams) {
    std::string path = FixtureDir::Get().Make(kContainers[0].name, kContainers[0].options);
    auto chain = BuildChain(path);
    ASSERT_EQ(chain->result, S_OK);
    // Play from 0.4 s to 1.2 s.
    LONGLONG start = 4000000, stop = 12000000;
    ASSERT_EQ(chain->Seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    LONGLONG got = 0;
    chain->Seeking()->GetStopPosition(&got);
    EXPECT_EQ(got, stop);
    ASSERT_EQ(chain->Run(), S_OK);
    ASSERT_TRUE(chain->WaitForEnd());
    auto frames = chain->video->Samples();
    // 0.8 s at 25 fps is 20 frames.
    EXPECT_NEAR(static_cast<double>(frames.size()), 20.0, 1.0);
    // Times run from the start position, so every start stays below stop - start = 8,000,000.
    for (const Received &r : frames) EXPECT_LT(r.start, stop - start);
    EXPECT_NEAR(AudioSeconds(chain->audio.Get()), 0.8, 0.1);
}

// A position past every end, up to the largest time there is ("as far as
// it goes"), ends both streams instead of overflowing the reader's sums.
TEST(Splitter, SeekPastEveryEndEndsCleanly) {
    for (int k : {0, 2}) {  // avi, mp4
        std::string path = FixtureDir::Get().Make(kContainers[k].name, kContainers[k].options);
        // LONGLONG's maximum, and 36,000,000,000,000 units of 100 ns, which is 1000 hours; both
        // lie far past the 2 s clip.
        for (LONGLONG far : {std::numeric_limits<LONGLONG>::max(), LONGLONG{36000000000000}}) {
            SCOPED_TRACE(std::string(kContainers[k].name) + " to " + std::to_string(far));
            auto chain = BuildChain(path);
            ASSERT_EQ(chain->result, S_OK);
            LONGLONG cur = far;
            ASSERT_EQ(chain->Seeking()->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
            ASSERT_EQ(chain->Run(), S_OK);
            ASSERT_TRUE(chain->WaitForEnd());
            // At most one picture may come out.
            EXPECT_LE(chain->video->Samples().size(), 1u);
        }
    }
}

TEST(Splitter, SeeksWhileRunningAndRestartsAfterStop) {
    std::string path = FixtureDir::Get().Make(kContainers[2].name, kContainers[2].options);
    const int threads = ThreadCount();
    {
        auto chain = BuildChain(path);
        ASSERT_EQ(chain->result, S_OK);
        // Hold the video so the seeks land mid-stream.
        std::atomic<bool> open{false};
        // A closed gate keeps the video sink's Receive waiting, so the splitter is still
        // mid-stream when the seeks arrive.
        chain->video->SetGate([&] { return open.load(); });
        ASSERT_EQ(chain->Run(), S_OK);
        auto seeking = chain->Seeking();
        for (LONGLONG pos : {15000000LL, 2000000LL, 10000000LL}) {
            // Three seeks in a row while running, each to a key frame.
            ASSERT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr, 0), S_OK);
        }
        // Each seek has to flush the video path at least once.
        EXPECT_GE(chain->video->Flushes(), 3);
        open = true;
        // Setting open does not notify the sink's condition variable; Kick wakes the Receive
        // waiting on the gate.
        chain->video->Kick();
        ASSERT_TRUE(chain->WaitForEnd());
        // The sink refuses ends that arrive during a flush and does not count them, so one end
        // means the stream ended once, after the last seek.
        EXPECT_EQ(chain->video->EndCount(), 1);
        // Stop, then run again from the last position.
        chain->Stop();
        // Clear drops the samples and the ended flag, so the WaitForEnd below waits for the new
        // run.
        chain->video->Clear();
        chain->audio->Clear();
        ASSERT_EQ(chain->Run(), S_OK);
        ASSERT_TRUE(chain->WaitForEnd());
        // Running again resumes at the last position, 1.0 s into the 2 s clip: about 25 frames,
        // with slack for the key frame it lands on.
        EXPECT_NEAR(static_cast<double>(chain->video->Count()), 25.0, 6.0);
    }
    EXPECT_EQ(ThreadCount(), threads);
}

// A consumer that holds one input until the other has caught up (the
// encoder does that) must not stall the graph.
TEST(Splitter, HeldStreamDoesNotStarveTheOther) {
    // A 6 s clip, 150 frames at 25 fps, long enough that video held behind a closed gate fills
    // whatever the splitter queues.
    std::string path = FixtureDir::Get().Make("long.avi", kContainers[0].options, 6.0);
    ASSERT_FALSE(path.empty());
    auto chain = BuildChain(path);
    ASSERT_EQ(chain->result, S_OK);
    SinkFilter *audio = chain->audio.Get();
    // Video passes only after audio has ended, so audio must reach its end while every video
    // Receive is held.
    chain->video->SetGate([audio] { return audio->Ended(); });
    ASSERT_EQ(chain->Run(), S_OK);
    ASSERT_TRUE(chain->audio->WaitForEnd(30000)) << "audio starved while video was held";
    // The audio sink's end notifies only its own condition variable; Kick makes the held video
    // Receive check the gate again.
    chain->video->Kick();
    ASSERT_TRUE(chain->video->WaitForEnd(30000));
    EXPECT_NEAR(static_cast<double>(chain->video->Count()), 150.0, 3.0);
}

TEST(BadInput, IsRefusedOrEndsCleanly) {
    auto &dir = FixtureDir::Get();
    std::string good = dir.Make(kContainers[0].name, kContainers[0].options);
    std::string goodMp4 = dir.Make(kContainers[2].name, kContainers[2].options);
    std::filesystem::create_directories(dir.Path() / "dir.avi");
    struct Case {
        std::string path;
        bool mayRender;
    } cases[] = {
        {dir.WriteBytes("zero.avi", ""), false},
        {dir.RandomFile("random.avi", 300000), false},
        {dir.RandomFile("random.wmv", 300000, 3), false},
        {dir.RandomFile("random.mov", 300000, 4), false},
        {(dir.Path() / "absent.mpg").string(), false},
        {(dir.Path() / "dir.avi").string(), false},
        {dir.Truncated(good, "cut.avi"), true},
        {dir.Truncated(goodMp4, "cut.mp4", 0.6), true},
        {dir.Damaged(good, "damaged.avi"), true},
        {dir.Damaged(goodMp4, "damaged.mp4"), true},
        {dir.Fifo("pipe.avi"), false},
    };
    // Threads are counted across all cases, so no refused or finished chain may leave a worker
    // behind.
    const int threads = ThreadCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto chain = BuildChain(c.path);
        if (FAILED(chain->result)) continue;  // refused with an error result
        // Only truncated or damaged copies of real files may build. Empty, noise, missing, a
        // directory or a named pipe must fail.
        EXPECT_TRUE(c.mayRender);
        ASSERT_EQ(chain->Run(), S_OK);
        // Whatever builds must reach an end of stream within 20 s; damaged input may end early but
        // must not hang.
        EXPECT_TRUE(chain->WaitForEnd(20000)) << "no clean end of stream";
    }
    EXPECT_EQ(ThreadCount(), threads);
}

TEST(Converters, ColourAndAudioConvertersBridgeTypes) {
    std::string path = FixtureDir::Get().Make(kContainers[0].name, kContainers[0].options);
    // Built by hand instead of with BuildChain, so that a converter sits between each decoder and
    // its sink.
    auto chain = std::make_unique<Chain>();
    chain->source = CreateFilter(CLSID_AsyncReader);
    chain->splitter = CreateFilter(CLSID_FfSplitter);
    ComPtr<IFileSourceFilter> fs;
    chain->source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid());
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    ASSERT_EQ(Pins(chain->source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(chain->splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    // The video sink takes only RGB32 and the audio sink only 16-bit mono at 22050 Hz, so neither
    // takes the decoder's output alone.
    auto rgb32 = [](const CMediaType &mt) {
        PictureType t;
        return ParsePictureType(mt, &t) && t.format == PictureFormat::RGB32;
    };
    auto mono22k = [](const CMediaType &mt) {
        PcmType p;
        return ParsePcmType(mt, &p) && p.channels == 1 && p.sampleRate == 22050 && p.bitsPerSample == 16;
    };
    chain->video = ComPtr<SinkFilter>(new SinkFilter(rgb32), false);
    chain->audio = ComPtr<SinkFilter>(new SinkFilter(mono22k), false);
    for (auto &pin : Pins(chain->splitter.Get(), PINDIR_OUTPUT)) {
        const bool video = MajorOf(pin.Get()) == MEDIATYPE_Video;
        auto dec = CreateFilter(CLSID_FfDecoder);
        auto conv = CreateFilter(video ? CLSID_Colour : CLSID_ACMWrapper);
        ASSERT_TRUE(dec && conv);
        // Decoder and converter both go into decoders, so they live as long as the chain.
        chain->decoders.push_back(dec);
        chain->decoders.push_back(conv);
        SinkFilter *sink = video ? chain->video.Get() : chain->audio.Get();
        ASSERT_EQ(pin->Connect(Pins(dec.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        if (!video) {
            // The sink takes none of the audio decoder's types directly.
            EXPECT_TRUE(FAILED(Pins(dec.Get(), PINDIR_OUTPUT)[0]->Connect(sink->Pin(), nullptr)));
        }
        ASSERT_EQ(ConnectThrough(Pins(dec.Get(), PINDIR_OUTPUT)[0].Get(), conv.Get(), sink), S_OK);
    }
    ASSERT_EQ(chain->Run(), S_OK);
    ASSERT_TRUE(chain->WaitForEnd());
    auto frames = chain->video->Samples();
    EXPECT_NEAR(static_cast<double>(frames.size()), 50.0, 2.0);
    if (!frames.empty()) {
        // RGB32 at 320x240 is 320*240*4 = 307200 bytes per picture.
        EXPECT_EQ(frames[0].length, 320 * 240 * 4);
    }
    // Counted at the sink's one channel and 22050 Hz, the audio still lasts the clip's 2 s.
    EXPECT_NEAR(AudioSeconds(chain->audio.Get()), 2.0, 0.15);
}

// It takes the AVI-style video codecs and nothing else: not audio, not
// WMV (which has its own decoder), not uncompressed pictures.
TEST(Converters, AviDecompressorConnectsOnlyWhereItIsOfUse) {
    struct Case {
        int container;
        bool takesVideo;
    } cases[] = {{0, true}, {4, false}, {2, false}};  // avi/mpeg4, wmv, mp4/h264
    for (const Case &c : cases) {
        SCOPED_TRACE(kContainers[c.container].name);
        std::string path = FixtureDir::Get().Make(kContainers[c.container].name, kContainers[c.container].options);
        auto source = CreateFilter(CLSID_AsyncReader);
        auto splitter = CreateFilter(CLSID_FfSplitter);
        ComPtr<IFileSourceFilter> fs;
        source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid());
        std::u16string wide = Utf8ToWide(path);
        ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
        ASSERT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        auto avidec = CreateFilter(CLSID_AVIDec);
        ASSERT_TRUE(avidec);
        IPin *in = Pins(avidec.Get(), PINDIR_INPUT)[0].Get();
        for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT)) {
            const bool video = MajorOf(pin.Get()) == MEDIATYPE_Video;
            // Every splitter pin tries the decompressor's one input, and only the video of a
            // takesVideo case may connect.
            HRESULT hr = pin->Connect(in, nullptr);
            EXPECT_EQ(SUCCEEDED(hr), video && c.takesVideo) << MediaResultName(hr);
            if (SUCCEEDED(hr)) {
                // A connection that succeeded is broken on both sides, so the next pin finds the
                // input free.
                in->Disconnect();
                pin->Disconnect();
            }
        }
        CMediaType iyuv = MakePictureType(PictureFormat::IYUV, 320, 240, 400000);
        // Uncompressed IYUV must be refused.
        EXPECT_NE(in->QueryAccept(&iyuv), S_OK);
        // The source and splitter are disconnected so the filters drop each other when the
        // iteration ends.
        Pins(source.Get(), PINDIR_OUTPUT)[0]->Disconnect();
        Pins(splitter.Get(), PINDIR_INPUT)[0]->Disconnect();
    }
}

// The pull interface the splitter reads through, as any other reader would
// use it: lengths, short reads at the end, queued requests and flushing.
TEST(FileSource, OffersTheFileThroughThePullInterface) {
    std::string bytes(100000, '\0');
    // i*7+3 makes each byte depend on its offset, so a read from the wrong offset fails the
    // memcmp.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    std::string path = FixtureDir::Get().WriteBytes("bytes.bin", bytes);
    auto source = CreateFilter(CLSID_AsyncReader);
    ASSERT_TRUE(source);
    ComPtr<IFileSourceFilter> fs;
    ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid()), S_OK);
    std::u16string missing = Utf8ToWide((FixtureDir::Get().Path() / "no-such-file").string());
    // A missing file fails Load with HRESULT_FILE_NOT_FOUND.
    EXPECT_EQ(fs->Load(missing.c_str(), nullptr), HRESULT_FILE_NOT_FOUND);
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    auto pin = Pins(source.Get(), PINDIR_OUTPUT)[0];
    ComPtr<IAsyncReader> reader;
    ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reader.PutVoid()), S_OK);

    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 100000);
    BYTE buf[64];
    ASSERT_EQ(reader->SyncRead(5000, 64, buf), S_OK);
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 5000, 64), 0);
    // 99990 + 64 passes the 100000-byte end: only 10 bytes exist, and the short read reports
    // S_FALSE.
    EXPECT_EQ(reader->SyncRead(99990, 64, buf), S_FALSE) << "a read past the end is short";
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 99990, 10), 0);

    // Two buffers of 4096 bytes, alignment 1, no prefix.
    ALLOCATOR_PROPERTIES props{2, 4096, 1, 0};
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(reader->RequestAllocator(nullptr, &props, alloc.PutAddr()), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample *sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // For Request, the sample times carry byte offsets times UNITS: 40000 to 44096 asks for 4096
    // bytes from offset 40000, exactly one buffer.
    REFERENCE_TIME start = 40000LL * UNITS, end = 44096LL * UNITS;  // byte positions
    sample->SetTime(&start, &end);
    ASSERT_EQ(reader->Request(sample, 77), S_OK);
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(reader->WaitForNext(1000, &done, &user), S_OK);
    EXPECT_EQ(done, sample);
    // The 77 passed to Request comes back as the user value.
    EXPECT_EQ(user, 77u);
    BYTE *data = nullptr;
    done->GetPointer(&data);
    EXPECT_EQ(done->GetActualDataLength(), 4096);
    EXPECT_EQ(std::memcmp(data, bytes.data() + 40000, 4096), 0);
    done->Release();  // the reference Request took
    // Nothing is queued any more, so a 10 ms wait times out.
    EXPECT_EQ(reader->WaitForNext(10, &done, &user), VFW_E_TIMEOUT);

    // While flushing, requests are refused and waiters return at once.
    ASSERT_EQ(reader->BeginFlush(), S_OK);
    EXPECT_EQ(reader->Request(sample, 1), VFW_E_WRONG_STATE);
    EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    ASSERT_EQ(reader->EndFlush(), S_OK);
    // After EndFlush the same sample, still stamped 40000 to 44096, reads synchronously.
    ASSERT_EQ(reader->SyncReadAligned(sample), S_OK);
    sample->Release();
    alloc->Decommit();
}

}  // namespace

// Pixels that are not square leave the decoder with their displayed aspect
// (VideoInfo2 first), at the stored size; square pixels keep the plain types
// alone. The shape comes from the bitstream or, where it says otherwise,
// from the container.
TEST(Decoder, OffersTheDisplayedAspectOfItsPictures) {
    struct Case {
        const char *name, *options, *filter;
        int aspectX, aspectY;  // 0: square pixels, no VideoInfo2 type
        int width, height;
    };
    // 720 * 8/9 = 640, and 640:480 is 4:3; 720 * 64/45 = 1024, and 1024:576 is 16:9. The MPEG
    // cases take 16:9 from -aspect, and the turned copy swaps to 576x720 at 9:16.
    const Case cases[] = {
        {"pal169.mpg", "-c:v mpeg2video -aspect 16:9 -c:a mp2", "scale=720:576", 16, 9, 720, 576},
        {"ntsc43.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "scale=720:480,setsar=8/9", 4, 3, 720, 480},
        {"pal169.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "scale=720:576,setsar=64/45", 16, 9, 720, 576},
        {"dvd-rip.mkv", "-c:v mpeg4 -aspect 16:9 -c:a mp2", "scale=720:480", 16, 9, 720, 480},
        {"square.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "scale=640:360,setsar=1", 0, 0, 640, 360},
        // A phone's turn tag on an anamorphic picture (copied from the one above).
        {"turned.mp4", "-c copy -metadata:s:v:0 rotate=90", nullptr, 9, 16, 576, 720},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filtered cases are encoded from the test pattern for 1 s. turned.mp4 is a stream copy of
        // pal169.mp4, found in Make's cache because that case comes first in the array, so its
        // empty options are never used.
        std::string path =
            c.filter ? FixtureDir::Get().Make(c.name, std::string("-vf ") + c.filter + " " + c.options, 1.0,
                                              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100")
                     : FixtureDir::Get().Make(c.name, c.options, 1.0, "-i '" + FixtureDir::Get().Make("pal169.mp4", "") + "'");
        ASSERT_FALSE(path.empty());
        auto source = CreateFilter(CLSID_AsyncReader);
        auto splitter = CreateFilter(CLSID_FfSplitter);
        auto decoder = CreateFilter(CLSID_FfDecoder);
        auto colour = CreateFilter(CLSID_Colour);
        ComPtr<IFileSourceFilter> fs;
        source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid());
        std::u16string wide = Utf8ToWide(path);
        ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
        ASSERT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        ComPtr<IPin> videoPin;
        for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT))
            if (MajorOf(pin.Get()) == MEDIATYPE_Video) videoPin = pin;
        ASSERT_TRUE(videoPin);
        ASSERT_EQ(videoPin->Connect(Pins(decoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        // Reads only the first type the pin lists, the one it prefers, and frees it.
        auto firstType = [](IPin *pin, PictureType *t) {
            ComPtr<IEnumMediaTypes> e;
            AM_MEDIA_TYPE *mt = nullptr;
            ULONG n = 0;
            bool ok = SUCCEEDED(pin->EnumMediaTypes(e.PutAddr())) && e->Next(1, &mt, &n) == S_OK && ParsePictureType(*mt, t);
            if (mt) DeleteMediaType(mt);
            return ok;
        };
        PictureType t;
        ASSERT_TRUE(firstType(Pins(decoder.Get(), PINDIR_OUTPUT)[0].Get(), &t));
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        // Aspect 0 stands for square pixels, offered with no VideoInfo2 type.
        EXPECT_EQ(t.aspectX, c.aspectX);
        EXPECT_EQ(t.aspectY, c.aspectY);
        if (c.aspectX) {
            int w = 0, h = 0;
            DisplayedShape(t, &w, &h);
            // The shape DisplayedShape gives must match the expected ratio within 0.01.
            EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(c.aspectX) / c.aspectY, 0.01);
            // The colour converter passes the shape on.
            ASSERT_EQ(Pins(decoder.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(colour.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
            PictureType conv;
            ASSERT_TRUE(firstType(Pins(colour.Get(), PINDIR_OUTPUT)[0].Get(), &conv));
            EXPECT_EQ(conv.aspectX, c.aspectX);
            EXPECT_EQ(conv.aspectY, c.aspectY);
        }
        // Connections hold their peers: break them so every filter goes.
        for (IBaseFilter *f : {colour.Get(), decoder.Get(), splitter.Get(), source.Get()})
            for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
                for (auto &pin : Pins(f, d)) pin->Disconnect();
    }
}
