// What every velorin-cli test needs to run the program as a user runs it:
// shell quoting, a command's output, temporary folders, the build's bin
// folder, and a full decode by the ffmpeg command.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace clitest {

inline std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command.
inline std::string Capture(const std::string &command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return out;
    std::array<char, 512> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// True when the command (its output dropped) exits 0.
inline bool Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "clitest") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// VELORIN_BIN, else the folder of the test itself (the build's bin folder).
inline std::string BinFolder() {
    if (const char *bin = std::getenv("VELORIN_BIN")) return bin;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The ffmpeg command decodes the whole file without an error.
inline bool DecodesCleanly(const std::string &path) {
    return Shell("ffmpeg -v error -xerror -i " + Quote(path) + " -f null -");
}

}  // namespace clitest
