/*
 * Path helpers for a Linux build that keeps Windows-style conventions. They locate the
 * executable's folder and the home folder, map "C:" paths into the home folder, and join and split
 * paths. They also turn file names that are not UTF-8 into UTF-8, probe folders for writing, and
 * choose a fallback config file. When splitting, '/' and '\\' both count as separators, and folder
 * parts keep their trailing separator.
 */
#include "platform/paths.h"

#include "platform/ini.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the returned length bounds the string; on failure
    // "./" stands for the current folder.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string exe(buf, std::size_t(n));
    return FolderPart(exe);
}

std::string HomeFolder() {
    // HOME wins when set and non-empty, with trailing slashes removed except for a lone "/"; then
    // the password entry; then "/tmp".
    if (const char *home = std::getenv("HOME"); home && *home) {
        std::string h = home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        return h;
    }
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string MapSystemPath(const std::string &windowsPath) {
    std::string p = windowsPath;
    for (char &c : p)
        if (c == '\\') c = '/';
    // Only drive C is mapped, and only as "C:" alone or followed by a separator. Example:
    // "C:\Users\x" becomes home + "/Users/x" and "C:" becomes home. "C:foo" and "D:\x" only have
    // backslashes turned into slashes.
    if (p.size() >= 2 && (p[0] == 'c' || p[0] == 'C') && p[1] == ':' && (p.size() == 2 || p[2] == '/')) {
        std::string rest = p.substr(2);
        while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
        return rest.empty() ? HomeFolder() : JoinPath(HomeFolder(), rest);
    }
    return p;
}

// Examples: "a/" + "/b" gives "a/b"; "/" + "b" gives "/b", without a doubled slash; an empty side
// returns the other unchanged.
std::string JoinPath(const std::string &a, const std::string &b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string left = a;
    while (left.size() > 1 && left.back() == '/') left.pop_back();
    std::size_t start = 0;
    while (start < b.size() && b[start] == '/') ++start;
    if (left == "/") return "/" + b.substr(start);
    return left + "/" + b.substr(start);
}

std::string WithTrailingSlash(const std::string &folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// The text after the last '/' or '\\'; "dir/" gives an empty name.
std::string FileNamePart(const std::string &path) {
    std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

namespace {

// Strict check: rejects C0 and C1 lead bytes and other overlong forms (via min), surrogates, code
// points above U+10FFFF, stray continuation bytes and sequences cut off at the end.
bool IsUtf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c >> 4) == 0xE) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += len;
    }
    return true;
}

// Encodes at most three bytes, enough for every value FileNameText passes: single bytes and table
// entries, all below U+10000.
void AppendUtf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 at 0x80..0x9F (the rest of the code page is Latin-1); the
// five unassigned bytes become U+FFFD.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::string FileNameText(const std::string &name) {
    // Valid UTF-8 is returned untouched. Otherwise every byte is read as Windows-1252: 0x80..0x9F
    // via the table, anything else as the same code point, so byte 0xE9 becomes the two bytes C3
    // A9.
    if (IsUtf8(name)) return name;
    std::string out;
    out.reserve(name.size() * 2);
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    }
    return out;
}

std::string FolderPart(const std::string &path) {
    // Keeps the trailing separator, so "a/b.ini" gives "a/"; a bare name gives an empty string.
    std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

bool FileExists(const std::string &path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts and a link to a folder does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFolderWritable(const std::string &folder) {
    // Creates and removes a real probe file rather than reading permission bits, so read-only
    // mounts and access lists are covered. A folder denied by the test hook counts as not
    // writable.
    if (folder.empty() || !FolderExists(folder) || IsWriteDeniedForTest(folder)) return false;
    std::string probe = JoinPath(folder, ".velorin-probe-XXXXXX");
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string FallbackConfigFile() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when it is an absolute path, otherwise ~/.config; the result is
    // <base>/velorin/config.ini. No folder is created here.
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : JoinPath(HomeFolder(), ".config");
    return JoinPath(JoinPath(base, "velorin"), "config.ini");
}

}  // namespace platform
