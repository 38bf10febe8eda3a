// What the velorin-cli tests add to the shared test support to run the
// program as a user runs it: a copy of it in a folder of its own, the files
// a run left, and a full decode by the ffmpeg command.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/media.h"
#include "testsupport/process.h"

namespace clitest {

// True when the command (its output dropped) exits 0.
inline bool Shell(const std::string &command) { return testsupport::Succeeds(command + " >/dev/null 2>&1"); }

// The ffmpeg command decodes the whole file without an error.
inline bool DecodesCleanly(const std::string &path) {
    return Shell("ffmpeg -v error -xerror -i " + testsupport::Quote(path) + " -f null -");
}

// Copies velorin-cli from the build's bin folder into `folder`, with links
// to the libraries and modules beside it, so the copy's config.ini is the
// test's own. False when any of it failed.
inline bool InstallProgram(const std::string &folder) {
    namespace fs = std::filesystem;
    const std::string bin = testsupport::BinDir();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::copy_file(bin + "/velorin-cli", folder + "/velorin-cli", error) || error) return false;
    for (const auto &entry : fs::directory_iterator(bin, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".so") != std::string::npos || (name.size() > 3 && name.substr(name.size() - 3) == ".ax")) {
            fs::create_symlink(entry.path(), folder + "/" + name, error);
            if (error) return false;
        }
    }
    return !error;
}

// The files in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace clitest
