// A private scratch folder per process for the fuzz targets' files, in
// memory where the system offers it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

inline const std::string &ScratchFolder() {
    // Kept in plain storage: the folder is removed at exit, after the
    // program's own objects may already be gone.
    static char made[64];
    static const std::string folder = [] {
        std::error_code ec;
        std::string pattern =
            std::string(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") + "/velorin-fuzz-XXXXXX";
        if (pattern.size() >= sizeof made || !::mkdtemp(pattern.data())) std::abort();
        std::snprintf(made, sizeof made, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return pattern;
    }();
    return folder;
}

inline std::string ScratchFile(const std::string &name) { return ScratchFolder() + "/" + name; }

inline void WriteFile(const std::string &path, const void *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys and section names as the settings reader compares them: ASCII
// letters folded to lower case, blanks and tabs around a name dropped.
inline std::string Folded(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

inline std::string Trimmed(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// A failed property: the message goes out and the process aborts, so
// libFuzzer keeps the input and the replay run fails.
[[noreturn]] inline void Fail(const char *what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) ::fuzz::Fail(#cond); \
    } while (0)
