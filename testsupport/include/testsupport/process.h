// Shell commands for tests: quoting, exit status, standard output, and
// the number of threads this process runs.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// `text` as one shell word.
inline std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The standard output of a shell command; its wait status through *status.
inline std::string Capture(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int st = ::pclose(pipe);
    if (status) *status = st;
    return out;
}

// The lines of a command's output, without their line ends.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// True when the shell command exits 0 (its output goes where the test's goes).
inline bool Succeeds(const std::string &command) { return std::system(command.c_str()) == 0; }

// Threads of this process, from /proc.
inline int ThreadCount() {
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace testsupport
