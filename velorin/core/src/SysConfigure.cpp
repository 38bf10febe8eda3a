/*
 * Keeps the program's process-wide state: the global job list, the two settings objects and a
 * private AppState reached through State(). StartUp picks one config file, then builds and loads
 * TSysConfigure and TConfigSetting from it, masks FPU exceptions and can register filter modules.
 * ShutDown writes both settings objects into one INI file, frees them and restores the FPU state
 * that StartUp saved. The two calls are paired through AppState::started, so a repeated call of
 * either one does nothing. The file also holds helpers for COM registration, the open-file filter
 * text and message boxes titled with the application title.
 */
#include "core/SysConfigure.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "core/DialogService.h"
#include "platform/fpu.h"
#include "platform/ini.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/testpoint.h"

#if defined(VELORIN_HAVE_BRANTEL)
#include "brantel/brantel.h"
#endif

namespace velorin {

// Created by StartUp and never deleted by ShutDown, so it stays valid between runs in one process.
TVideoFileList *VideoFileList = nullptr;
// Both settings globals are set by StartUp and reset to null by ShutDown, and they point at the
// same config file.
TSysConfigure *SysConfigure = nullptr;
TConfigSetting *ConfigSetting = nullptr;

namespace {

// INI section that holds every key TSysConfigure reads and writes.
const char kAppData[] = "AppData";
// "OpenFileFilter.dat" is a handful of lines; anything bigger is not one.
constexpr std::size_t kMaxFilterFileSize = 1 << 20;

// Process-wide state that only StartUp and ShutDown change, apart from the title.
struct AppState {
    // Set at the top of StartUp, so a nested or repeated StartUp returns at once, and cleared last
    // in ShutDown.
    bool started = false;
    std::string programFolder;  // with trailing '/'
    std::string configFile;
    // FPU control state from before StartUp masked all exceptions; ShutDown puts it back.
    platform::FpuState fpuBefore{};
    // Caption for every ShowAppMessage box until SetApplicationTitle changes it.
    std::string title = "Velorin";
};

// A function-local static, so it is built on first use, even before StartUp.
AppState &State() {
    static AppState state;
    return state;
}

// The whole file built in memory and put in place once: the target's other
// sections stay, ours are replaced, and a failure at any step leaves the old
// file as it was.
bool SaveEverything(const std::string &file) {
    // The fallback folder may not exist yet on a first run.
    platform::CreateFolders(platform::FolderPart(file));
    // An existing file that cannot be read is not overwritten, because its other sections would be
    // lost.
    platform::IniFile ini(file);
    if (ini.ReadFailed()) return false;
    ini.BeginBatch();
    // Each SaveTo is called whatever the other returned. Commit runs only when both succeeded.
    // Both globals must be non-null here.
    bool ok = ConfigSetting->SaveTo(ini);
    ok = SysConfigure->SaveTo(ini) && ok;
    return ok && ini.Commit();
}

}  // namespace

// Only stores the path. Load must be called before the fields hold file values.
TSysConfigure::TSysConfigure(std::string iniFileName) : IniFileName(std::move(iniFileName)) {}

void TSysConfigure::Load() {
    platform::IniFile ini(IniFileName);
    // The section is read once, so a large file costs one pass, not one per key.
    std::unordered_map<std::string, std::string> values;
    // Keys are lowercased here and at lookup, so "VIDEOWIDTH" matches "VideoWidth". If two keys
    // differ only in case, emplace keeps the first.
    for (auto &[key, value] : ini.SectionEntries(kAppData)) {
        std::string low = key;
        for (char &c : low)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        values.emplace(std::move(low), std::move(value));
    }
    auto readInt = [&](const char *key, std::int32_t &field, std::int32_t def) {
        std::string low = key;
        for (char &c : low)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        auto it = values.find(low);
        // A missing key or text that ParseDecimalInt rejects gives the default, so a key such as
        // "abc" never stops the load.
        field = it == values.end() ? def : platform::ParseDecimalInt(it->second).value_or(def);
    };
    auto readBool = [&](const char *key, bool &field, bool def) {
        std::int32_t value = 0;
        readInt(key, value, def ? 1 : 0);
        // Any non-zero number reads as true. A missing key yields def, which is first turned into
        // 1 or 0.
        field = value != 0;
    };
    readInt("PSPOutputFilenameIndex", PSPOutputFilenameIndex, 20001);
    readInt("OutputFilenameIndex", OutputFilenameIndex, 1);
    readBool("bMovieEditorMoreOption", bMovieEditorMoreOption, false);
    readInt("iZuneConfigCount", iZuneConfigCount, 5);
    readInt("iPSPConfigCount", iPSPConfigCount, 3);
    readInt("iThreeGPConfigCount", iThreeGPConfigCount, 9);
    readInt("iPhoneConfigCount", iPhoneConfigCount, 3);
    readInt("iPodConfigCount", iPodConfigCount, 4);
    readInt("iPDAConfigCount", iPDAConfigCount, 0);
    readInt("iVOBConfigCount", iVOBConfigCount, 0);
    readInt("iMusiciProfilesIndex", iMusiciProfilesIndex, 0);
    readInt("VideoResolution", VideoResolution, 4);
    readInt("VideoFrameRate", VideoFrameRate, 0);
    readInt("VideoQuality", VideoQuality, 900);
    readInt("AudioQuality", AudioQuality, 96);
    readInt("AudioChannels", AudioChannels, 1);
    readInt("Volume", Volume, 100);
    readInt("VideoCode", VideoCode, 0);
    readInt("OutoutType", OutoutType, 0);
    readBool("Addletterboxtokeepaspectratio", Addletterboxtokeepaspectratio, true);
    readInt("VideoWidth", VideoWidth, 320);
    readInt("VideoHeight", VideoHeight, 240);
    // A size the encoder cannot use is no size to remember.
    if (VideoWidth <= 0 || VideoHeight <= 0) {
        VideoWidth = 320;
        VideoHeight = 240;
    }
}

bool TSysConfigure::Save() const { return Save(IniFileName); }

// Commit runs before ok is tested, so keys already written are committed even when one write
// failed, but the result still reports that failure.
bool TSysConfigure::Save(const std::string &fileName) const {
    platform::IniFile ini(fileName);
    ini.BeginBatch();
    const bool ok = SaveTo(ini);
    return ini.Commit() && ok;
}

bool TSysConfigure::SaveTo(platform::IniFile &ini) const {
    bool ok = true;
    // The write comes first in the expression, so every key is attempted even after an earlier
    // write failed.
    auto writeInt = [&](const char *key, std::int32_t value) { ok = ini.WriteInteger(kAppData, key, value) && ok; };
    auto writeBool = [&](const char *key, bool value) { ok = ini.WriteBool(kAppData, key, value) && ok; };
    // velorin-cli may have taken numbers since they were read: a counter is
    // never written back below what the file holds, so no name is used twice.
    auto counter = [&](const char *key, std::int32_t value) {
        // The file's value is the default here, so a missing key just yields ours. For example,
        // 20005 in memory and 20012 in the file writes 20012.
        return std::max(value, std::int32_t(ini.ReadInteger(kAppData, key, value)));
    };
    writeInt("PSPOutputFilenameIndex", counter("PSPOutputFilenameIndex", PSPOutputFilenameIndex));
    writeInt("OutputFilenameIndex", counter("OutputFilenameIndex", OutputFilenameIndex));
    writeBool("bMovieEditorMoreOption", bMovieEditorMoreOption);
    writeInt("iZuneConfigCount", iZuneConfigCount);
    writeInt("iPSPConfigCount", iPSPConfigCount);
    writeInt("iThreeGPConfigCount", iThreeGPConfigCount);
    writeInt("iPhoneConfigCount", iPhoneConfigCount);
    writeInt("iPodConfigCount", iPodConfigCount);
    writeInt("iPDAConfigCount", iPDAConfigCount);
    writeInt("iVOBConfigCount", iVOBConfigCount);
    writeInt("iMusiciProfilesIndex", iMusiciProfilesIndex);
    writeInt("VideoResolution", VideoResolution);
    writeInt("VideoFrameRate", VideoFrameRate);
    writeInt("VideoQuality", VideoQuality);
    writeInt("AudioQuality", AudioQuality);
    writeInt("AudioChannels", AudioChannels);
    writeInt("Volume", Volume);
    writeInt("VideoCode", VideoCode);
    writeInt("OutoutType", OutoutType);
    writeBool("Addletterboxtokeepaspectratio", Addletterboxtokeepaspectratio);
    writeInt("VideoWidth", VideoWidth);
    writeInt("VideoHeight", VideoHeight);
    return ok;
}

std::string ProgramFolder() {
    const AppState &s = State();
    // Before StartUp, or after a start with an empty folder that produced none, this falls back to
    // the executable's folder.
    return s.programFolder.empty() ? platform::ExecutableFolder() : s.programFolder;
}

bool IsInstalledProgram(const std::string &programFolder) {
    return platform::FileExists(platform::JoinPath(programFolder, kInstalledMarker));
}

// Decides which file both settings objects read. An installed program, or a non-file named
// config.ini, gives the fallback. With no config.ini beside the program, the fallback is used if
// it exists or the folder is not writable. With both files present, the strictly newer one wins,
// and a tie or a timestamp error gives the beside file.
std::string ChooseConfigFile(const std::string &programFolder) {
    const std::string beside = platform::JoinPath(programFolder, "config.ini");
    const std::string fallback = platform::FallbackConfigFile();
    // A shared installation belongs to no one user: each keeps their own.
    if (IsInstalledProgram(programFolder)) return fallback;
    std::error_code ec;
    const auto besideStatus = std::filesystem::status(beside, ec);
    // A folder or other non-file named config.ini could never be written as a file.
    if (std::filesystem::exists(besideStatus) && !std::filesystem::is_regular_file(besideStatus)) return fallback;
    const bool hasBeside = std::filesystem::is_regular_file(besideStatus);
    const bool hasFallback = platform::FileExists(fallback);
    // When neither file exists and the folder is writable, the beside path is returned even though
    // it does not exist yet; ShutDown creates it there.
    if (!hasBeside) return hasFallback || !platform::IsFolderWritable(programFolder) ? fallback : beside;
    if (!hasFallback) return beside;
    // The fallback only ever holds what a close could not write beside the
    // program; it is read while it is the newer of the two.
    const auto besideTime = std::filesystem::last_write_time(beside, ec);
    if (ec) return beside;
    const auto fallbackTime = std::filesystem::last_write_time(fallback, ec);
    return !ec && fallbackTime > besideTime ? fallback : beside;
}

void StartUp() { StartUp(StartUpOptions{}); }

// The steps run in this order: choose the file, load both settings, report load problems,
// optionally initialise Brantel, mask FPU exceptions, then optionally register modules. Both
// settings objects get the same path from ChooseConfigFile.
void StartUp(const StartUpOptions &options) {
    AppState &s = State();
    if (s.started) return;
    s.started = true;
    platform::SignalPoint("startup");
    // A trailing slash is added here, so AppState::programFolder always ends with one after
    // start-up.
    s.programFolder = platform::WithTrailingSlash(options.programFolder.empty() ? platform::ExecutableFolder()
                                                                                : options.programFolder);
    s.configFile = ChooseConfigFile(s.programFolder);

    // The job list outlives shut-down; a second run in one process (tests)
    // starts it empty again, without the view of a window that may be gone.
    if (!VideoFileList) {
        VideoFileList = new TVideoFileList();
    } else {
        VideoFileList->BindView(nullptr);
        VideoFileList->ClearJobs();
    }

    SysConfigure = new TSysConfigure(s.configFile);
    SysConfigure->Load();

    ConfigSetting = new TConfigSetting(s.configFile);
    const std::string problems = ConfigSetting->LoadFromIni();
    platform::SignalPoint("settings-loaded");
    // Problems from TConfigSetting are shown as one error box, but start-up carries on with
    // whatever was loaded.
    if (!problems.empty()) ShowAppMessage(problems, true);

#if defined(VELORIN_HAVE_BRANTEL)
    Initialize();  // its result is not reported
#endif

    // The state from before masking is kept so that ShutDown can restore it exactly.
    s.fpuBefore = platform::MaskAllFpuExceptions();

    platform::SignalPoint("modules");
    if (options.registerFilterModules) RegisterFilterModules(s.programFolder);
}

// Saving is tried before either settings object is deleted. Both objects are freed and nulled even
// when saving fails.
void ShutDown() {
    AppState &s = State();
    if (!s.started) return;

    platform::SignalPoint("shutdown");
    if (ConfigSetting && SysConfigure) {
        // Beside the program first, wherever the settings were read from;
        // the fallback takes only what cannot be written there.
        const std::string fallback = platform::FallbackConfigFile();
        const std::string beside =
            IsInstalledProgram(s.programFolder) ? fallback : platform::JoinPath(s.programFolder, "config.ini");
        // For an installed program, beside equals fallback, so that one file is tried only once.
        // The message names the beside path even when the fallback failed too.
        if (!SaveEverything(beside) && (fallback == beside || !SaveEverything(fallback)))
            ShowAppMessage("Settings could not be saved to " + beside + ".", true);
    }
    delete ConfigSetting;
    ConfigSetting = nullptr;
    delete SysConfigure;
    SysConfigure = nullptr;

#if defined(VELORIN_HAVE_BRANTEL)
    Uninitialize();
#endif

    // Restored last, after Brantel is shut down, so the masked state covers everything from
    // StartUp until then.
    platform::RestoreFpuState(s.fpuBefore);
    s.started = false;
}

void RegisterFilterModules() { RegisterFilterModules(ProgramFolder()); }

void RegisterFilterModules(const std::string &folder) {
    // Each module is tried and reported on its own, so one failure does not stop the rest.
    for (const char *module : {"dravik.ax", "rmsp.ax", "qtalt.ax"}) {
        std::string path = platform::JoinPath(folder, module);
        if (!RegisterComModule(path))
            ShowAppMessage("Failed to register COM component " + path +
                               ", reinstall application may solve this problem.",
                           true);
    }
}

// Returns true only when the module loads, exports DllRegisterServer and that call returns 0
// (S_OK) without throwing. The module is unloaded in every case once it has been loaded.
bool RegisterComModule(const std::string &fullPath) {
    platform::ModuleHandle module = platform::LoadModule(fullPath);
    if (!module) return false;
    bool ok = false;
    using RegisterFn = std::int32_t (*)();
    if (auto fn = reinterpret_cast<RegisterFn>(platform::FindExport(module, "DllRegisterServer"))) {
        try {
            ok = fn() == 0;
        } catch (...) {
            ok = false;
        }
    }
    platform::UnloadModule(module);
    return ok;
}

std::string LoadOpenFileFilter() { return LoadOpenFileFilterFrom(ProgramFolder()); }

// Every line is followed by '|': a file with lines "A" and "B" gives "A|B|". A missing file gives
// an empty string.
std::string LoadOpenFileFilterFrom(const std::string &folder) {
    std::string path = platform::JoinPath(folder, "OpenFileFilter.dat");
    if (!platform::FileExists(path)) return {};
    std::string result;
    try {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        std::size_t total = 0;
        while (in && std::getline(in, line)) {
            // The +1 counts the newline that getline removed. The line that first pushes the total
            // past the limit is left out.
            total += line.size() + 1;
            if (total > kMaxFilterFileSize) break;
            // Strips the CR of a CRLF file, which binary mode keeps.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            result += line;
            result += '|';
        }
    } catch (...) {
        // What was built so far stands.
    }
    return result;
}

void ShowAppMessage(const std::string &text, bool isError) {
    // Any error flag shows the error icon; otherwise the information icon is used.
    Dialogs().MessageBox(text, ApplicationTitle(), MsgButtons::Ok, isError ? MsgIcon::Error : MsgIcon::Information);
}

std::string ApplicationTitle() { return State().title; }
void SetApplicationTitle(const std::string &title) { State().title = title; }

}  // namespace velorin
