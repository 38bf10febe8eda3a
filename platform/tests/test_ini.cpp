// Initialisation-file semantics: reading, writing, atomic replacement and
// damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini.h"

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place, which works because t.data() is writable; the created
    // folder becomes the root for File.
    TempDir() {
        std::string t = (fs::temp_directory_path() / "platform-ini-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload keeps cleanup from throwing inside a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string &name) const { return (fs::path(path_) / name).string(); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

void WriteRaw(const std::string &path, const std::string &data) {
    // Binary mode writes the bytes as given, so CR and LF sequences reach the file unchanged.
    std::ofstream out(path, std::ios::binary);
    out << data;
}

std::string ReadRaw(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(IniRead, TableOfLines) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteRaw(path,
             "; leading comment\r\n"
             "orphan=before any section\r\n"
             "[AppData]\r\n"
             "  Volume  =  150  \r\n"
             "\tVideoQuality\t=\tabc\r\n"
             "Empty=\r\n"
             "Spaced = a value with  inner  blanks \r\n"
             "no equals sign here\r\n"
             ";Commented=1\r\n"
             "Dup=first\r\n"
             "dup=second\r\n"
             "Eq=a=b\r\n"
             "=novalue\r\n"
             "[ Second ]\n"
             "Key=2\n"
             "[appdata]\n"
             "Later=ignored, first section wins\n"
             "[Last]\n"
             "Tail=no newline at end");
    // The cases pin down the reader's rules. Section and key names match case-insensitively and
    // are trimmed. Values are trimmed at both ends but keep their inner blanks, and a value starts
    // after the first '='. Lines before any section, lines without '=' and lines with an empty key
    // are skipped. The first of two keys that differ only in case wins, and so does the first copy
    // of a repeated section.
    IniFile ini(path);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"AppData", "Volume", "150"},
        {"APPDATA", "volume", "150"},
        {"AppData", "VideoQuality", "abc"},
        {"AppData", "Empty", ""},
        {"AppData", "Spaced", "a value with  inner  blanks"},
        {"AppData", "no equals sign here", "<def>"},
        {"AppData", ";Commented", "<def>"},
        {"AppData", "Commented", "<def>"},
        {"AppData", "Dup", "first"},
        {"AppData", "Eq", "a=b"},
        {"AppData", "", "<def>"},
        {"AppData", "orphan", "<def>"},
        {"AppData", "Later", "<def>"},
        {"Second", "Key", "2"},
        {"Last", "Tail", "no newline at end"},
        {"Missing", "Key", "<def>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
    // SectionKeys lists the first copy's keys in file order, leaving out the later dup and the
    // empty key.
    EXPECT_EQ(ini.SectionKeys("appdata"),
              (std::vector<std::string>{"Volume", "VideoQuality", "Empty", "Spaced", "Dup", "Eq"}));
    // Section names come back trimmed and once each, in the spelling of their first header.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"AppData", "Second", "Last"}));
}

TEST(IniRead, ByteOrderMarkBeforeTheFirstSection) {
    TempDir dir;
    const std::string path = dir.File("bom.ini");
    WriteRaw(path, "\xEF\xBB\xBF[AppData]\r\nVolume=7\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("AppData", "Volume", 0), 7);
    ASSERT_TRUE(ini.WriteInteger("AppData", "Volume", 8));
    // A fresh IniFile rereads the file, so this checks what was stored rather than what the object
    // holds.
    EXPECT_EQ(IniFile(path).ReadInteger("AppData", "Volume", 0), 8);
}

namespace {

// Every value the reader sees, by section and key.
std::map<std::pair<std::string, std::string>, std::string> Everything(const IniFile &ini) {
    std::map<std::pair<std::string, std::string>, std::string> all;
    for (const std::string &section : ini.Sections())
        for (const auto &[key, value] : ini.SectionEntries(section)) all[{section, key}] = value;
    return all;
}

}  // namespace

// Marks and line ends that other editors leave: what is read does not
// depend on them, survives any rewrite, and can be written back as read.
TEST(IniRead, ByteOrderMarksAndCarriageReturns) {
    struct Case {
        const char *what;
        std::string data;
        std::string volume;  // AppData/Volume as read
        std::string other;   // Other/k as read
    } cases[] = {
        {"one mark", "\xEF\xBB\xBF[AppData]\r\nVolume=7\r\n[Other]\r\nk=1\r\n", "7", "1"},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[AppData]\r\nVolume=7\r\n[Other]\r\nk=1\r\n", "7", "1"},
        {"three marks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[AppData]\nVolume=7\n[Other]\nk=1", "7", "1"},
        {"lone CR before the line end", "[AppData]\r\nVolume=1 \r\r\n[Other]\r\nk=1\r\n", "1", "1"},
        {"lone CR ends a line", "[AppData]\rVolume=5\r[Other]\rk=2\r", "5", "2"},
        {"CR inside a value", "[AppData]\nVolume=3\rjunk\n[Other]\nk=a\rb=c\n", "3", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("m.ini");
        WriteRaw(path, c.data);
        IniFile ini(path);
        // Each case fixes what the two keys must read as: "Volume=1 \r\r\n" reads as 1 because the
        // trailing blank and CR are dropped, and "k=a\rb=c" reads k as a because the lone CR ends
        // the line.
        EXPECT_EQ(ini.ReadString("AppData", "Volume", "missing"), c.volume);
        EXPECT_EQ(ini.ReadString("Other", "k", "missing"), c.other);
        const auto before = Everything(ini);
        // Each value read is written back as it is, and a write to one key
        // changes nothing else the reader sees.
        for (const auto &[where, value] : before) {
            ASSERT_TRUE(ini.WriteString(where.first, where.second, value)) << where.second;
            // Rereading from disk after every single write catches a rewrite that drops, merges or
            // splits some other line.
            EXPECT_EQ(Everything(IniFile(path)), before) << where.second;
        }
        ASSERT_TRUE(ini.WriteString("Other", "added", "x"));
        auto after = Everything(IniFile(path));
        // erase returns the number of entries removed, so 1 shows the added key is there exactly
        // once; what remains must equal the original content.
        EXPECT_EQ(after.erase({"Other", "added"}), 1u);
        EXPECT_EQ(after, before);
    }
}

// Many keys or many copies of a section cost one pass each, not one pass
// per key: a settings file of any size loads and saves in about the time
// it takes to read it.
TEST(IniRead, LargeFilesReadAndRewriteInOnePass) {
    TempDir dir;
    const std::string path = dir.File("big.ini");
    // 200000 keys plus 50000 repeated section headers; rescanning the file once per key would make
    // this take far longer.
    const int n = 200000;
    std::string data = "[Big]\n";
    for (int i = 0; i < n; ++i) data += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // Headers cycle S0, S1, S2, so each name appears 16666 or 16667 times; the first [S2] copy
    // holds x=2, which the read below expects because the first copy wins.
    for (int i = 0; i < n / 4; ++i) data += "[S" + std::to_string(i % 3) + "]\nx=" + std::to_string(i) + "\n";
    data += "[Tail]\nt=1\n";
    WriteRaw(path, data);
    IniFile ini(path);
    const auto entries = ini.SectionEntries("Big");
    ASSERT_EQ(entries.size(), std::size_t(n));
    EXPECT_EQ(entries[n - 1], (std::pair<std::string, std::string>{"k199999", "199999"}));
    EXPECT_EQ(ini.SectionKeys("Big").size(), std::size_t(n));
    // Big, S0, S1, S2 and Tail: each repeated header counts once.
    EXPECT_EQ(ini.Sections().size(), 5u);
    EXPECT_EQ(ini.ReadString("S2", "x", ""), "2");

    std::vector<std::pair<std::string, std::string>> replaced;
    for (int i = 0; i < n; ++i) replaced.emplace_back("r" + std::to_string(i), std::to_string(2 * i));
    // The three edits sit between BeginBatch and Commit, and the file is reread only after Commit,
    // so the result must show all three.
    ini.BeginBatch();
    ASSERT_TRUE(ini.ReplaceSection("Big", replaced));
    ASSERT_TRUE(ini.EraseSection("S1"));
    ASSERT_TRUE(ini.DeleteKey("Tail", "t"));
    ASSERT_TRUE(ini.Commit());
    IniFile again(path);
    EXPECT_EQ(again.SectionEntries("Big"), replaced);
    // EraseSection removed every copy of S1, while the other repeated sections are still listed
    // once each.
    EXPECT_EQ(again.Sections(), (std::vector<std::string>{"Big", "S0", "S2", "Tail"}));
    EXPECT_FALSE(again.KeyExists("Tail", "t"));
}

TEST(IniWrite, ReplaceSectionTakesThePlaceOfTheFirstCopy) {
    TempDir dir;
    const std::string path = dir.File("p.ini");
    WriteRaw(path, "[A]\nx=1\n\n[P]\nold=1\n; note\n\n[B]\ny=2\n[p]\nz=3\n");
    IniFile ini(path);
    ASSERT_TRUE(ini.ReplaceSection("P", {{"n1", "a"}, {"n2", " b "}}));
    // The new entries take the first copy's place, and its comment goes with the old keys. The
    // blank line before [B] stays, and the later [p] copy is removed along with z=3. Values are
    // written unchanged, so " b " keeps its blanks on disk.
    EXPECT_EQ(ReadRaw(path), "[A]\nx=1\n\n[P]\nn1=a\nn2= b \n\n[B]\ny=2\n");
    // What cannot be stored is left out, the rest is written.
    EXPECT_FALSE(ini.ReplaceSection("New", {{"a=b", "1"}, {"ok", "2"}, {"v", "x\ry"}}));
    // Only ok is stored: a=b would read back as key a, and a value holding a CR would be cut at
    // it.
    EXPECT_EQ(IniFile(path).SectionEntries("New"), (std::vector<std::pair<std::string, std::string>>{{"ok", "2"}}));
    // A section name containing ']' could not be read back as the same header, so it is refused.
    EXPECT_FALSE(ini.ReplaceSection("a]b", {}));
}

TEST(IniRead, IntegersAndBooleans) {
    struct Case {
        const char *text;
        int expected;  // default is -7
    } cases[] = {
        {"0", 0},         {"42", 42},      {"-15", -15},    {"+8", 8},
        {"2147483647", 2147483647},        {"-2147483648", -2147483647 - 1},
        {"2147483648", -7}, {"99999999999999999999", -7},
        {"abc", -7},      {"", -7},        {"12x", -7},     {"x12", -7},
        {"1 2", -7},      {"0x10", -7},    {"-", -7},       {"+", -7},
        {"1.5", -7},      {"  33  ", 33},  // blanks around the value are trimmed
    };
    TempDir dir;
    const std::string path = dir.File("n.ini");
    std::string content = "[N]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        content += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
    WriteRaw(path, content);
    IniFile ini(path);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadInteger("N", "k" + std::to_string(i), -7), cases[i].expected) << '"' << cases[i].text << '"';
    EXPECT_EQ(ini.ReadInteger("N", "missing", 5), 5);

    WriteRaw(path, "[B]\nseven=7\nzero=0\nneg=-1\nbad=yes\n");
    // Reload rereads the file after it was replaced underneath the object.
    ini.Reload();
    // ReadBool follows the integer rules: a nonzero number is true, zero is false, and text that
    // is not a number gives the default, as the two reads of bad show.
    EXPECT_TRUE(ini.ReadBool("B", "seven", false));
    EXPECT_FALSE(ini.ReadBool("B", "zero", true));
    EXPECT_TRUE(ini.ReadBool("B", "neg", false));
    EXPECT_TRUE(ini.ReadBool("B", "bad", true));
    EXPECT_FALSE(ini.ReadBool("B", "bad", false));
}

TEST(IniWrite, CreatesFileAndSectionsAndKeepsOtherLines) {
    TempDir dir;
    const std::string path = dir.File("w.ini");
    // Constructing the object does not create the file; the first write does, adding each missing
    // section at the end.
    IniFile ini(path);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(ini.WriteString("AppData", "Volume", "100"));
    ASSERT_TRUE(ini.WriteInteger("AppData", "VideoQuality", 900));
    ASSERT_TRUE(ini.WriteBool("Other", "Flag", true));
    // Writes use LF line ends and key=value with no blanks, and WriteBool stores true as 1.
    EXPECT_EQ(ReadRaw(path), "[AppData]\nVolume=100\nVideoQuality=900\n[Other]\nFlag=1\n");

    // Existing key keeps its spelling and place; a new key joins the end of
    // its section, before the blank line that separates sections.
    WriteRaw(path, "; keep me\n[AppData]\nVOLUME=1\nxyz garbage\n\n[Other]\nFlag=0\n");
    ASSERT_TRUE(ini.WriteString("appdata", "volume", "2"));
    ASSERT_TRUE(ini.WriteString("AppData", "New", "3"));
    // The unparsable line is kept in place, and New goes after it.
    EXPECT_EQ(ReadRaw(path), "; keep me\n[AppData]\nVOLUME=2\nxyz garbage\nNew=3\n\n[Other]\nFlag=0\n");

    // A second object on the same file sees and keeps the first one's writes.
    IniFile other(path);
    ASSERT_TRUE(other.WriteString("Other", "Flag", "1"));
    // The test requires that this write keep Flag=1 from other, rather than bring back Flag=0 from
    // what ini read earlier.
    ASSERT_TRUE(ini.WriteString("AppData", "After", "4"));
    IniFile check(path);
    EXPECT_EQ(check.ReadString("Other", "Flag", ""), "1");
    EXPECT_EQ(check.ReadString("AppData", "After", ""), "4");
}

TEST(IniWrite, EraseSectionAndDeleteKey) {
    TempDir dir;
    const std::string path = dir.File("e.ini");
    WriteRaw(path, "[A]\nx=1\n[PSPConfig]\nPSPConfigCount=6\n; note\nMine=1|2|\n[B]\ny=2\n[pspconfig]\nz=3\n");
    IniFile ini(path);
    // Both copies go, [PSPConfig] and [pspconfig], together with every line under them, the
    // comment included.
    ASSERT_TRUE(ini.EraseSection("PSPConfig"));
    EXPECT_EQ(ReadRaw(path), "[A]\nx=1\n[B]\ny=2\n");
    // Erasing a section that is not there counts as success.
    ASSERT_TRUE(ini.EraseSection("Missing"));
    ASSERT_TRUE(ini.DeleteKey("A", "X"));
    // DeleteKey matches X to x and leaves the now empty [A] header in place.
    EXPECT_EQ(ReadRaw(path), "[A]\n[B]\ny=2\n");
    ASSERT_TRUE(ini.WriteString("PSPConfig", "PSPConfigCount", "5"));
    EXPECT_EQ(IniFile(path).ReadInteger("PSPConfig", "PSPConfigCount", 0), 5);
}

TEST(IniWrite, RefusesWhatCannotBeReadBack) {
    TempDir dir;
    const std::string path = dir.File("r.ini");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("S", "ok", "1"));
    const std::string before = ReadRaw(path);
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"S", "a=b", "1"}, {"S", "", "1"},     {"S", "  ", "1"},     {"S", "[x", "1"},
        {"S", ";x", "1"},  {"S", "k\ny", "1"}, {"S", "k", "v\nw=1"}, {"S", "k", "v\r"},
        {"", "k", "1"},    {"a]b", "k", "1"},  {"s\n", "k", "1"},
    };
    // Every case would read back differently or not at all. These are keys with '=' or a line
    // break, empty or blank keys, and keys starting with '[' or ';'. They also include values with
    // a line break or CR, and sections that are empty or contain ']' or a line break.
    for (const Case &c : cases) EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.key;
    // A refused write leaves the file exactly as it was, byte for byte.
    EXPECT_EQ(ReadRaw(path), before);
    EXPECT_TRUE(platform::IsStorableIniKey("Mine"));
    EXPECT_FALSE(platform::IsStorableIniKey("a=b"));
}

TEST(IniWrite, FailureReportsFalseAndLeavesFileAlone) {
    TempDir dir;
    // A folder that cannot exist: its parent is a regular file. This holds
    // for root too, unlike permission bits.
    const std::string blocker = dir.File("blocker");
    WriteRaw(blocker, "x");
    IniFile nowhere(blocker + "/sub/config.ini");
    EXPECT_FALSE(nowhere.WriteString("S", "k", "v"));
    // At least one of the two must fail; because of &&, WriteBool is only tried if DeleteKey
    // reports success.
    EXPECT_FALSE(nowhere.DeleteKey("S", "k") && nowhere.WriteBool("S", "b", true));
    EXPECT_EQ(nowhere.ReadString("S", "k", "def"), "def");

    // A folder standing where the file should be: never replaced.
    fs::create_directory(dir.File("isdir.ini"));
    IniFile dirIni(dir.File("isdir.ini"));
    // A folder at the file's path is not replaced by the write.
    EXPECT_FALSE(dirIni.WriteString("S", "k", "v"));
    EXPECT_TRUE(fs::is_directory(dir.File("isdir.ini")));

    // Nothing temporary is left behind by a successful or failed write.
    IniFile good(dir.File("good.ini"));
    ASSERT_TRUE(good.WriteString("S", "k", "v"));
    int entries = 0;
    // Counting entries after the writes shows that neither the failed write into isdir.ini nor the
    // good write left a temporary file behind.
    for (const auto &e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // blocker, isdir.ini, good.ini
}

TEST(IniWrite, FullDiskKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("full.ini");
    const std::string original = "[AppData]\nVolume=100\n";
    WriteRaw(path, original);
    IniFile ini(path);
    // A file-size limit stands in for a full disk: the write of the new
    // contents fails part way.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The original file is 21 bytes; the new contents with a 200-byte value go past 64, so writing
    // them fails part way.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool wrote = ini.WriteString("AppData", "Big", std::string(200, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(ReadRaw(path), original);
    // Only full.ini remains: the partly written contents were removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    // With the old limit back, writes succeed again.
    EXPECT_TRUE(ini.WriteString("AppData", "Small", "1"));
}

TEST(IniWrite, FileModeIsKept) {
    TempDir dir;
    const std::string path = dir.File("m.ini");
    WriteRaw(path, "[S]\nk=1\n");
    ::chmod(path.c_str(), 0640);
    IniFile ini(path);
    // The rewrite must keep the 0640 mode set above.
    ASSERT_TRUE(ini.WriteString("S", "k", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniDamaged, BinaryTruncatedAndMangledFilesReadAsFarAsTheyParse) {
    TempDir dir;
    const std::string path = dir.File("bad.ini");
    // A fixed seed produces the same junk on every run, so any failure can be repeated.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string good = "[AppData]\r\nVolume=150\r\nVideoQuality=700\r\n[PSPConfig]\r\nPSPConfigCount=6\r\n";
    std::vector<std::string> samples;
    // Every prefix of the good file, from empty to complete, including cuts inside headers and
    // between CR and LF.
    for (std::size_t cut = 0; cut <= good.size(); ++cut) samples.push_back(good.substr(0, cut));
    for (int n = 0; n < 20; ++n) {
        std::string junk;
        for (int i = 0; i < 2000; ++i) junk += char(byte(rng));
        samples.push_back(junk);
        samples.push_back(good + junk);
    }
    // Passing the length 24 keeps the embedded NUL bytes instead of ending the string at the first
    // one.
    samples.push_back(std::string("[AppData]\nVolume=1\0\0\0=\n", 24));
    samples.push_back("[[[[]]]]\n[\n]\n=\n==\n[AppData\nVolume=3\n");
    samples.push_back(std::string(100000, '['));
    for (const std::string &data : samples) {
        WriteRaw(path, data);
        IniFile ini(path);
        (void)ini.ReadString("AppData", "Volume", "");
        (void)ini.ReadInteger("PSPConfig", "PSPConfigCount", 5);
        (void)ini.SectionKeys("AppData");
        // Writing into a damaged file keeps it readable for the written key.
        ASSERT_TRUE(ini.WriteInteger("AppData", "Written", 9));
        // Whatever the damage, a fresh read must find the written key.
        EXPECT_EQ(IniFile(path).ReadInteger("AppData", "Written", 0), 9);
    }
    // The good prefix parses up to where it was cut.
    WriteRaw(path, good + std::string("\x01\xff\xfe garbage", 12));
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("AppData", "Volume", 0), 150);
    EXPECT_EQ(ini.ReadInteger("PSPConfig", "PSPConfigCount", 0), 6);
    // A header without its closing bracket still names the section.
    WriteRaw(path, "[AppData\nVolume=3\n");
    EXPECT_EQ(IniFile(path).ReadInteger("AppData", "Volume", 0), 3);
}

TEST(IniFreeFunctions, ReadAndWriteThroughPath) {
    TempDir dir;
    const std::string path = dir.File("f.ini");
    // The free functions take the path on every call; reading a file that does not exist gives the
    // default.
    EXPECT_EQ(platform::GetPrivateProfileString("S", "k", "def", path), "def");
    EXPECT_TRUE(platform::WritePrivateProfileString("S", "k", " padded ", path));
    // Section and key match case-insensitively, and the blanks written around the value are
    // trimmed on read.
    EXPECT_EQ(platform::GetPrivateProfileString("s", "K", "def", path), "padded");
    EXPECT_TRUE(platform::WritePrivateProfileString("S", "n", "12x", path));
    // 12x is not a whole number, so the default 3 comes back.
    EXPECT_EQ(platform::GetPrivateProfileInt("S", "n", 3, path), 3);
    EXPECT_EQ(platform::GetPrivateProfileSectionKeys("S", path), (std::vector<std::string>{"k", "n"}));
    EXPECT_TRUE(platform::ErasePrivateProfileSection("S", path));
    EXPECT_TRUE(platform::GetPrivateProfileSectionKeys("S", path).empty());
}
