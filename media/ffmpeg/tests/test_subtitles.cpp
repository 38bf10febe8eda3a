// Subtitles drawn into the decoder's pictures: a black MKV with two text
// tracks shown at different times and subtitle files beside it, decoded
// through the real splitter and decoder. A picture counts as carrying a
// line when the bottom half of its luma has white pixels; the source is
// black, so any white is the subtitle's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "chain.h"
#include "fixtures.h"
#include "mediaff/subtitles.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

constexpr int kWidth = 318, kHeight = 238;

// When lines show, in seconds.
struct Window {
    double from, to;
};
constexpr Window kEnglish{1.0, 2.0};   // first track
constexpr Window kGerman{2.5, 3.5};    // second track
constexpr Window kSidecar{0.4, 0.8};   // movie.srt, movie.eng.srt

std::string Srt(const Window &w, const char *text) {
    auto stamp = [](double s) {
        const int ms = static_cast<int>(s * 1000 + 0.5);
        char buf[32];
        std::snprintf(buf, sizeof buf, "00:00:%02d,%03d", ms / 1000, ms % 1000);
        return std::string(buf);
    };
    return "1\n" + stamp(w.from) + " --> " + stamp(w.to) + "\n" + text + "\n\n";
}

// ---- white pixels in the decoded pictures ----------------------------------------------------

struct Seen {
    REFERENCE_TIME start = 0;
    int white = 0;      // luma above 160 in the bottom half
    int elsewhere = 0;  // the same in the top half
};

// The sink's measure of an IYUV picture: {white in the top half, white in
// the bottom half}.
std::vector<long> WhiteHalves(const CMediaType &type, const BYTE *data, long) {
    PictureType t;
    ParsePictureType(type, &t);
    std::vector<long> halves(2, 0);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            halves[y < t.height / 2 ? 0 : 1] +=
                data[static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)] > 160;
    return halves;
}

// ---- fixtures --------------------------------------------------------------------------------

std::string Dir() { return FixtureDir::Get().Path().string(); }

// Black pictures with a tone, 4 s, key frames every 12 pictures, and two
// SubRip tracks: English (flagged default) and German.
std::string Movie() {
    static const std::string path = [] {
        const std::string en = FixtureDir::Get().WriteBytes("en.srt", Srt(kEnglish, "ENGLISH LINE"));
        const std::string de = FixtureDir::Get().WriteBytes("de.srt", Srt(kGerman, "DEUTSCHE ZEILE"));
        return FixtureDir::Get().Make(
            "movie.mkv",
            "-map 0:v -map 1:a -map 2 -map 3 -c:v mpeg4 -q:v 3 -g 12 -c:a libvorbis -c:s srt "
            "-metadata:s:s:0 language=eng -metadata:s:s:1 language=deu -disposition:s:0 default -disposition:s:1 0",
            4.0,
            "-f lavfi -i color=black:size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -i '" + en + "' -i '" + de + "'");
    }();
    return path;
}

// The sidecar files beside Movie(), and some that are not its sidecars.
void MakeSidecars() {
    static const bool made = [] {
        FixtureDir &d = FixtureDir::Get();
        d.WriteBytes("movie.srt", Srt(kSidecar, "BESIDE"));
        d.WriteBytes("movie.eng.srt", Srt(kSidecar, "BESIDE ENGLISH"));
        d.WriteBytes("movie.ger.SRT", Srt(kSidecar, "UPPER CASE"));
        d.RandomFile("movie.fre.srt", 3000);
        d.WriteBytes("movies.srt", Srt(kSidecar, "OTHER MOVIE"));
        d.WriteBytes("movie.txt", Srt(kSidecar, "NOT SUBTITLES"));
        return true;
    }();
    (void)made;
}

struct Outcome {
    bool ok = false;
    HRESULT set = E_FAIL;
    std::string problem;
    REFERENCE_TIME segStart = 0;
    std::vector<Seen> pictures;
};

// The movie's pictures through splitter and decoder with `file`/`track`
// chosen (empty file: none), from `startSeconds`.
// `outWidth` x `outHeight`: the frame the pictures are said to end up in.
Outcome Decode(const std::string &path, const std::string &file, int track, double startSeconds = 0, int outWidth = 0,
               int outHeight = 0) {
    Outcome r;
    auto chain = BuildChain(path, IsIyuv, IsPcm, 0, /*withAudio=*/false);
    ComPtr<ISubtitleBurn> burn;
    if (!chain->videoDecoder || FAILED(chain->videoDecoder->QueryInterface(IID_ISubtitleBurn, burn.PutVoid()))) return r;
    chain->video->SetMeasure(WhiteHalves);
    bool connected = SUCCEEDED(chain->result);
    r.set = burn->SetSubtitles(file.empty() ? nullptr : file.c_str(), track);
    if (outWidth > 0) burn->SetOutputSize(outWidth, outHeight);
    char problem[512] = {};
    burn->GetSubtitleProblem(problem, sizeof problem);
    r.problem = problem;
    if (connected && startSeconds > 0) {
        ComPtr<IMediaSeeking> seeking;
        LONGLONG pos = static_cast<LONGLONG>(startSeconds * 1e7);
        connected = SUCCEEDED(chain->videoOut->QueryInterface(IID_IMediaSeeking, seeking.PutVoid())) &&
                    SUCCEEDED(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    }
    if (connected) {
        chain->Run();
        r.ok = chain->video->WaitForEnd(60000);
        for (const Received &s : chain->video->Samples())
            r.pictures.push_back({s.start, static_cast<int>(s.measured.at(1)), static_cast<int>(s.measured.at(0))});
        r.segStart = chain->video->SegmentStart();
    }
    return r;
}

// Every picture carries a line exactly when its source time is inside
// `window` (pictures within a frame of an edge are not judged); `lit`
// counts those that did.
void ExpectLinesIn(const Outcome &r, const std::optional<Window> &window, int *lit = nullptr) {
    ASSERT_TRUE(r.ok);
    ASSERT_FALSE(r.pictures.empty());
    int shown = 0;
    for (const Seen &p : r.pictures) {
        const double t = static_cast<double>(p.start + r.segStart) / 1e7;
        const bool inside = window && t > window->from + 0.02 && t < window->to - 0.05;
        const bool outside = !window || t < window->from - 0.05 || t > window->to + 0.02;
        if (inside) {
            EXPECT_GT(p.white, 30) << "no line at " << t << " s";
            shown += p.white > 30;
        } else if (outside) {
            EXPECT_EQ(p.white, 0) << "a line at " << t << " s";
        }
    }
    if (lit) *lit = shown;
}

}  // namespace

TEST(Subtitles, ListsTracksAndSidecarFiles) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    MakeSidecars();
    const std::vector<SubtitleChoice> c = ListSubtitleChoices(movie);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_FALSE(c[0].sidecar);
    EXPECT_EQ(c[0].track, 0);
    EXPECT_EQ(c[0].language, "eng");
    EXPECT_TRUE(c[0].isDefault);
    EXPECT_EQ(c[0].codec, "SubRip");
    EXPECT_TRUE(c[0].drawable);
    EXPECT_EQ(c[1].track, 1);
    EXPECT_EQ(c[1].language, "deu");
    EXPECT_FALSE(c[1].isDefault);
    // Beside it, by name: NAME.EXT and NAME.LANG.EXT in any case; not
    // movies.srt nor movie.txt.
    const char *names[] = {"movie.eng.srt", "movie.fre.srt", "movie.ger.SRT", "movie.srt"};
    const char *languages[] = {"eng", "fre", "ger", ""};
    for (int i = 0; i < 4; ++i) {
        const SubtitleChoice &s = c[static_cast<std::size_t>(2 + i)];
        EXPECT_TRUE(s.sidecar);
        EXPECT_EQ(s.title, names[i]);
        EXPECT_EQ(s.language, languages[i]) << names[i];
        EXPECT_EQ(s.file, (std::filesystem::path(Dir()) / names[i]).string());
    }
    // The garbage one is listed with its reason.
    EXPECT_FALSE(c[3].drawable);
    EXPECT_NE(c[3].problem.find("movie.fre.srt"), std::string::npos) << c[3].problem;
    EXPECT_TRUE(c[2].drawable && c[4].drawable && c[5].drawable);
}

// The chosen text shows while its line is on and nowhere else: each track
// at its own times, a sidecar file at its own; without a choice nothing.
TEST(Subtitles, ChosenLinesShowAtTheirTimesOnly) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    MakeSidecars();
    struct Case {
        const char *name;
        std::string file;
        int track;
        std::optional<Window> window;
    } cases[] = {
        {"off", "", 0, std::nullopt},
        {"first track", movie, 0, kEnglish},
        {"second track", movie, 1, kGerman},
        {"sidecar", (std::filesystem::path(Dir()) / "movie.eng.srt").string(), 0, kSidecar},
        {"WebVTT", FixtureDir::Get().WriteBytes("lines.vtt", "WEBVTT\n\n00:00.400 --> 00:00.800\nVTT LINE\n\n"), 0, kSidecar},
        {"ASS", FixtureDir::Get().WriteBytes("lines.ass",
                                             "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
                                             "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment, "
                                             "MarginV\nStyle: Default,Sans,24,&H00FFFFFF,2,10\n\n[Events]\n"
                                             "Format: Layer, Start, End, Style, Text\n"
                                             "Dialogue: 0,0:00:00.40,0:00:00.80,Default,ASS LINE\n"),
         0, kSidecar},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Decode(movie, c.file, c.track);
        EXPECT_EQ(r.set, S_OK) << r.problem;
        int lit = 0;
        ExpectLinesIn(r, c.window, &lit);
        if (c.window) {
            EXPECT_GE(lit, static_cast<int>((c.window->to - c.window->from) * 25) - 3);
        }
        EXPECT_EQ(r.pictures.size(), 100u);
    }
}

// A run that starts at 2.2 s (from the key frame before it) shows the
// German line at 2.5 s of the source, not 2.5 s after the start.
TEST(Subtitles, TimesStayOnTheSourceTimeLineAfterAStartPosition) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    const Outcome r = Decode(movie, movie, 1, 2.2);
    EXPECT_EQ(r.set, S_OK) << r.problem;
    int lit = 0;
    ExpectLinesIn(r, kGerman, &lit);
    EXPECT_GE(lit, 20);
    ASSERT_FALSE(r.pictures.empty());
    EXPECT_LT(r.pictures.size(), 100u);
}

// Pictures that end up in a phone's small frame get larger letters, so a
// line keeps its pixels there; a frame as large as the picture changes
// nothing.
TEST(Subtitles, LinesStayReadableInASmallOutputFrame) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    auto most = [&](int w, int h) {
        const Outcome r = Decode(movie, movie, 0, 0, w, h);
        int white = 0;
        for (const Seen &p : r.pictures) white = std::max(white, p.white);
        return white;
    };
    const int plain = most(0, 0);
    ASSERT_GT(plain, 30);
    EXPECT_EQ(most(kWidth, kHeight), plain);
    // 128x96: the picture is shown 96 lines high, a 20-point line would
    // be under 7 pixels there.
    EXPECT_GT(most(128, 96), plain * 3 / 2);
}

// A phone clip stored on its side and turned by its display matrix gets
// its lines at the bottom of the upright picture, not along its side.
TEST(Subtitles, LinesGoUnderTheUprightPictureOfATurnedClip) {
    const std::string stored = FixtureDir::Get().Make("lying.mp4", "-c:v mpeg4 -an", 1.0, "-f lavfi -i color=black:size=320x240:rate=25");
    ASSERT_FALSE(stored.empty());
    const std::string turned =
        FixtureDir::Get().Make("standing.mp4", "-c copy -metadata:s:v:0 rotate=90", 1.0, "-i '" + stored + "'");
    ASSERT_FALSE(turned.empty());
    const std::string srt = FixtureDir::Get().WriteBytes("standing.srt", Srt(kSidecar, "UPRIGHT"));
    const Outcome r = Decode(turned, srt, 0);
    EXPECT_EQ(r.set, S_OK) << r.problem;
    int lit = 0;
    ExpectLinesIn(r, kSidecar, &lit);
    EXPECT_GE(lit, 5);
    for (const Seen &p : r.pictures) EXPECT_EQ(p.elsewhere, 0) << "white above the middle at " << p.start;
}

// Names that a filter description would split or unquote.
TEST(Subtitles, FileNamesWithSpecialCharactersWork) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    const std::string file = FixtureDir::Get().WriteBytes("we:ird, 'na\\me\" [x];.srt", Srt(kSidecar, "ODD NAME"));
    const Outcome r = Decode(movie, file, 0);
    EXPECT_EQ(r.set, S_OK) << r.problem;
    int lit = 0;
    ExpectLinesIn(r, kSidecar, &lit);
    EXPECT_GE(lit, 5);
}

// What cannot be drawn is refused with a reason, and the pictures come
// through plain: garbage, a missing file, a file without subtitles, a
// track the file lacks, picture subtitles.
TEST(Subtitles, UnusableChoicesAreRefusedWithAReason) {
    const std::string movie = Movie();
    ASSERT_FALSE(movie.empty());
    MakeSidecars();
    const std::string plain = FixtureDir::Get().Make("plain.mkv", "-c:v mpeg4 -an", 1.0);
    // FFmpeg encodes no picture subtitles from text: the track's codec id
    // is rewritten to Blu-ray's (Matroska strings may end in zeros).
    const std::string text = FixtureDir::Get().Make(
        "text.mkv", "-map 0:v -map 1 -c:v mpeg4 -c:s srt", 1.0,
        "-f lavfi -i color=black:size=320x240:rate=25 -i '" + FixtureDir::Get().WriteBytes("b.srt", Srt(kSidecar, "X")) + "'");
    ASSERT_FALSE(text.empty());
    std::string bytes;
    {
        std::ifstream in(text, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = bytes.find("S_TEXT/UTF8");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 11, std::string("S_HDMV/PGS\0", 11));
    const std::string bitmap = FixtureDir::Get().WriteBytes("bitmap.mkv", bytes);
    ASSERT_FALSE(plain.empty());
    const std::string empty = FixtureDir::Get().WriteBytes("empty.srt", "");
    struct Case {
        const char *name;
        std::string file;
        int track;
        HRESULT result;
        const char *says;
    } cases[] = {
        {"garbage", (std::filesystem::path(Dir()) / "movie.fre.srt").string(), 0, E_INVALIDARG, "movie.fre.srt"},
        {"empty", empty, 0, E_INVALIDARG, "empty.srt"},
        {"missing", Dir() + "/nowhere.srt", 0, E_INVALIDARG, "nowhere.srt cannot be found"},
        {"no subtitles", plain, 0, E_INVALIDARG, "plain.mkv holds no subtitles"},
        {"no such track", movie, 5, E_INVALIDARG, "no subtitle track 6"},
        {"pictures", bitmap, 0, VFW_E_UNSUPPORTED_STREAM, "are pictures"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Decode(movie, c.file, c.track);
        EXPECT_EQ(r.set, c.result);
        EXPECT_NE(r.problem.find(c.says), std::string::npos) << r.problem;
        ExpectLinesIn(r, std::nullopt);
        EXPECT_EQ(r.pictures.size(), 100u);
    }
    const std::vector<SubtitleChoice> b = ListSubtitleChoices(bitmap);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FALSE(b[0].drawable);
    EXPECT_EQ(b[0].codec, "PGS");
}
