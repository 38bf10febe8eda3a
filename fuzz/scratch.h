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
