// Start-up and shut-down end to end: the settings file, the fallback place,
// filter-module registration, the open-dialog filter and the FPU state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/AppCore.h"
#include "platform/fpu.h"
#include "platform/ini.h"

namespace fs = std::filesystem;
using namespace velorin;

namespace {

// Creates a folder with a unique name under the system temp folder and removes it, with everything
// in it, when the object goes away. mkdtemp fills in the XXXXXX inside the string's own buffer, so
// path_ gets the name that was actually made.
class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "core-startup-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if the folder is already gone
        // or cannot be removed.
        fs::remove_all(path_, ec);
    }
    // Only joins the name onto the folder; nothing is created or checked.
    std::string File(const std::string &name) const { return (fs::path(path_) / name).string(); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Makes the parent folders first, so tests can write straight into nested paths. Binary mode keeps
// "\r\n" as written, which the open-dialog filter cases depend on.
void WriteRaw(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// One recorded MessageBox call, so tests can check text, caption, buttons and icon.
struct Message {
    std::string text, caption;
    MsgButtons buttons;
    MsgIcon icon;
};

// Records every message box and answers Ok. The file and folder pickers answer empty, and
// ShellOpen answers false. Tests count the recorded messages to prove each problem is reported
// exactly once.
class DialogDouble final : public DialogService {
public:
    MsgResult MessageBox(const std::string &text, const std::string &caption, MsgButtons buttons,
                         MsgIcon icon) override {
        messages.push_back({text, caption, buttons, icon});
        return MsgResult::Ok;
    }
    std::vector<std::string> OpenFiles(const FileDialogRequest &) override { return {}; }
    std::string SaveFile(const FileDialogRequest &) override { return {}; }
    std::string SelectFolder(const std::string &, const std::string &) override { return {}; }
    bool ShellOpen(const std::string &) override { return false; }
    std::vector<Message> messages;
};

// The AppData keys in the order a first-run close is expected to write them. The spellings are
// matched as they stand.
const char *const kAppDataKeys[] = {
    "PSPOutputFilenameIndex", "OutputFilenameIndex", "bMovieEditorMoreOption", "iZuneConfigCount",
    "iPSPConfigCount",        "iThreeGPConfigCount", "iPhoneConfigCount",      "iPodConfigCount",
    "iPDAConfigCount",        "iVOBConfigCount",     "iMusiciProfilesIndex",   "VideoResolution",
    "VideoFrameRate",         "VideoQuality",        "AudioQuality",           "AudioChannels",
    "Volume",                 "VideoCode",           "OutoutType",             "Addletterboxtokeepaspectratio",
    "VideoWidth",             "VideoHeight"};
// Paired by position with kAppDataKeys: entry i is the expected default of key i. The two tables
// must keep the same length (22 each), because the check loop indexes both by the key count.
const char *const kAppDataDefaults[] = {"20001", "1", "0", "5", "3", "9", "3", "4", "0", "0", "0",
                                        "4", "0", "900", "96", "1", "100", "0", "0", "1", "320", "240"};

// A program folder with working stand-ins for all three filter modules, so
// only what a test removes or breaks is reported.
void InstallModules(const std::string &folder) {
    // The same working module is copied under all three names. Overwriting lets the loop in the
    // module test restore a module that a previous case broke.
    for (const char *name : {"dravik.ax", "rmsp.ax", "qtalt.ax"})
        fs::copy_file(CORE_FAKE_MODULE_OK, fs::path(folder) / name, fs::copy_options::overwrite_existing);
}

// Each test gets a private program folder with working modules, a recording dialog service, and
// XDG_CONFIG_HOME pointed into the temp folder, so the fallback settings file lands at
// xdg/velorin/config.ini.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before anything starts, so messages shown during StartUp are recorded too.
        InstallDialogService(&dialogs);
        // The old value is kept so TearDown can put the environment back exactly, including when
        // the variable was unset.
        if (const char *x = std::getenv("XDG_CONFIG_HOME")) oldXdg_ = x, hadXdg_ = true;
        ::setenv("XDG_CONFIG_HOME", dir.File("xdg").c_str(), 1);
        program = dir.File("program");
        fs::create_directories(program);
        InstallModules(program);
    }
    void TearDown() override {
        // Runs even when the test already called ShutDown, so a second ShutDown must do nothing
        // harmful. A test that leaves the program running still gets its close.
        ShutDown();
        // Clears the pointer before the fixture, and the recorder in it, are destroyed.
        InstallDialogService(nullptr);
        if (hadXdg_) ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    // Only the program folder is set; everything else keeps the defaults of StartUpOptions. Tests
    // that do not want module registration switch it off themselves.
    StartUpOptions Options() const {
        StartUpOptions o;
        o.programFolder = program;
        return o;
    }

    TempDir dir;
    std::string program;
    DialogDouble dialogs;

private:
    std::string oldXdg_;
    bool hadXdg_ = false;
};

}  // namespace

TEST_F(StartUpTest, FirstRunWritesDefaultsInTableOrder) {
    // Taken before StartUp, so the test can check that ShutDown puts both the x87 word and MXCSR
    // back exactly.
    const platform::FpuState before = platform::SaveFpuState();
    StartUp(Options());
    ASSERT_NE(VideoFileList, nullptr);
    ASSERT_NE(SysConfigure, nullptr);
    ASSERT_NE(ConfigSetting, nullptr);
    // -1 is what an empty video list reports as its last index.
    EXPECT_EQ(VideoFileList->LastIndex, -1);
    EXPECT_EQ(SysConfigure->IniFileName, program + "/config.ini");
    EXPECT_EQ(ConfigSetting->ConfigFileName, program + "/config.ini");
    EXPECT_EQ(SysConfigure->VideoQuality, 900);
    EXPECT_TRUE(SysConfigure->Addletterboxtokeepaspectratio);
    EXPECT_EQ(ProgramFolder(), program + "/");
    // While the program runs, all the defined x87 control bits must be the fully masked pattern.
    // Bits outside kX87DefinedBits are ignored.
    EXPECT_EQ(platform::GetX87ControlWord() & platform::kX87DefinedBits, platform::kX87AllMasked);
    EXPECT_FALSE(fs::exists(program + "/config.ini"));  // nothing is written before the close
    EXPECT_TRUE(dialogs.messages.empty());

    // ShutDown frees the two settings objects, but the video list stays allocated.
    ShutDown();
    EXPECT_EQ(SysConfigure, nullptr);
    EXPECT_EQ(ConfigSetting, nullptr);
    EXPECT_NE(VideoFileList, nullptr);
    EXPECT_EQ(platform::GetX87ControlWord(), before.x87);
    EXPECT_EQ(platform::GetMxcsr(), before.mxcsr);

    // Reads the file that the close wrote beside the program.
    platform::IniFile ini(program + "/config.ini");
    std::vector<std::string> keys(std::begin(kAppDataKeys), std::end(kAppDataKeys));
    // Besides the values, the order of keys in AppData must match the table order.
    EXPECT_EQ(ini.SectionKeys("AppData"), keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(ini.ReadString("AppData", keys[i], "?"), kAppDataDefaults[i]) << keys[i];
    // The profile store writes first; then the settings.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"iPodConfig", "iPhoneConfig", "ThreeGPConfig", "PSPConfig",
                                                         "ZuneConfig", "PDAConfig", "VOBConfig", "MusicConfig",
                                                         "ShareConfig", "CategorySettings", "AppData"}));
    // For every category, the stored count equals the built-in count. The section holds the count
    // key plus two keys for each of the n-1 profiles after the first; for example, n=4 gives 7
    // keys. The first profile gets no index key, which the last check confirms.
    for (OutputCategory c : {OutputCategory::PSP, OutputCategory::iPod, OutputCategory::iPhone, OutputCategory::ThreeGP,
                             OutputCategory::Zune, OutputCategory::PDA, OutputCategory::VOB, OutputCategory::Music}) {
        const int n = BuiltinProfileCount(c);
        EXPECT_EQ(ini.ReadInteger(ProfileSection(c), ProfileCountKey(c), -1), n);
        EXPECT_EQ(int(ini.SectionKeys(ProfileSection(c)).size()), 2 * (n - 1) + 1);
        EXPECT_FALSE(ini.KeyExists(ProfileSection(c), ProfileCountKey(c) + "0"));
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(StartUpTest, OddValuesComeBackNormalisedAndIndexesIndependent) {
    // 7 is not 0 or 1, "abc" and "12x" are not whole integers, and the two counts and the filename
    // index are set apart from each other.
    WriteRaw(program + "/config.ini",
             "[AppData]\nbMovieEditorMoreOption=7\nVideoQuality=abc\nAudioQuality=12x\niPSPConfigCount=2\n"
             "Addletterboxtokeepaspectratio=0\nPSPOutputFilenameIndex=20005\n");
    StartUp(Options());
    // Any non-zero number reads as true, and it is written back as "1". Text that is not an
    // integer falls back to the defaults 900 and 96.
    EXPECT_TRUE(SysConfigure->bMovieEditorMoreOption);
    EXPECT_EQ(SysConfigure->VideoQuality, 900);
    EXPECT_EQ(SysConfigure->AudioQuality, 96);
    EXPECT_FALSE(SysConfigure->Addletterboxtokeepaspectratio);
    // Only the Zune count and the PSP index are changed in memory. The close must save them
    // without touching the other counts: iPod stays at its default 4, PSP stays at the file's 2,
    // and the index becomes 20005+2=20007.
    SysConfigure->iZuneConfigCount = 7;
    SysConfigure->PSPOutputFilenameIndex += 2;
    ShutDown();
    platform::IniFile ini(program + "/config.ini");
    EXPECT_EQ(ini.ReadString("AppData", "bMovieEditorMoreOption", ""), "1");
    EXPECT_EQ(ini.ReadString("AppData", "VideoQuality", ""), "900");
    EXPECT_EQ(ini.ReadString("AppData", "AudioQuality", ""), "96");
    EXPECT_EQ(ini.ReadString("AppData", "Addletterboxtokeepaspectratio", ""), "0");
    EXPECT_EQ(ini.ReadString("AppData", "iPSPConfigCount", ""), "2");
    EXPECT_EQ(ini.ReadString("AppData", "iZuneConfigCount", ""), "7");
    EXPECT_EQ(ini.ReadString("AppData", "iPodConfigCount", ""), "4");
    EXPECT_EQ(ini.ReadString("AppData", "PSPOutputFilenameIndex", ""), "20007");

    // The second start reads the saved values back. TearDown closes it.
    StartUp(Options());
    EXPECT_EQ(SysConfigure->iZuneConfigCount, 7);
    EXPECT_EQ(SysConfigure->iPSPConfigCount, 2);
    EXPECT_EQ(SysConfigure->PSPOutputFilenameIndex, 20007);
}

TEST_F(StartUpTest, AddedProfileSurvivesARestart) {
    StartUp(Options());
    // Fills slot 5 from pipe-separated profile text under the name "Mine". Raising PSPCount to 6
    // is what makes that slot part of the list the close saves.
    TConfigSetting::ParseVideoProfile("0|1|500|64|100|1|0|1|0|0|320|240|3|", "Mine", ConfigSetting->PSPProfiles[5]);
    ConfigSetting->PSPCount = 6;
    ShutDown();
    platform::IniFile ini(program + "/config.ini");
    // Slot 5 is saved as PSPConfigCount5=Mine, with the text under its own key "Mine".
    EXPECT_EQ(ini.ReadString("PSPConfig", "PSPConfigCount5", ""), "Mine");
    EXPECT_EQ(ini.ReadInteger("PSPConfig", "PSPConfigCount", 0), 6);
    StartUp(Options());
    ASSERT_EQ(ConfigSetting->PSPCount, 6);
    EXPECT_EQ(ConfigSetting->PSPProfiles[5].Name, "Mine");
    // The 500 in the profile text comes back as the bitrate after the restart.
    EXPECT_EQ(ConfigSetting->PSPProfiles[5].VideoBitrate, 500);
}

TEST_F(StartUpTest, BadProfileTextIsReportedOnceAndStartUpGoesOn) {
    // The third field of the profile text is "x", which is not an integer. AppData is still given
    // a readable Volume, so the test can prove the later steps ran.
    WriteRaw(program + "/config.ini",
             "[PSPConfig]\nPSPConfigCount=6\nPSPConfigCount5=Broken\nBroken=0|1|x|64|100|1|0|1|0|0|320|240|3|\n"
             "[AppData]\nVolume=150\n");
    const platform::FpuState before = platform::SaveFpuState();
    StartUp(Options());
    // A single error box with the title as caption and only an Ok button.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("PSP profile \"Broken\": 'x' is not a valid integer value"),
              std::string::npos)
        << dialogs.messages[0].text;
    EXPECT_EQ(dialogs.messages[0].caption, "Velorin");
    EXPECT_EQ(dialogs.messages[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Error);
    // The remaining steps ran.
    ASSERT_NE(ConfigSetting, nullptr);
    EXPECT_EQ(ConfigSetting->PSPCount, 6);  // the built-ins and the later "AVC 480x272"
    // 150 comes from the AppData section read after the bad profile, so reading went on past the
    // error.
    EXPECT_EQ(SysConfigure->Volume, 150);
    EXPECT_EQ(platform::GetX87ControlWord() & platform::kX87DefinedBits, platform::kX87AllMasked);
    ShutDown();
    EXPECT_EQ(platform::GetX87ControlWord(), before.x87);
    // The close adds no second report of the same bad text.
    EXPECT_EQ(dialogs.messages.size(), 1u);
    // The bad text is still there for the user to mend.
    EXPECT_EQ(platform::IniFile(program + "/config.ini").ReadString("PSPConfig", "Broken", ""),
              "0|1|x|64|100|1|0|1|0|0|320|240|3|");
}

// Four ways a module can fail: missing, failing to register, throwing, and lacking the expected
// export. Each must give exactly one message naming its full path, while the two working modules
// give none.
TEST_F(StartUpTest, EachFailingModuleIsReportedOnceWithItsPath) {
    struct Case {
        const char *module;      // which module is broken
        const char *replacement; // nullptr: removed
    } cases[] = {
        {"rmsp.ax", nullptr},
        {"dravik.ax", CORE_FAKE_MODULE_FAILS},
        {"qtalt.ax", CORE_FAKE_MODULE_THROWS},
        {"rmsp.ax", CORE_FAKE_MODULE_NOEXPORT},
    };
    for (const Case &c : cases) {
        // All three modules are restored first, so only the module broken in this pass can be
        // reported.
        InstallModules(program);
        const std::string path = program + "/" + c.module;
        // The module is removed before copying, because copy_file without options fails when the
        // target exists.
        fs::remove(path);
        if (c.replacement) fs::copy_file(c.replacement, path);
        dialogs.messages.clear();
        RegisterFilterModules(program);
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.module;
        EXPECT_EQ(dialogs.messages[0].text,
                  "Failed to register COM component " + path + ", reinstall application may solve this problem.");
        EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Error);
    }
    // A file that is not a module at all fails, the working module succeeds, and a throwing one
    // gives false instead of letting the exception out.
    WriteRaw(program + "/qtalt.ax", "not a module");
    EXPECT_FALSE(RegisterComModule(program + "/qtalt.ax"));
    EXPECT_TRUE(RegisterComModule(CORE_FAKE_MODULE_OK));
    EXPECT_FALSE(RegisterComModule(CORE_FAKE_MODULE_THROWS));

    // Through StartUp: rmsp.ax absent gives exactly one message and the
    // program starts.
    InstallModules(program);
    fs::remove(program + "/rmsp.ax");
    dialogs.messages.clear();
    StartUp(Options());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find(program + "/rmsp.ax"), std::string::npos);
    // The missing module is reported, but start-up still builds the settings.
    EXPECT_NE(ConfigSetting, nullptr);
}

TEST_F(StartUpTest, UnwritableProgramFolderUsesTheFallbackFile) {
    // A program folder nobody can write into (its parent is a regular
    // file, so this holds for root as well).
    WriteRaw(dir.File("blocker"), "x");
    // The options are built by hand because the program folder differs from the fixture's.
    // Registration is off since that folder cannot exist.
    StartUpOptions o;
    o.programFolder = dir.File("blocker/program");
    o.registerFilterModules = false;
    const std::string fallback = dir.File("xdg") + "/velorin/config.ini";
    // XDG_CONFIG_HOME from SetUp decides the fallback path.
    EXPECT_EQ(ChooseConfigFile(o.programFolder), fallback);
    StartUp(o);
    EXPECT_EQ(SysConfigure->IniFileName, fallback);
    SysConfigure->Volume = 42;
    ShutDown();
    // Falling back to the other place is silent; only the volume written there shows it happened.
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(platform::IniFile(fallback).ReadInteger("AppData", "Volume", 0), 42);
    // Read back from there at the next start.
    StartUp(o);
    EXPECT_EQ(SysConfigure->Volume, 42);
}

TEST_F(StartUpTest, FailedSaveMovesToTheOtherPlaceThenReports) {
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    const std::string beside = program + "/config.ini";
    const std::string fallback = dir.File("xdg") + "/velorin/config.ini";
    // A config.ini too large to be a settings file is never rewritten: the
    // save beside the program fails and goes to the fallback file.
    WriteRaw(beside, "[AppData]\nVolume=5\n");
    // The file is padded to 100u << 20 = 104857600 bytes.
    fs::resize_file(beside, 100u << 20);
    // Backdated by an hour, so the fallback written at the close is clearly newer.
    fs::last_write_time(beside, fs::file_time_type::clock::now() - std::chrono::hours(1));
    StartUp(o);
    EXPECT_EQ(SysConfigure->IniFileName, beside);
    SysConfigure->Volume = 77;
    ShutDown();
    EXPECT_TRUE(dialogs.messages.empty());
    // The size is unchanged, so the big file was left as it was.
    EXPECT_EQ(fs::file_size(beside), 100u << 20);
    EXPECT_EQ(platform::IniFile(fallback).ReadInteger("AppData", "Volume", 0), 77);
    // The next start reads the newer fallback, not the stale file.
    StartUp(o);
    // The newer fallback now wins over the older file beside the program.
    EXPECT_EQ(SysConfigure->IniFileName, fallback);
    EXPECT_EQ(SysConfigure->Volume, 77);
    ShutDown();

    // A folder standing beside the program under the name: the fallback.
    fs::remove(beside);
    // A folder, not a file, now has the settings file's name.
    fs::create_directories(beside);
    EXPECT_EQ(ChooseConfigFile(program), fallback);

    // Both places fail: one message naming the path.
    fs::remove(beside);
    WriteRaw(beside, "[AppData]\n");
    fs::resize_file(beside, 100u << 20);
    // With XDG_CONFIG_HOME pointing at a regular file, the fallback folder cannot be made, so both
    // places fail. TearDown restores the variable.
    WriteRaw(dir.File("xdgblock"), "x");
    ::setenv("XDG_CONFIG_HOME", dir.File("xdgblock").c_str(), 1);
    StartUp(o);
    // Nothing is changed in memory, but the close still tries to save.
    ShutDown();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The one message names the file beside the program, not the fallback.
    EXPECT_EQ(dialogs.messages[0].text, "Settings could not be saved to " + beside + ".");
    EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Error);
}

TEST_F(StartUpTest, OpenFileFilter) {
    // With no filter file in the folder, the filter is empty.
    EXPECT_EQ(LoadOpenFileFilterFrom(program), "");
    struct Case {
        // Each line becomes a field followed by "|". Both "\n" and "\r\n" end a line, a last line
        // without a newline still gets its "|", and a "|" inside a line is kept as it is. An empty
        // file gives an empty filter.
        const char *content, *filter;
    } cases[] = {
        {"AVI(*.avi)\n*.avi\n", "AVI(*.avi)|*.avi|"},
        {"AVI(*.avi)\r\n*.avi\r\nAll|x\r\n*.*", "AVI(*.avi)|*.avi|All|x|*.*|"},
        {"", ""},
    };
    for (const Case &c : cases) {
        WriteRaw(program + "/OpenFileFilter.dat", c.content);
        EXPECT_EQ(LoadOpenFileFilterFrom(program), c.filter);
    }
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    StartUp(o);
    // LoadOpenFileFilter reads from the started program's folder, which still holds the last,
    // empty case.
    EXPECT_EQ(LoadOpenFileFilter(), "");  // the last case: empty file
    // create_directories makes a folder called OpenFileFilter.dat, which must read as no filter.
    fs::create_directories(program + "/sub/OpenFileFilter.dat");
    EXPECT_EQ(LoadOpenFileFilterFrom(program + "/sub"), "");  // a folder, not a file
}

TEST_F(StartUpTest, AppMessageUsesTheTitleAndIcon) {
    // The caption is the current title, and the flag picks Error over Information.
    ShowAppMessage("done", false);
    SetApplicationTitle("Other");
    ShowAppMessage("bad", true);
    // The title is put back so later messages carry "Velorin" again.
    SetApplicationTitle("Velorin");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].caption, "Velorin");
    EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Information);
    EXPECT_EQ(dialogs.messages[1].caption, "Other");
    EXPECT_EQ(dialogs.messages[1].icon, MsgIcon::Error);

    // The silent default answers without anyone there.
    InstallDialogService(nullptr);
    EXPECT_EQ(Dialogs().MessageBox("q", "c", MsgButtons::YesNo, MsgIcon::Question), MsgResult::Yes);
    EXPECT_EQ(Dialogs().MessageBox("q", "c", MsgButtons::OkCancel, MsgIcon::None), MsgResult::Ok);
    EXPECT_TRUE(Dialogs().OpenFiles({}).empty());
    EXPECT_EQ(Dialogs().SelectFolder("t", "/"), "");
    // Reinstalled so anything shown in TearDown is recorded again.
    InstallDialogService(&dialogs);
}

namespace {

// The whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadRaw(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts every entry directly in the folder, files and folders alike, to prove a failed save
// leaves no temporary file behind.
std::size_t FilesIn(const std::string &folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

// The close replaces config.ini once: a failure at any step of that leaves
// the old bytes in place (and no temporary file), and the settings go to the
// fallback file instead.
TEST_F(StartUpTest, ASaveThatFailsAtAnyStepLeavesTheOldFile) {
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    const std::string beside = program + "/config.ini";
    const std::string fallback = dir.File("xdg") + "/velorin/config.ini";
    const std::string original =
        "; mine\n[PSPConfig]\nPSPConfigCount5=Mine\nMine=0|1|500|64|100|1|0|1|0|0|320|240|3|\nPSPConfigCount=6\n"
        "[AppData]\nVolume=150\n";
    // The save of the file beside the program fails at one step per pass: creating, writing,
    // flushing, or renaming the replacement.
    for (platform::IniStoreStep step : {platform::IniStoreStep::Create, platform::IniStoreStep::Write,
                                        platform::IniStoreStep::Flush, platform::IniStoreStep::Rename}) {
        // Failures are labelled with the step's number.
        SCOPED_TRACE(int(step));
        // Each pass starts without a fallback file, so the checks read only this pass's save.
        fs::remove_all(dir.File("xdg"));
        WriteRaw(beside, original);
        const std::size_t files = FilesIn(program);
        // The hook fails only the chosen step, and only for the file beside the program, so the
        // save to the fallback succeeds.
        platform::SetIniStoreFaultForTest(
            [&](platform::IniStoreStep at, const std::string &path) { return at == step && path == beside; });
        StartUp(o);
        SysConfigure->Volume = 60;
        ShutDown();
        // The hook is cleared before the checks and the next pass.
        platform::SetIniStoreFaultForTest({});
        // The bytes are unchanged, including the "; mine" comment line, which a rewrite would not
        // be asked to keep.
        EXPECT_EQ(ReadRaw(beside), original);
        EXPECT_EQ(FilesIn(program), files);
        EXPECT_TRUE(dialogs.messages.empty());
        const platform::IniFile saved(fallback);
        EXPECT_EQ(saved.ReadInteger("AppData", "Volume", 0), 60);
        // The profile from the old file is carried into the fallback along with the new volume.
        EXPECT_EQ(saved.ReadString("PSPConfig", "PSPConfigCount5", ""), "Mine");
    }
    // Both places fail: the old file stays whole and one message says so.
    platform::SetIniStoreFaultForTest([](platform::IniStoreStep at, const std::string &) {
        return at == platform::IniStoreStep::Rename;
    });
    fs::remove_all(dir.File("xdg"));
    StartUp(o);
    SysConfigure->Volume = 70;
    ShutDown();
    platform::SetIniStoreFaultForTest({});
    EXPECT_EQ(ReadRaw(beside), original);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Settings could not be saved to " + beside + ".");
}

// A program folder the user may not write into still shows the settings kept
// in it; the close writes to the fallback, which is read while it is the
// newer, and once the folder is writable again the file beside the program
// takes the settings back and is read from then on.
TEST_F(StartUpTest, ReadOnlyProgramFolderKeepsItsSettingsAndGetsThemBack) {
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    const std::string beside = program + "/config.ini";
    const std::string fallback = dir.File("xdg") + "/velorin/config.ini";
    const std::string original = "[PSPConfig]\nPSPConfigCount5=Mine\nMine=0|1|500|64|100|1|0|1|0|0|320|240|3|\n"
                                 "PSPConfigCount=6\n[AppData]\nVolume=150\n";
    WriteRaw(beside, original);
    fs::last_write_time(beside, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The program folder is treated as write-denied. The existing file beside it is still the one
    // chosen, because no newer fallback exists yet.
    platform::SetWriteDeniedFolderForTest(program);
    EXPECT_EQ(ChooseConfigFile(program), beside);
    StartUp(o);
    EXPECT_EQ(SysConfigure->Volume, 150);
    EXPECT_EQ(ConfigSetting->PSPCount, 7);  // "AVC 480x272" follows the file's own
    SysConfigure->Volume = 99;
    ShutDown();
    // The denied folder is not written. The close goes to the fallback instead.
    EXPECT_EQ(ReadRaw(beside), original);
    EXPECT_EQ(platform::IniFile(fallback).ReadInteger("AppData", "Volume", 0), 99);

    // Still read-only: the newer fallback holds the last close.
    StartUp(o);
    // The fallback written by the last close is newer than the backdated file, so it is read, and
    // it also holds the profile from the original.
    EXPECT_EQ(SysConfigure->Volume, 99);
    EXPECT_EQ(ConfigSetting->PSPProfiles[5].Name, "Mine");
    ShutDown();

    // Writable again: the settings go back beside the program.
    platform::SetWriteDeniedFolderForTest("");
    StartUp(o);
    EXPECT_EQ(SysConfigure->Volume, 99);
    SysConfigure->Volume = 101;
    ShutDown();
    EXPECT_EQ(platform::IniFile(beside).ReadInteger("AppData", "Volume", 0), 101);
    EXPECT_EQ(ChooseConfigFile(program), beside);
    // A newer file put beside the program is never shadowed by the fallback.
    WriteRaw(beside, "[AppData]\nVolume=7\n");
    StartUp(o);
    EXPECT_EQ(SysConfigure->Volume, 7);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(StartUpTest, SizeBoxesAreRememberedAndOldFilesReadAsTheDefaultSize) {
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    // This file has no size keys at all, so the defaults 320 and 240 apply.
    WriteRaw(program + "/config.ini", "[AppData]\nVideoResolution=1\nVolume=150\n");
    StartUp(o);
    EXPECT_EQ(SysConfigure->VideoWidth, 320);
    EXPECT_EQ(SysConfigure->VideoHeight, 240);
    SysConfigure->VideoWidth = 368;
    SysConfigure->VideoHeight = 208;
    ShutDown();
    StartUp(o);
    EXPECT_EQ(SysConfigure->VideoWidth, 368);
    EXPECT_EQ(SysConfigure->VideoHeight, 208);
    ShutDown();
    // A size the encoder cannot use reads as the default one.
    WriteRaw(program + "/config.ini", "[AppData]\nVideoWidth=0\nVideoHeight=-5\n");
    StartUp(o);
    EXPECT_EQ(SysConfigure->VideoWidth, 320);
    EXPECT_EQ(SysConfigure->VideoHeight, 240);
}

// An installed copy (root may write into its folder) keeps every user's
// settings in their own fallback file and never writes beside the program.
TEST_F(StartUpTest, InstalledProgramKeepsSettingsInTheUsersFolder) {
    StartUpOptions o = Options();
    o.registerFilterModules = false;
    const std::string beside = program + "/config.ini";
    const std::string fallback = dir.File("xdg") + "/velorin/config.ini";
    // An empty marker file in the program folder is enough to count the copy as installed.
    WriteRaw(program + "/" + kInstalledMarker, "");
    WriteRaw(beside, "[AppData]\nVolume=150\n");
    EXPECT_TRUE(IsInstalledProgram(program));
    // The fallback is chosen even though a settings file exists beside the program.
    EXPECT_EQ(ChooseConfigFile(program), fallback);
    StartUp(o);
    // The 150 beside the program is not read.
    EXPECT_NE(SysConfigure->Volume, 150);
    SysConfigure->Volume = 33;
    ShutDown();
    EXPECT_TRUE(dialogs.messages.empty());
    // The close leaves the file beside the program byte for byte as it was.
    EXPECT_EQ(ReadRaw(beside), "[AppData]\nVolume=150\n");
    EXPECT_EQ(platform::IniFile(fallback).ReadInteger("AppData", "Volume", 0), 33);
    StartUp(o);
    EXPECT_EQ(SysConfigure->Volume, 33);
}
