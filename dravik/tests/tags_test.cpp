// Tags and covers through real graphs: the splitter tells what the source
// says about itself, the encoder writes it into the output, as ffprobe
// reads it back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "graph.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;

namespace {

using testsupport::ReadFile;

// ffprobe's flat output as key=value ("format.tags.title", "streams.stream.1.codec_name").
std::map<std::string, std::string> ProbeFlat(const std::string &file) {
    return testsupport::ProbeFlat("-show_entries format_tags:stream_tags:stream=codec_type,codec_name,width,height:"
                                  "stream_disposition=attached_pic",
                                  file);
}

// The picture streams of a probed file: index of the first video stream, or -1.
int PictureStream(const std::map<std::string, std::string> &kv) {
    for (int i = 0; i < 8; ++i) {
        auto it = kv.find("streams.stream." + std::to_string(i) + ".codec_type");
        if (it != kv.end() && it->second == "video") return i;
    }
    return -1;
}

std::string At(const std::map<std::string, std::string> &kv, const std::string &key) {
    auto it = kv.find(key);
    return it == kv.end() ? std::string("<none>") : it->second;
}

const char *const kTagArgs =
    "-metadata title=Morning -metadata artist='Alpha Beta' -metadata album=Dawn -metadata album_artist=Various "
    "-metadata track=3/12 -metadata disc=1/2 -metadata date=2019 -metadata genre=Jazz -metadata comment='Fine take'";
const std::pair<const char *, const char *> kTags[] = {
    {"title", "Morning"}, {"artist", "Alpha Beta"}, {"album", "Dawn"}, {"album_artist", "Various"},
    {"track", "3/12"},    {"disc", "1/2"},          {"date", "2019"}, {"genre", "Jazz"},
    {"comment", "Fine take"},
};

// Songs made once per run with the ffmpeg command: 2.3 s of a tone, odd
// picture sizes for the covers.
class Songs {
public:
    static Songs &Get() {
        static Songs s;
        return s;
    }
    std::string Wav() { return Make("song.wav", "-f lavfi -i sine=frequency=523:sample_rate=44100 -t 2.3 -ac 2"); }
    std::string Jpeg() { return Make("cover.jpg", "-f lavfi -i testsrc=size=203x151 -frames:v 1"); }
    std::string Png() { return Make("cover.png", "-f lavfi -i testsrc=size=97x61 -frames:v 1"); }
    std::string Mp3() {
        return Make("tagged.mp3", "-i " + Quote(Wav()) + " -i " + Quote(Jpeg()) +
                                      " -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -id3v2_version 3 " + kTagArgs +
                                      " -metadata:s:v title='Album cover' -metadata:s:v comment='Cover (front)'"
                                      " -disposition:v attached_pic");
    }
    std::string Flac() {
        return Make("tagged.flac", "-i " + Quote(Wav()) + " -i " + Quote(Png()) + " -map 0 -map 1 -c:a flac -c:v copy " +
                                       kTagArgs + " -metadata:s:v comment='Cover (front)' -disposition:v attached_pic");
    }
    std::string M4a() {
        return Make("tagged.m4a", "-i " + Quote(Wav()) + " -i " + Quote(Jpeg()) + " -map 0 -map 1 -c:a aac -c:v copy " +
                                      kTagArgs + " -disposition:v attached_pic");
    }
    std::string Ogg() { return Make("tagged.ogg", "-i " + Quote(Wav()) + " -c:a libvorbis " + kTagArgs); }
    std::string Untagged() {
        return Make("untagged.mp3", "-i " + Quote(Wav()) + " -c:a libmp3lame -id3v2_version 0 -write_xing 0 -map_metadata -1");
    }
    // A clip whose container says its title and date, and one that says nothing.
    std::string TitledClip() {
        return Make("titled.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                                  "-c:v libx264 -c:a aac -metadata title='Harbour Walk' -metadata date=2021-06-01");
    }
    std::string PlainClip() {
        return Make("plain.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                                 "-c:v mpeg4 -c:a pcm_s16le -map_metadata -1 -fflags +bitexact");
    }
    const TempDir &Dir() const { return dir_; }

private:
    std::string Make(const std::string &name, const std::string &args) { return dir_.Make(name, args); }
    testsupport::MediaFolder dir_;
};

// Converts `source` to output type `type` with the job's title `title`.
bool Convert(const std::string &source, int type, const std::string &target, const char *title, std::string *why) {
    ConversionGraph g;
    if (!g.Open(source, OutputTypes::IsAudioOnly(type))) {
        *why = g.why;
        return false;
    }
    Mpeg2Parameter p = ConversionGraph::Record(type, target.c_str());
    p.Title = title;
    g.Deliver(p);
    const long code = g.RunToEnd();
    g.control->Stop();
    *why = "run ended with " + std::to_string(code);
    return code == EC_COMPLETE;
}

}  // namespace

// Every tag and the front cover reach a music MP3 (ID3v2.3 with a picture
// frame) from MP3, FLAC, M4A and Ogg songs; the source's title replaces the
// job's.
TEST(Tags, MusicMp3KeepsEveryTagAndTheCover) {
    Songs &songs = Songs::Get();
    struct Case {
        std::string source;
        const char *coverCodec;  // null: the source has no cover
        int w, h;
        std::string coverBytes;  // the picture as the source stores it
    };
    const Case cases[] = {
        {songs.Mp3(), "mjpeg", 203, 151, ""},
        {songs.Flac(), "png", 97, 61, ReadFile(songs.Png())},
        {songs.M4a(), "mjpeg", 203, 151, ReadFile(songs.Jpeg())},
        {songs.Ogg(), nullptr, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(std::filesystem::exists(c.source));
        const std::string out = songs.Dir().File(std::filesystem::path(c.source).stem().string() + "_out.mp3");
        std::string why;
        ASSERT_TRUE(Convert(c.source, OutputTypes::Mp3, out, "job title", &why)) << why;
        const auto kv = ProbeFlat(out);
        EXPECT_EQ(ReadFile(out).substr(0, 4), std::string("ID3\x03", 4)) << "ID3v2.3";
        for (const auto &[key, value] : kTags) EXPECT_EQ(At(kv, std::string("format.tags.") + key), value) << key;
        const int pic = PictureStream(kv);
        if (!c.coverCodec) {
            EXPECT_EQ(pic, -1);
            continue;
        }
        ASSERT_GE(pic, 0) << "no picture stream";
        const std::string s = "streams.stream." + std::to_string(pic) + ".";
        EXPECT_EQ(At(kv, s + "codec_name"), c.coverCodec);
        EXPECT_EQ(At(kv, s + "width"), std::to_string(c.w));
        EXPECT_EQ(At(kv, s + "height"), std::to_string(c.h));
        EXPECT_EQ(At(kv, s + "disposition.attached_pic"), "1");
        // The picture goes over as stored, not decoded and coded again.
        const std::string copy = out + (std::string(c.coverCodec) == "png" ? ".png" : ".jpg");
        Capture("ffmpeg -nostdin -v error -y -i " + Quote(out) + " -map 0:v -c copy -f image2 " + Quote(copy) + " 2>&1");
        std::string expected = c.coverBytes;
        if (expected.empty()) {
            // The MP3 source's own picture frame.
            const std::string own = out + ".src.jpg";
            Capture("ffmpeg -nostdin -v error -y -i " + Quote(c.source) + " -map 0:v -c copy -f image2 " + Quote(own) + " 2>&1");
            expected = ReadFile(own);
        }
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(ReadFile(copy) == expected) << "cover bytes differ";
    }
}

// AAC (M4A), FLAC and Opus songs keep every tag and the front cover from
// MP3, FLAC and M4A sources: MP4's item list and cover atom, FLAC's Vorbis
// comments and picture block, and Opus's comments with the picture block
// as METADATA_BLOCK_PICTURE (which readers show as a picture stream).
TEST(Tags, MusicM4aFlacAndOpusKeepEveryTagAndTheCover) {
    Songs &songs = Songs::Get();
    struct Source {
        std::string file;
        const char *coverCodec;
        int w, h;
        std::string coverBytes;
    };
    const Source sources[] = {
        {songs.Mp3(), "mjpeg", 203, 151, ""},
        {songs.Flac(), "png", 97, 61, ReadFile(songs.Png())},
        {songs.M4a(), "mjpeg", 203, 151, ReadFile(songs.Jpeg())},
    };
    // The MP3's picture frame as stored there.
    const std::string mp3Cover = songs.Dir().File("mp3cover.jpg");
    Capture("ffmpeg -nostdin -v error -y -i " + Quote(songs.Mp3()) + " -map 0:v -c copy -f image2 " + Quote(mp3Cover) + " 2>&1");
    const struct {
        int type;
        const char *ext, *codec;
    } outputs[] = {{OutputTypes::M4a, "m4a", "aac"}, {OutputTypes::Flac, "flac", "flac"}, {OutputTypes::Opus, "opus", "opus"}};
    int n = 0;
    for (const Source &src : sources) {
        for (const auto &o : outputs) {
            SCOPED_TRACE(src.file + " to " + o.ext);
            ASSERT_TRUE(std::filesystem::exists(src.file));
            const std::string out = songs.Dir().File("song" + std::to_string(n++) + "." + o.ext);
            std::string why;
            ASSERT_TRUE(Convert(src.file, o.type, out, "job title", &why)) << why;
            const auto kv = ProbeFlat(out);
            EXPECT_EQ(At(kv, "streams.stream.0.codec_name"), o.codec);
            // Ogg keeps the comments with the stream they describe.
            const std::string where = o.type == OutputTypes::Opus ? "streams.stream.0.tags." : "format.tags.";
            for (const auto &[key, value] : kTags) EXPECT_EQ(At(kv, where + key), value) << key;
            const int pic = PictureStream(kv);
            ASSERT_GE(pic, 0) << "no picture stream";
            const std::string s = "streams.stream." + std::to_string(pic) + ".";
            EXPECT_EQ(At(kv, s + "codec_name"), src.coverCodec);
            EXPECT_EQ(At(kv, s + "width"), std::to_string(src.w));
            EXPECT_EQ(At(kv, s + "height"), std::to_string(src.h));
            EXPECT_EQ(At(kv, s + "disposition.attached_pic"), "1");
            const std::string copy = out + (std::string(src.coverCodec) == "png" ? ".png" : ".jpg");
            Capture("ffmpeg -nostdin -v error -y -i " + Quote(out) + " -map 0:v -c copy -f image2 " + Quote(copy) + " 2>&1");
            const std::string expected = src.coverBytes.empty() ? ReadFile(mp3Cover) : src.coverBytes;
            EXPECT_FALSE(expected.empty());
            EXPECT_TRUE(ReadFile(copy) == expected) << "cover bytes differ";
            EXPECT_EQ(DecodeErrors(out), "");
        }
    }
}

// WMA carries the tags as its attributes (the year under WM/Year). FFmpeg's
// ASF writer has no picture attribute, so no cover there.
TEST(Tags, MusicWmaKeepsTheTagsAsAttributes) {
    Songs &songs = Songs::Get();
    const std::string out = songs.Dir().File("tagged_out.wma");
    std::string why;
    ASSERT_TRUE(Convert(songs.Mp3(), OutputTypes::Wma, out, "job title", &why)) << why;
    const auto kv = ProbeFlat(out);
    for (const auto &[key, value] : kTags) {
        const std::string k = std::string(key) == "date" ? "WM_Year" : key;  // flat output writes "/" as "_"
        EXPECT_EQ(At(kv, "format.tags." + k), value) << key;
    }
    EXPECT_EQ(At(kv, "streams.stream.0.codec_name"), "wmav2");
    EXPECT_EQ(PictureStream(kv), -1);
}

// Without tags in the source the job's title stays the only tag, in music
// and video outputs alike; a video source's date is kept where the
// container carries it, and the job's title (the user's) stays its title.
TEST(Tags, UntaggedSourcesKeepTheJobTitleAndVideosKeepTitleAndDate) {
    Songs &songs = Songs::Get();
    struct Case {
        std::string source;
        int type;
        const char *ext;
        const char *title, *date;  // expected; date null: none
    };
    const Case cases[] = {
        {songs.Untagged(), OutputTypes::Mp3, "mp3", "untagged", nullptr},
        {songs.Untagged(), OutputTypes::Wma, "wma", "untagged", nullptr},
        {songs.PlainClip(), OutputTypes::Avi, "avi", "untagged", nullptr},
        {songs.TitledClip(), OutputTypes::Avi, "avi", "untagged", "2021-06-01"},
        {songs.TitledClip(), OutputTypes::Mp4, "mp4", "untagged", "2021-06-01"},
        {songs.TitledClip(), OutputTypes::Wmv, "wmv", "untagged", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " from " + c.source);
        const std::string out = songs.Dir().File("plain" + std::to_string(n++) + "." + c.ext);
        std::string why;
        ASSERT_TRUE(Convert(c.source, c.type, out, "untagged", &why)) << why;
        const auto kv = ProbeFlat(out);
        EXPECT_EQ(At(kv, "format.tags.title"), c.title);
        if (c.date) {
            EXPECT_EQ(At(kv, "format.tags.date"), c.date);
        }
        if (c.type == OutputTypes::Wmv) {
            EXPECT_EQ(At(kv, "format.tags.WM_Year"), "2021");
        }
        for (const char *key : {"artist", "album", "track", "genre"})
            EXPECT_EQ(At(kv, std::string("format.tags.") + key), "<none>") << key;
        EXPECT_EQ(PictureStream(kv), c.type == OutputTypes::Mp3 || c.type == OutputTypes::Wma ? -1 : 0);
    }
}
