// The profile store: built-ins, stored texts, summaries, config.ini layout
// and the list bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>

#include "core/ConfigSetting.h"
#include "platform/ini.h"

namespace fs = std::filesystem;
using namespace velorin;

namespace {

// TempDir makes a fresh directory under the system temp path and removes the whole tree on
// destruction, ignoring errors. This gives each test its own config.ini.
class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "core-profiles-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer. The
        // template is therefore built in t and passed through data().
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string &name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

// Writes the bytes exactly as given, in binary mode, so CR LF pairs, lone CRs and stray bytes
// reach the file unchanged.
void WriteRaw(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// A store is built from a file path. The tests also pass "" or a path that does not exist to get a
// store that holds only the built-ins.
std::unique_ptr<TConfigSetting> Store(const std::string &file) { return std::make_unique<TConfigSetting>(file); }

// The nine categories that keep a profile list in config.ini, in the order the fresh-save test
// walks them.
const OutputCategory kProfileCategories[] = {OutputCategory::PSP,  OutputCategory::iPod, OutputCategory::iPhone,
                                             OutputCategory::ThreeGP, OutputCategory::Zune, OutputCategory::PDA,
                                             OutputCategory::VOB,  OutputCategory::Music, OutputCategory::Share};

// Music profiles have their own array. Every other category listed here is reached through
// VideoProfilesOf, which returns a pointer to that category's video array.
std::string NameOf(const TConfigSetting &s, OutputCategory c, int i) {
    return c == OutputCategory::Music ? s.MusicProfiles[i].Name : (*s.VideoProfilesOf(c))[i].Name;
}

}  // namespace

TEST(Profiles, BuiltinListsAndSummaries) {
    // A path that does not exist gives a store that holds only the built-ins.
    auto s = Store("/nonexistent/config.ini");
    struct Count {
        OutputCategory c;
        int n;
        const char *first, *last;
    } counts[] = {
        {OutputCategory::PSP, 6, "Lowest Quality", "AVC 480x272"},
        {OutputCategory::iPod, 13, "Normal 320X240", "AVC 640x480"},
        {OutputCategory::iPhone, 15, "Normal 320X240", "Best 720X406"},
        {OutputCategory::ThreeGP, 12, "Nokia 6230", "3GP General Setting 3"},
        {OutputCategory::Zune, 10, "Zune-MPEG4 (Recommend)", "Zune-WMV 720 X 480"},
        {OutputCategory::PDA, 8, "Mpeg4 320X240", "WMV 640X480"},
        {OutputCategory::VOB, 2, "DVD NTSC Format", "DVD PAL Format"},
        {OutputCategory::Music, 5, "MP3-MPEG Layer-3", "Opus-Opus Audio Codec"},
        {OutputCategory::Share, 3, "10 MB", "50 MB"},
    };
    // For each category, the count must equal the built-in count, and the first and last names
    // must match. The slot just past the count must be empty.
    for (const Count &c : counts) {
        EXPECT_EQ(s->ProfileCount(c.c), c.n) << CategoryName(c.c);
        EXPECT_EQ(BuiltinProfileCount(c.c), c.n);
        EXPECT_EQ(NameOf(*s, c.c, 0), c.first);
        EXPECT_EQ(NameOf(*s, c.c, c.n - 1), c.last);
        EXPECT_EQ(NameOf(*s, c.c, c.n), "");  // zero-filled past the count
    }
    // AVI and MOV keep no profile list. VideoProfilesOf and CountOf return null for them, and
    // ProfileCount returns 0.
    EXPECT_EQ(s->VideoProfilesOf(OutputCategory::AVI), nullptr);
    EXPECT_EQ(s->ProfileCount(OutputCategory::MOV), 0);
    EXPECT_EQ(s->CountOf(OutputCategory::MOV), nullptr);
    EXPECT_EQ(s->FirstEditableVideo, 0);
    EXPECT_EQ(s->WorkingVideoCount, 0);

    const VideoConfigParameter &lowest = s->PSPProfiles[0];
    // The stored text is thirteen integers, each followed by '|'. The summary is built from the
    // parsed fields: resolution, bitrate, frame rate, audio bitrate and channels.
    // MakeVideoStoredText must rebuild the very same text from those fields.
    EXPECT_EQ(lowest.Summary, "Lowest Quality: Video: 320X240, 150Kbps, 23.97, Audio: 16Kbps,Mono");
    EXPECT_EQ(lowest.StoredText, "0|1|150|16|100|0|0|1|0|0|320|240|3|");
    EXPECT_EQ(lowest.Width, 320);
    EXPECT_EQ(lowest.Height, 240);
    EXPECT_EQ(lowest.Quality, 3);
    EXPECT_EQ(MakeVideoStoredText(lowest), lowest.StoredText);
    EXPECT_EQ(s->VOBProfiles[1].Summary, "DVD PAL Format: Video: 720X576, 2100Kbps, 25, Audio: 256Kbps,Strereo");
    // The NTSC disc is made at 29.97 whatever rate its stored text names.
    EXPECT_EQ(s->VOBProfiles[0].Summary, "DVD NTSC Format: Video: 720X480, 2100Kbps, 29.97, Audio: 256Kbps,Strereo");
    EXPECT_EQ(s->MusicProfiles[0].Summary, "MP3-MPEG Layer-3: Audio: 128Kbps 100%");
    EXPECT_EQ(s->MusicProfiles[1].AudioCodecIndex, 1);
    // A music stored text holds five integers, the last of which is the codec index. Its summary
    // shows the audio bitrate and the volume as a percentage.
    EXPECT_EQ(MakeMusicStoredText(s->MusicProfiles[1]), "128|100|0|1|1|");
    // Zune WMV: codec 1 with output type 0; ThreeGP Nokia N95 uses codec 1.
    EXPECT_EQ(s->ZuneProfiles[5].VideoCodecIndex, 1);
    EXPECT_EQ(s->ZuneProfiles[5].OutputTypeIndex, 0);
    EXPECT_EQ(s->ThreeGPProfiles[9].Quality, 5);
    EXPECT_EQ(s->PDAProfiles[7].OutputTypeIndex, 1);

    // The summary's frame rate always comes from the five rates, for PSP too.
    VideoConfigParameter p;
    // Field 1 is the frame-rate index. Index 2 gives 25 in the summary, though PSP's own list has
    // 29.97 at index 2, and index 9, past the five rates, leaves the rate blank. Field 5 picks
    // Mono for 0 and the stereo text for 1.
    TConfigSetting::ParseVideoProfile("0|2|600|64|100|1|0|1|0|0|320|240|3|", "Mine", p);
    EXPECT_EQ(p.Summary, "Mine: Video: 320X240, 600Kbps, 25, Audio: 64Kbps,Strereo");
    EXPECT_EQ(FrameRateList(OutputCategory::PSP)[2], "29.97");
    TConfigSetting::ParseVideoProfile("0|9|600|64|100|0|0|1|0|0|320|240|3|", "Odd", p);
    EXPECT_EQ(p.Summary, "Odd: Video: 320X240, 600Kbps, , Audio: 64Kbps,Mono");
}

TEST(Profiles, CategoryVocabulary) {
    // Vocabulary lookups per category. A category without such a list gives an empty vector, and
    // ProfileSection gives an empty string.
    EXPECT_EQ(ResolutionList(OutputCategory::Zune)[2], "320 X 240(Recommend)");
    EXPECT_EQ(ResolutionList(OutputCategory::ThreeGP).size(), 12u);
    EXPECT_EQ(ResolutionList(OutputCategory::VOB)[1], "720 X 576(PAL)");
    EXPECT_EQ(CodecList(OutputCategory::Music), (std::vector<std::string>{"MPEG Layer-3 Audio", "MS Media Audio",
                                                                          "AAC Audio", "FLAC Audio", "Opus Audio"}));
    EXPECT_EQ(CodecList(OutputCategory::PDA)[1], "MS Media Format");
    EXPECT_EQ(OutputTypeList(OutputCategory::ThreeGP), (std::vector<std::string>{"*.3GP", "*.3G2"}));
    EXPECT_EQ(OutputTypeList(OutputCategory::Music)[1], "*.wma");
    EXPECT_EQ(FrameRateList(OutputCategory::PSP).size(), 3u);
    EXPECT_EQ(FrameRateList(OutputCategory::iPod).size(), 5u);
    EXPECT_TRUE(FrameRateList(OutputCategory::Music).empty());
    EXPECT_TRUE(ResolutionList(OutputCategory::AVI).empty());
    EXPECT_EQ(ChannelList()[1], "Stereo");
    EXPECT_EQ(KeepAspectList()[0], "False");
    // The section is named after the list plus "Config", and the count key adds "Count" to that.
    // Index keys append the entry number to the count key, as in PSPConfigCount5.
    EXPECT_EQ(ProfileSection(OutputCategory::ThreeGP), "ThreeGPConfig");
    EXPECT_EQ(ProfileCountKey(OutputCategory::Music), "MusicConfigCount");
    EXPECT_EQ(ProfileSection(OutputCategory::SWF), "");
}

TEST(Profiles, ParseErrorsNameTheToken) {
    struct Case {
        const char *text;
        const char *error;  // nullptr: parses
    } video[] = {
        {"0|1|150|16|100|0|0|1|0|0|320|240|3|", nullptr},
        {"0|1|150|16|100|0|0|1|0|0|320|240|3|trailing|junk", nullptr},
        {"0|1|150|16|100|0|0|1|0|0|320|240|3", "'' is not a valid integer value"},
        {"0|1|x|16|100|0|0|1|0|0|320|240|3|", "'x' is not a valid integer value"},
        {"0|1|12x|16|100|0|0|1|0|0|320|240|3|", "'12x' is not a valid integer value"},
        {"0|1||16|100|0|0|1|0|0|320|240|3|", "'' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"0|1|150|", "'' is not a valid integer value"},
        {"0|1| 150|16|100|0|0|1|0|0|320|240|3|", "' 150' is not a valid integer value"},
    };
    // A case without an error must parse with Quality 3, and StoredText must keep the input
    // exactly. A case with an error must throw EConvertError carrying that exact message.
    for (const Case &c : video) {
        VideoConfigParameter p;
        if (!c.error) {
            // Text after the thirteenth field is ignored, while StoredText keeps the whole input,
            // trailing junk included.
            EXPECT_NO_THROW(TConfigSetting::ParseVideoProfile(c.text, "n", p)) << c.text;
            EXPECT_EQ(p.StoredText, c.text);
            EXPECT_EQ(p.Quality, 3);
            continue;
        }
        try {
            TConfigSetting::ParseVideoProfile(c.text, "n", p);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const EConvertError &e) {
            // The message quotes the first token that fails, exactly as written. A missing field
            // shows as '', and a leading space or a trailing letter makes the whole token invalid.
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
    // The record holds the fields converted before the bad one.
    VideoConfigParameter p;
    // Parsing stops at the first bad field. The fields converted before it stay set in the record,
    // and the name is never assigned.
    EXPECT_THROW(TConfigSetting::ParseVideoProfile("4|3|x|", "n", p), EConvertError);
    EXPECT_EQ(p.ResolutionIndex, 4);
    EXPECT_EQ(p.FrameRateIndex, 3);
    EXPECT_EQ(p.Name, "");

    MusicConfigParameter m;
    EXPECT_NO_THROW(TConfigSetting::ParseMusicProfile("64|150|0|0|1|", "Low", m));
    EXPECT_EQ(m.Summary, "Low: Audio: 64Kbps 150%");
    EXPECT_EQ(m.AudioCodecIndex, 1);
    try {
        // Only four of the five music fields are given, so the missing fifth token is reported as
        // ''.
        TConfigSetting::ParseMusicProfile("64|150|0|0", "Low", m);
        ADD_FAILURE();
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

TEST(ProfilesIni, FreshSaveWritesEveryListWithoutEntryZero) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    auto s = Store(file);
    s->LoadFromIni();  // missing file: built-ins stand
    EXPECT_EQ(s->PSPCount, 6);
    // SaveToIni returns true when the file was written.
    ASSERT_TRUE(s->SaveToIni());
    platform::IniFile ini(file);
    // In each section, each entry from 1 to n-1 must appear as an index key (the count key plus
    // the number, holding the name), followed by the name as a key holding the stored text. The
    // count key comes last. Entry 0 is never written, under either key.
    for (OutputCategory c : kProfileCategories) {
        const std::string section = ProfileSection(c), countKey = ProfileCountKey(c);
        const int n = BuiltinProfileCount(c);
        EXPECT_EQ(ini.ReadInteger(section, countKey, -1), n) << section;
        std::vector<std::string> expected;
        for (int i = 1; i < n; ++i) {
            expected.push_back(countKey + std::to_string(i));
            expected.push_back(NameOf(*s, c, i));
        }
        expected.push_back(countKey);
        EXPECT_EQ(ini.SectionKeys(section), expected) << section;
        EXPECT_FALSE(ini.KeyExists(section, countKey + "0"));
        EXPECT_FALSE(ini.KeyExists(section, NameOf(*s, c, 0)));
    }
    // The value under a name key is that profile's stored text.
    EXPECT_EQ(ini.ReadString("VOBConfig", "DVD PAL Format", ""), "1|2|2100|256|100|1|0|1|0|0|720|576|3|");
    // The sections come in this fixed order, with CategorySettings, which holds the remembered
    // settings, after every profile list.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"iPodConfig", "iPhoneConfig", "ThreeGPConfig", "PSPConfig",
                                                         "ZuneConfig", "PDAConfig", "VOBConfig", "MusicConfig",
                                                         "ShareConfig", "CategorySettings"}));
}

// Share's own profiles, the modern categories' remembered settings and the
// later built-ins: saved, read back, and a garbled line costs only itself.
TEST(ProfilesIni, ShareProfilesAndRememberedSettingsRoundTrip) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    auto s = Store(file);
    // The new entry goes in slot 3, and ShareCount is raised to 4 so that it gets saved. Share
    // summaries state a size bound ("at most 8 MB") instead of a bitrate.
    TConfigSetting::ParseVideoProfile("0|0|8|96|100|1|0|1|0|0|1280|720|3|", "Mail", s->ShareProfiles[3]);
    s->ShareCount = 4;
    s->ShareProfileIndex = 3;
    // Remembered is indexed by the category's enum value, and Set marks an entry as holding
    // values.
    CategoryMemory &webm = s->Remembered[std::size_t(OutputCategory::WebM)];
    webm.Set = true;
    webm.ResolutionIndex = 1;
    webm.Width = 854;
    webm.Height = 480;
    webm.QualityIndex = 10;
    webm.VideoKbps = 1234;
    // Deleted built-ins stay deleted once the file is of this release.
    s->MusicCount = 4;  // "Opus-Opus Audio Codec" removed
    ASSERT_TRUE(s->SaveToIni());

    auto loaded = Store(file);
    // An empty message means the load found nothing to report.
    EXPECT_EQ(loaded->LoadFromIni(), "");
    ASSERT_EQ(loaded->ShareCount, 4);
    EXPECT_EQ(loaded->ShareProfiles[3].Name, "Mail");
    EXPECT_EQ(loaded->ShareProfiles[3].Summary, "Mail: at most 8 MB, H.264 up to 1280X720, Audio: 96Kbps,Stereo");
    EXPECT_EQ(loaded->VOBProfiles[0].Summary, "DVD NTSC Format: Video: 720X480, 2100Kbps, 29.97, Audio: 256Kbps,Strereo");
    EXPECT_EQ(loaded->ShareProfileIndex, 3);
    const CategoryMemory &back = loaded->Remembered[std::size_t(OutputCategory::WebM)];
    EXPECT_TRUE(back.Set);
    EXPECT_EQ(back.Width, 854);
    EXPECT_EQ(back.QualityIndex, 10);
    EXPECT_EQ(back.VideoKbps, 1234);
    EXPECT_FALSE(loaded->Remembered[std::size_t(OutputCategory::H264)].Set);
    EXPECT_EQ(loaded->MusicCount, 4);

    // The H264 line has a bad token ("x"), so only that line is dropped and H264 stays unset. The
    // well-formed HEVC line still loads, with field 4 as its quality index, and the load reports
    // nothing.
    WriteRaw(file, "[CategorySettings]\nH264=5|1280|x|\nHEVC=0|0|0|0|2|900|128|1|100|1|0|\n");
    auto garbled = Store(file);
    EXPECT_EQ(garbled->LoadFromIni(), "");
    EXPECT_FALSE(garbled->Remembered[std::size_t(OutputCategory::H264)].Set);
    EXPECT_TRUE(garbled->Remembered[std::size_t(OutputCategory::HEVC)].Set);
    EXPECT_EQ(garbled->Remembered[std::size_t(OutputCategory::HEVC)].QualityIndex, 2);
}

TEST(ProfilesIni, AddedProfileSurvivesSaveAndLoad) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    auto s = Store(file);
    // A user profile overwrites PSP slot 5, and the count stays at 6.
    TConfigSetting::ParseVideoProfile("1|2|700|96|120|1|0|0|0|0|368|208|4|", "Mine", s->PSPProfiles[5]);
    s->PSPCount = 6;
    s->PSPProfiles[0].VideoBitrate = 9999;  // an edited entry 0 is not kept
    ASSERT_TRUE(s->SaveToIni());

    platform::IniFile ini(file);
    EXPECT_EQ(ini.ReadString("PSPConfig", "PSPConfigCount5", ""), "Mine");
    EXPECT_EQ(ini.ReadString("PSPConfig", "Mine", ""), "1|2|700|96|120|1|0|0|0|0|368|208|4|");
    EXPECT_EQ(ini.ReadInteger("PSPConfig", "PSPConfigCount", 0), 6);

    auto loaded = Store(file);
    loaded->LoadFromIni();
    ASSERT_EQ(loaded->PSPCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(loaded->PSPProfiles[i].Name, i == 5 ? "Mine" : s->PSPProfiles[i].Name);
        // Entry 0 always comes back from the built-ins. Its summary is therefore compared with a
        // fresh store's, and its bitrate is 150 again despite the edit.
        EXPECT_EQ(loaded->PSPProfiles[i].Summary, i == 0 ? Store("")->PSPProfiles[0].Summary : s->PSPProfiles[i].Summary);
    }
    EXPECT_EQ(loaded->PSPProfiles[0].VideoBitrate, 150);
    EXPECT_EQ(loaded->PSPProfiles[5].Quality, 4);
    EXPECT_EQ(loaded->PSPProfiles[5].Volume, 120);
}

TEST(ProfilesIni, DeletedBuiltinStaysDeleted) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    auto s = Store(file);
    // Profiles are edited in the working list, apart from the stored list. The test copies iPod
    // in, deletes entry 2 there and copies the result back before saving.
    s->WorkingVideoProfiles = s->iPodProfiles;
    s->WorkingVideoCount = s->iPodCount;
    ASSERT_TRUE(s->DeleteWorkingVideoProfile(2));
    s->iPodProfiles = s->WorkingVideoProfiles;
    s->iPodCount = s->WorkingVideoCount;
    ASSERT_TRUE(s->SaveToIni());
    auto loaded = Store(file);
    loaded->LoadFromIni();
    // After 12 of the 13 are saved, the load must not bring the deleted built-in back. Every later
    // entry stays one place up.
    ASSERT_EQ(loaded->iPodCount, 12);
    EXPECT_EQ(loaded->iPodProfiles[1].Name, "Excellent 320X240");
    EXPECT_EQ(loaded->iPodProfiles[2].Name, "Normal 480X320");
    EXPECT_EQ(loaded->iPodProfiles[10].Name, "Best 640X480");
}

TEST(ProfilesIni, HolesCloseUpAndBadCountsKeepTheBuiltins) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    // The file holds counts that are too large, not numbers, zero or negative, and index keys
    // whose name line is blank or missing.
    WriteRaw(file,
             "[PSPConfig]\nPSPConfigCount=500\nPSPConfigCount80=Far\nFar=0|1|1|1|100|0|0|1|0|0|320|240|3|\n"
             "PSPConfigCount81=TooFar\nTooFar=0|1|2|2|100|0|0|1|0|0|320|240|3|\n"
             "[iPodConfig]\niPodConfigCount=abc\n"
             "[ZuneConfig]\nZuneConfigCount=0\n"
             "[PDAConfig]\nPDAConfigCount=-4\n"
             "[VOBConfig]\nVOBConfigCount=3\nVOBConfigCount2=   \n"
             "[MusicConfig]\nMusicConfigCount=3\nMusicConfigCount2=Blank\nBlank=  \n");
    auto s = Store(file);
    // None of these odd counts or blank entries is reported as an error.
    EXPECT_EQ(s->LoadFromIni(), "");
    // Places with nothing stored keep a built-in there, and are not made
    // into nameless profiles past the built-ins.
    // (The built-in "AVC 480x272" keeps its empty place too; the new sound
    // profiles, which this file's count leaves out, follow its own.)
    ASSERT_EQ(s->PSPCount, 8);
    EXPECT_EQ(s->PSPProfiles[4].Name, "Best Quality");
    EXPECT_EQ(s->PSPProfiles[5].Name, "AVC 480x272");
    EXPECT_EQ(s->PSPProfiles[6].Name, "Far");
    EXPECT_EQ(s->PSPProfiles[7].Name, "TooFar");
    // A count that is not a number keeps all 13 iPod built-ins, and a count of 0 or -4 leaves only
    // entry 0 for Zune and PDA. A VOB count of 3 with a blank third entry stays at two, and Music
    // keeps its five built-ins though its count says 3.
    EXPECT_EQ(s->iPodCount, 13);
    EXPECT_EQ(s->ZuneCount, 1);
    EXPECT_EQ(s->PDACount, 1);
    EXPECT_EQ(s->VOBCount, 2);
    EXPECT_EQ(s->MusicCount, 5);
    EXPECT_EQ(s->MusicProfiles[1].Name, "WMA-Windows Media Audio");
}

namespace {

// One profile of the user's config.ini.
struct Entry {
    OutputCategory list;
    // index is the number after the count key, which is also the entry's place in the list.
    int index;
    std::string name, text;
};

// The file a user of some weeks has: the built-ins the close writes, and
// own profiles in three lists.
std::vector<Entry> UserEntries(int extraPSP = 2) {
    // A store with only built-ins, whose names and texts are copied in, so the file looks like one
    // a save wrote.
    TConfigSetting builtins("");
    std::vector<Entry> entries;
    auto add = [&](OutputCategory c, int index, const std::string &name, const std::string &text) {
        entries.push_back({c, index, name, text});
    };
    // iPod gets built-ins 1 to 11, then user entries at 12 and 13. PSP gets built-ins 1 to 4, then
    // the user entries, and Music gets built-in 1 and one user entry.
    for (int i = 1; i < 12; ++i) add(OutputCategory::iPod, i, builtins.iPodProfiles[i].Name, builtins.iPodProfiles[i].StoredText);
    add(OutputCategory::iPod, 12, "Pod A", "1|1|1600|64|100|1|0|1|0|0|480|320|3|");
    add(OutputCategory::iPod, 13, "Pod B", "3|1|2500|128|100|1|0|1|0|0|640|480|3|");
    for (int i = 1; i < 5; ++i) add(OutputCategory::PSP, i, builtins.PSPProfiles[i].Name, builtins.PSPProfiles[i].StoredText);
    // The extra PSP entries start at index 5. Each has bitrate 100 + i, so no two texts match.
    for (int i = 0; i < extraPSP; ++i)
        add(OutputCategory::PSP, 5 + i, "My PSP " + std::to_string(i),
            "0|1|" + std::to_string(100 + i) + "|64|100|1|0|1|0|0|320|240|3|");
    add(OutputCategory::Music, 1, builtins.MusicProfiles[1].Name, builtins.MusicProfiles[1].StoredText);
    add(OutputCategory::Music, 2, "Tune A", "192|120|0|1|0|");
    return entries;
}

// Each section gets CR LF line ends and, per entry, an index line followed by a name line. The
// count is written after the entries as the last index + 1, or 1 if the section has none. An
// unrelated AppData section closes the file.
std::string Render(const std::vector<Entry> &entries) {
    std::string data;
    for (OutputCategory c : {OutputCategory::iPod, OutputCategory::PSP, OutputCategory::Music}) {
        data += "[" + ProfileSection(c) + "]\r\n";
        int count = 1;
        for (const Entry &e : entries) {
            if (e.list != c) continue;
            data += ProfileCountKey(c) + std::to_string(e.index) + "=" + e.name + "\r\n" + e.name + "=" + e.text + "\r\n";
            count = e.index + 1;
        }
        data += ProfileCountKey(c) + "=" + std::to_string(count) + "\r\n\r\n";
    }
    return data + "[AppData]\r\nVolume=150\r\n";
}

// Runs the store's own parser and reports whether it threw EConvertError. This lets the test judge
// for itself which entries the damaged file still holds whole.
bool Parses(OutputCategory c, const std::string &text) {
    try {
        if (c == OutputCategory::Music) {
            MusicConfigParameter m;
            TConfigSetting::ParseMusicProfile(text, "n", m);
        } else {
            VideoConfigParameter v;
            TConfigSetting::ParseVideoProfile(text, "n", v);
        }
        return true;
    } catch (const EConvertError &) {
        return false;
    }
}

// The names of a list in memory, entry 1 on.
std::vector<std::string> NamesOf(const TConfigSetting &s, OutputCategory c) {
    std::vector<std::string> names;
    for (int i = 1; i < s.CountOf(c); ++i)
        names.push_back(c == OutputCategory::Music ? s.MusicProfiles[i].Name : (*s.VideoProfilesOf(c))[i].Name);
    return names;
}

}  // namespace

// Whatever damage a file has, every entry that is still whole loads, in its
// order, and reaches the file again at the close; an entry that is there but
// does not parse is named in the one message and its text stays in the file.
TEST(ProfilesIni, DamagedFilesLoseNothingThatIsStillThere) {
    struct Case {
        const char *what;
        OutputCategory list;  // the entry given bad text
        int entry;            // 0: none
        const char *badText;
        double cut;           // fraction of the file kept; 0: whole
    } cases[] = {
        {"typo in the first", OutputCategory::iPod, 1, "0|1|21OO|64|100|1|0|1|0|0|320|240|3|", 0},
        {"typo in the middle", OutputCategory::iPod, 7, "2|1|21OO|128|100|1|0|1|0|0|480|480|3|", 0},
        {"typo in the last", OutputCategory::iPod, 13, "3|1|21OO|128|100|1|0|1|0|0|640|480|3|", 0},
        {"typo in music", OutputCategory::Music, 2, "192|12O|0|1|0|", 0},
        {"leading blank", OutputCategory::PSP, 5, "0| 1|100|64|100|1|0|1|0|0|320|240|3|", 0},
        {"too few fields", OutputCategory::PSP, 6, "0|1|101|64|", 0},
        {"cut early", OutputCategory::PSP, 0, nullptr, 0.2},
        {"cut in iPod", OutputCategory::PSP, 0, nullptr, 0.45},
        {"cut in PSP", OutputCategory::PSP, 0, nullptr, 0.7},
        {"cut in music", OutputCategory::PSP, 0, nullptr, 0.9},
        {"cut and typo", OutputCategory::iPod, 3, "0|1|21OO|128|100|1|0|1|0|0|320|240|3|", 0.8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.File("config.ini");
        std::vector<Entry> entries = UserEntries();
        for (Entry &e : entries)
            if (e.list == c.list && e.index == c.entry) e.text = c.badText;
        std::string data = Render(entries);
        // A cut keeps only the first fraction of the bytes, such as 0.2 of the text, which may end
        // in the middle of a line.
        if (c.cut > 0) data.resize(std::size_t(double(data.size()) * c.cut));
        WriteRaw(file, data);

        // What the damaged file still holds, entry by entry.
        const platform::IniFile damaged(file);
        std::map<OutputCategory, std::vector<std::string>> whole;
        std::vector<Entry> bad;
        // An entry counts as still there only if its index line still names it and its name line
        // holds non-empty text. Of those, the ones that parse are whole and the rest are bad.
        for (const Entry &e : entries) {
            const std::string section = ProfileSection(e.list);
            if (damaged.ReadString(section, ProfileCountKey(e.list) + std::to_string(e.index), "") != e.name) continue;
            const std::string text = damaged.ReadString(section, e.name, "");
            if (text.empty()) continue;
            if (Parses(e.list, text)) whole[e.list].push_back(e.name);
            else bad.push_back({e.list, e.index, e.name, text});
        }
        // With a typo and no cut, exactly one entry must be bad.
        if (c.entry != 0 && c.cut == 0) ASSERT_EQ(bad.size(), 1u);

        auto s = Store(file);
        const std::string message = s->LoadFromIni();
        // The load must give a message exactly when some entry is bad, and the message must name
        // each bad entry in double quotes.
        EXPECT_EQ(message.empty(), bad.empty()) << message;
        for (const Entry &e : bad) EXPECT_NE(message.find("\"" + e.name + "\""), std::string::npos) << message;
        auto checkLists = [&](const TConfigSetting &store) {
            for (OutputCategory l : {OutputCategory::iPod, OutputCategory::PSP, OutputCategory::Music}) {
                std::vector<std::string> names = NamesOf(store, l);
                // Every whole entry, in file order (built-ins may fill places
                // whose lines were cut).
                std::size_t at = 0;
                // Each whole name must appear after the previous one in the loaded list. This
                // checks the order while allowing built-ins between them.
                for (const std::string &name : whole[l]) {
                    while (at < names.size() && names[at] != name) ++at;
                    EXPECT_LT(at, names.size()) << CategoryName(l) << " lost " << name;
                }
            }
        };
        checkLists(*s);

        // The close writes all of it back, the bad texts as they were.
        ASSERT_TRUE(s->SaveToIni());
        const platform::IniFile saved(file);
        // (Under a variant of its name when a built-in kept its place.)
        for (const Entry &e : bad) {
            // A bad entry counts as kept if some key in its section starts with its name and still
            // holds its text unchanged.
            bool kept = false;
            for (const std::string &key : saved.SectionKeys(ProfileSection(e.list)))
                kept = kept || (key.rfind(e.name, 0) == 0 && saved.ReadString(ProfileSection(e.list), key, "") == e.text);
            EXPECT_TRUE(kept) << e.name;
        }
        auto again = Store(file);
        const std::string second = again->LoadFromIni();
        checkLists(*again);
        // The second load names each bad entry again. Only the opening quote is searched for,
        // since the name may come back with a variant suffix.
        for (const Entry &e : bad) EXPECT_NE(second.find("\"" + e.name), std::string::npos) << second;
        // The lists nobody damaged and the built-ins come back unchanged.
        EXPECT_EQ(again->ZuneCount, BuiltinProfileCount(OutputCategory::Zune));
        EXPECT_EQ(again->PSPProfiles[0].Name, "Lowest Quality");
    }
}

TEST(ProfilesIni, EntriesPastTheListSizeStayInTheFile) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    // 195 extra PSP entries after built-ins 1 to 4 take the indexes up to 199, which makes 200
    // entries with entry 0.
    const std::vector<Entry> entries = UserEntries(195);  // PSP: 200 with entry 0
    WriteRaw(file, Render(entries));
    auto s = Store(file);
    const std::string message = s->LoadFromIni();
    // The list is held at kMaxProfiles, which is 81 as the message shows. The other 200 - 81 = 119
    // entries are reported and kept aside.
    EXPECT_NE(message.find("PSP: 119 profiles past the first 81"), std::string::npos) << message;
    ASSERT_EQ(s->PSPCount, kMaxProfiles);
    // Index 80 holds "My PSP 75" because the user entries start at index 5.
    EXPECT_EQ(s->PSPProfiles[80].Name, "My PSP 75");
    EXPECT_EQ(s->iPodCount, BuiltinProfileCount(OutputCategory::iPod) + 2);
    EXPECT_EQ(s->MusicCount, BuiltinProfileCount(OutputCategory::Music) + 1);

    ASSERT_TRUE(s->SaveToIni());
    const platform::IniFile saved(file);
    // The save writes the full count of 200 back, and every entry at index kMaxProfiles or above
    // keeps its own index key and name.
    EXPECT_EQ(saved.ReadInteger("PSPConfig", "PSPConfigCount", 0), 200);
    for (const Entry &e : entries) {
        if (e.list != OutputCategory::PSP || e.index < kMaxProfiles) continue;
        EXPECT_EQ(saved.ReadString("PSPConfig", "PSPConfigCount" + std::to_string(e.index), ""), e.name);
        EXPECT_EQ(saved.ReadString("PSPConfig", e.name, ""), e.text);
    }
}

TEST(ProfilesIni, NamesTheFileCannotHoldAreStoredUnderAVariant) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    auto s = Store(file);
    struct Case {
        const char *name, *stored;
    } cases[] = {
        {"a=b", "a-b"},
        {"[x", "x"},
        {";y", "y"},
        {"PSPConfigCount", "PSPConfigCount (2)"},
        {"pspconfigcount2", "pspconfigcount2 (2)"},
        {"Low Quality", "Low Quality (2)"},   // entry 1 has the name
        {"low quality", "low quality (3)"},   // keys compare case-insensitively
        {"Keep Me", "Keep Me"},
        {"  ", "Profile"},
        {"PSPConfigCountX", "PSPConfigCountX"},
    };
    // n starts at 5, so each case takes the next PSP index and uses that index as its bitrate,
    // which the reload checks.
    int n = 5;
    for (const Case &c : cases)
        TConfigSetting::ParseVideoProfile("0|1|" + std::to_string(n) + "|10|100|0|0|1|0|0|320|240|3|", c.name,
                                          s->PSPProfiles[n]), ++n;
    s->PSPCount = n;
    ASSERT_TRUE(s->SaveToIni());
    auto loaded = Store(file);
    loaded->LoadFromIni();
    // Names the file cannot hold are changed. '=' becomes '-', a leading '[' or ';' is dropped,
    // and a blank name becomes "Profile". A name equal to one of this list's keys, or matching an
    // earlier name case-insensitively, gets the next free " (n)" suffix.
    ASSERT_EQ(loaded->PSPCount, n);
    EXPECT_EQ(loaded->PSPProfiles[4].Name, "Best Quality");
    EXPECT_EQ(loaded->PSPProfiles[1].Name, "Low Quality");
    for (int i = 5; i < n; ++i) {
        EXPECT_EQ(loaded->PSPProfiles[i].Name, cases[i - 5].stored) << cases[i - 5].name;
        EXPECT_EQ(loaded->PSPProfiles[i].VideoBitrate, i);
    }
    // The check is against the given list's own keys, so "PSPConfigCount12" is refused for PSP but
    // accepted for iPod. A category with no list refuses every name.
    EXPECT_TRUE(TConfigSetting::IsStorableProfileName(OutputCategory::PSP, "Mine"));
    EXPECT_FALSE(TConfigSetting::IsStorableProfileName(OutputCategory::PSP, "PSPConfigCount12"));
    EXPECT_TRUE(TConfigSetting::IsStorableProfileName(OutputCategory::iPod, "PSPConfigCount12"));
    EXPECT_FALSE(TConfigSetting::IsStorableProfileName(OutputCategory::PSP, "a=b"));
    EXPECT_FALSE(TConfigSetting::IsStorableProfileName(OutputCategory::AVI, "Mine"));
}

// Hand-edited and foreign files: whatever the count and index keys say,
// every entry the user wrote loads (or is kept aside) and survives a save,
// and entry 0 stays the built-in one.
TEST(ProfilesIni, CountAndIndexKeysThatDisagreeWithTheEntries) {
    const std::string mine = "0|1|111|16|100|0|0|1|0|0|320|240|3|";
    // Three entries whose name lines come before their index lines. The cases pair them with
    // counts that are too small, zero or negative.
    const std::string three = "Mine1=" + mine + "\nMine2=0|1|222|16|100|0|0|1|0|0|320|240|3|\n"
                              "Mine3=0|1|333|16|100|0|0|1|0|0|320|240|3|\n"
                              "PSPConfigCount1=Mine1\nPSPConfigCount2=Mine2\nPSPConfigCount3=Mine3\n";
    // Each case gives a file and the names expected from entry 1 on. An index key with leading
    // zeros reads as its number, and entries load in index order. A user entry at index 0 moves
    // after the built-in, while a built-in written at index 0 is dropped. Doubled marks before the
    // first section and lines ending in CR CR LF still load.
    struct Case {
        const char *what;
        std::string file;
        OutputCategory list;
        std::vector<std::string> names;  // entry 1 on, after loading
    } cases[] = {
        {"huge count", "[PSPConfig]\nPSPConfigCount=2147483647\nPSPConfigCount1=Mine1\nMine1=" + mine + "\n",
         OutputCategory::PSP, {"Mine1", "Normal Quality", "Excellent Quality", "Best Quality"}},
        {"count 0", "[PSPConfig]\nPSPConfigCount=0\n" + three, OutputCategory::PSP, {"Mine1", "Mine2", "Mine3"}},
        {"count 2", "[PSPConfig]\nPSPConfigCount=2\n" + three, OutputCategory::PSP, {"Mine1", "Mine2", "Mine3"}},
        {"negative count", "[PSPConfig]\nPSPConfigCount=-9\n" + three, OutputCategory::PSP,
         {"Mine1", "Mine2", "Mine3"}},
        {"count 6, entries 1-3", "[PSPConfig]\nPSPConfigCount=6\n" + three, OutputCategory::PSP,
         {"Mine1", "Mine2", "Mine3", "Best Quality"}},
        {"index keys far apart", "[PSPConfig]\nPSPConfigCount=3\nPSPConfigCount900=Mine3\nPSPConfigCount1=Mine1\n"
         "PSPConfigCount00000000000000000000042=Mine2\nMine1=" + mine + "\nMine2=" + mine + "\nMine3=" + mine + "\n",
         OutputCategory::PSP, {"Mine1", "Normal Quality", "Mine2", "Mine3"}},
        {"user entry at index 0", "[MusicConfig]\nMusicConfigCount=2\nMusicConfigCount0=Loud\nLoud=320|150|0|1|0|\n",
         OutputCategory::Music, {"WMA-Windows Media Audio", "Loud"}},
        {"built-in written at index 0", "[MusicConfig]\nMusicConfigCount=2\nMusicConfigCount0=MP3-MPEG Layer-3\n"
         "MP3-MPEG Layer-3=128|100|0|1|0|\n", OutputCategory::Music, {"WMA-Windows Media Audio"}},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[PSPConfig]\r\nPSPConfigCount=2\r\nPSPConfigCount1=Mine1\r\nMine1=" +
         mine + "\r\n[AppData]\r\nVolume=1\r\n", OutputCategory::PSP, {"Mine1"}},
        {"lone CR", "[PSPConfig]\r\nPSPConfigCount=2 \r\r\nPSPConfigCount1=Mine1\r\r\nMine1=" + mine + "\r\r\n",
         OutputCategory::PSP, {"Mine1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.File("config.ini");
        WriteRaw(file, c.file);
        auto s = Store(file);
        EXPECT_EQ(s->LoadFromIni(), "");
        // (Built-ins past the ones named may follow.)
        const std::vector<std::string> names = NamesOf(*s, c.list);
        ASSERT_GE(names.size(), c.names.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(c.names.size())), c.names);
        const std::string first = c.list == OutputCategory::Music ? "MP3-MPEG Layer-3" : "Lowest Quality";
        // Entry 0 stays the first built-in, and its name appears nowhere else in the list.
        EXPECT_EQ(NameOf(*s, c.list, 0), first);
        EXPECT_EQ(std::count(names.begin(), names.end(), first), 0);
        // A save and a second load give the same lists.
        ASSERT_TRUE(s->SaveToIni());
        // The saved count key must equal the count held in memory.
        EXPECT_EQ(platform::IniFile(file).ReadInteger(ProfileSection(c.list), ProfileCountKey(c.list), 0),
                  s->ProfileCount(c.list));
        auto again = Store(file);
        EXPECT_EQ(again->LoadFromIni(), "");
        ASSERT_EQ(again->ProfileCount(c.list), s->ProfileCount(c.list));
        // After the second load, names and stored texts must match the first load entry by entry.
        for (int i = 0; i < s->ProfileCount(c.list); ++i) {
            EXPECT_EQ(NameOf(*again, c.list, i), NameOf(*s, c.list, i));
            EXPECT_EQ(c.list == OutputCategory::Music ? again->MusicProfiles[i].StoredText
                                                      : (*again->VideoProfilesOf(c.list))[i].StoredText,
                      c.list == OutputCategory::Music ? s->MusicProfiles[i].StoredText
                                                      : (*s->VideoProfilesOf(c.list))[i].StoredText);
        }
    }
}

// Loading reads the file once: a count key of two billion beside a few
// hundred thousand index keys loads at once, keeps the list bound and puts
// the rest aside for the next save.
TEST(ProfilesIni, HugeCountsAndManyIndexKeysLoadInOnePass) {
    TempDir dir;
    const std::string file = dir.File("config.ini");
    const int n = 100000;
    std::string data = "[PSPConfig]\nPSPConfigCount=2147483647\n";
    for (int i = 1; i <= n; ++i)
        data += "PSPConfigCount" + std::to_string(i) + "=P" + std::to_string(i) + "\nP" + std::to_string(i) +
                "=0|1|" + std::to_string(i) + "|16|100|0|0|1|0|0|320|240|3|\n";
    data += "[MusicConfig]\nMusicConfigCount=99999999999999\n";
    WriteRaw(file, data);
    auto s = Store(file);
    const std::string message = s->LoadFromIni();
    // The file holds 100000 entries plus entry 0. With 81 kept, 100001 - 81 = 99920 = n - 80 are
    // reported.
    EXPECT_NE(message.find("PSP: " + std::to_string(n - 80) + " profiles past the first 81"), std::string::npos);
    ASSERT_EQ(s->PSPCount, kMaxProfiles);
    EXPECT_EQ(s->PSPProfiles[80].Name, "P80");
    // An absurd music count with no music entries keeps the built-in count.
    EXPECT_EQ(s->MusicCount, BuiltinProfileCount(OutputCategory::Music));
    ASSERT_TRUE(s->SaveToIni());
    const platform::IniFile saved(file);
    // The saved count, n + 1, includes entry 0, and the last entry is written back unchanged.
    EXPECT_EQ(saved.ReadInteger("PSPConfig", "PSPConfigCount", 0), n + 1);
    EXPECT_EQ(saved.ReadString("PSPConfig", "PSPConfigCount" + std::to_string(n), ""), "P" + std::to_string(n));
    EXPECT_EQ(saved.ReadString("PSPConfig", "P" + std::to_string(n), ""),
              "0|1|" + std::to_string(n) + "|16|100|0|0|1|0|0|320|240|3|");
}

TEST(ProfilesWorking, DeleteAndAddStayInsideTheList) {
    auto s = Store("");
    // A full working list: deleting any entry never reads past the end.
    for (int i = 0; i < kMaxProfiles; ++i) {
        s->WorkingMusicProfiles[i].Name = "m" + std::to_string(i);
        s->WorkingVideoProfiles[i].Name = "v" + std::to_string(i);
    }
    s->WorkingMusicCount = s->WorkingVideoCount = kMaxProfiles;
    VideoConfigParameter extra;
    extra.Name = "extra";
    // Adding to a full working list fails and leaves the count as it was.
    EXPECT_FALSE(s->AddWorkingVideoProfile(extra));
    EXPECT_FALSE(s->AddWorkingMusicProfile(MusicConfigParameter{}));
    EXPECT_EQ(s->WorkingVideoCount, kMaxProfiles);

    // Deleting the last entry and then entry 1 moves the later entries up and empties the vacated
    // slots at the end. A following add lands at the new count.
    ASSERT_TRUE(s->DeleteWorkingVideoProfile(kMaxProfiles - 1));
    ASSERT_TRUE(s->DeleteWorkingVideoProfile(1));
    EXPECT_EQ(s->WorkingVideoCount, kMaxProfiles - 2);
    EXPECT_EQ(s->WorkingVideoProfiles[0].Name, "v0");
    EXPECT_EQ(s->WorkingVideoProfiles[1].Name, "v2");
    EXPECT_EQ(s->WorkingVideoProfiles[kMaxProfiles - 3].Name, "v79");
    EXPECT_EQ(s->WorkingVideoProfiles[kMaxProfiles - 2].Name, "");
    ASSERT_TRUE(s->AddWorkingVideoProfile(extra));
    EXPECT_EQ(s->WorkingVideoProfiles[kMaxProfiles - 2].Name, "extra");

    ASSERT_TRUE(s->DeleteWorkingMusicProfile(0));
    EXPECT_EQ(s->WorkingMusicProfiles[0].Name, "m1");
    EXPECT_EQ(s->WorkingMusicProfiles[kMaxProfiles - 1].Name, "");
    // -1 and any index at or past the count of 80 is refused, and the count is left unchanged.
    for (int bad : {-1, kMaxProfiles - 1, kMaxProfiles, 1000}) {
        EXPECT_FALSE(s->DeleteWorkingMusicProfile(bad)) << bad;
    }
    EXPECT_EQ(s->WorkingMusicCount, kMaxProfiles - 1);
    // With a count of zero, even index 0 cannot be deleted.
    s->WorkingMusicCount = 0;
    EXPECT_FALSE(s->DeleteWorkingMusicProfile(0));
}
