/*
 * Reads and rewrites INI-style settings files, keeping each file as a list of raw text lines so
 * that comments, blank lines and untouched entries survive a rewrite. Lookups parse lines on
 * demand: section names and keys are trimmed and compared case-insensitively, and the first
 * matching header and the first matching key inside it win. Outside a batch, each write method
 * reloads the file, edits lines_, and stores the whole file through a temporary file renamed over
 * the target, restoring lines_ when storing fails. Between BeginBatch and Commit, edits stay in
 * memory and Commit stores once with fsync. A file whose last read failed is never written.
 */
#include "platform/ini.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_set>
#include <unistd.h>

namespace platform {
namespace {

// Files larger than this are not treated as settings; reading them would
// only waste memory, and rewriting them could lose data.
constexpr off_t kMaxIniFileSize = 64 * 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends, e.g. "\t key \t" becomes "key"; other control
// characters stay.
std::string Trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ASCII-only and independent of the locale, so bytes outside A..Z, including every non-ASCII byte,
// compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Lowered(const std::string &s) {
    std::string out = s;
    for (char &c : out) c = Lower(c);
    return out;
}

// Case-insensitive ASCII equality of trimmed names, so the key "Volume" matches a stored "VOLUME".
bool SameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Other covers blank lines, lines starting with ';', lines without '=' and lines whose key is
// empty.
enum class Kind { Other, Section, Entry };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;   // section name or key
    std::string value;  // entry value
};

// Examples: "  [ Audio ]  " is the section "Audio"; "[Audio" with no ']' is still the section
// "Audio"; "a = b = c" splits at the first '=' into key "a" and value "b = c"; "=x" is Other.
Parsed ParseLine(const std::string &raw) {
    Parsed p;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') return p;
    if (line[0] == '[') {
        std::size_t close = line.find(']');
        p.kind = Kind::Section;
        p.name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return p;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return p;
    p.name = Trim(line.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = Kind::Entry;
    p.value = Trim(line.substr(eq + 1));
    return p;
}

// A value or name holding CR or LF would be split into extra lines by Reload, so such input is
// refused rather than stored.
bool HasLineBreak(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

// A header is written as "[name]" and must parse back to the same name: "a]b" would read back as
// "a", and a blank name would be unreachable.
bool IsStorableSection(const std::string &section) {
    std::string t = Trim(section);
    return !t.empty() && !HasLineBreak(section) && section.find(']') == std::string::npos;
}

// Index of the first header of `section`, or npos.
std::size_t FindSection(const std::vector<std::string> &lines, const std::string &section) {
    // The wanted name is trimmed too, so " Audio " finds the header "[audio]". Only the first
    // header is returned even when the section is repeated.
    std::string want = Trim(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = ParseLine(lines[i]);
        if (p.kind == Kind::Section && SameText(p.name, want)) return i;
    }
    return std::string::npos;
}

// One past the last line of the section whose header is at `header`.
std::size_t SectionEnd(const std::vector<std::string> &lines, std::size_t header) {
    // A section runs up to the next header of any name or to the end of the file, so its trailing
    // blank lines and comments belong to it.
    std::size_t i = header + 1;
    while (i < lines.size() && ParseLine(lines[i]).kind != Kind::Section) ++i;
    return i;
}

// Searches only the section block at `header`, so a key in a later repeat of the same section is
// not found. `found` receives the key as spelled in the file, which WriteString reuses so a
// rewrite keeps that spelling.
std::size_t FindKey(const std::vector<std::string> &lines, std::size_t header, const std::string &key,
                    Parsed *found) {
    std::string want = Trim(key);
    std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        Parsed p = ParseLine(lines[i]);
        if (p.kind == Kind::Entry && SameText(p.name, want)) {
            if (found) *found = p;
            return i;
        }
    }
    return std::string::npos;
}

// write may take fewer bytes than asked, so it loops until all are written; EINTR is retried and
// any other error returns false with errno left set.
bool WriteAll(int fd, const std::string &data) {
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

// Held in a function-local static so it exists before its first use; an empty function means no
// step fails.
std::function<bool(IniStoreStep, const std::string &)> &StoreFault() {
    static std::function<bool(IniStoreStep, const std::string &)> fault;
    return fault;
}

std::string &WriteDeniedFolder() {
    static std::string folder;
    return folder;
}

// Sets errno to EIO so callers that look at errno see an ordinary I/O failure.
bool Faulted(IniStoreStep step, const std::string &path) {
    const auto &fault = StoreFault();
    if (fault && fault(step, path)) {
        errno = EIO;
        return true;
    }
    return false;
}

// Keeps a lone "/" so the root stays the root; "a//" becomes "a".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Examples: "a/b/x.ini" gives "a/b", "/x.ini" gives "/", and "x.ini" gives ".".
std::string FolderOf(const std::string &file) {
    std::size_t sep = file.find_last_of('/');
    return sep == std::string::npos ? "." : (sep == 0 ? "/" : file.substr(0, sep));
}

// Opens the path only to fsync it; flags carry O_DIRECTORY for a folder. False when open, fsync or
// close fails.
bool SyncPath(const std::string &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

}  // namespace

void SetIniStoreFaultForTest(std::function<bool(IniStoreStep, const std::string &)> fault) {
    // Passing an empty function clears the hook.
    StoreFault() = std::move(fault);
}

void SetWriteDeniedFolderForTest(const std::string &folder) {
    // An empty folder disarms. Trailing slashes are dropped so "dir/" and "dir" match, but the
    // comparison is plain string equality, so "./dir" does not match "dir".
    WriteDeniedFolder() = folder.empty() ? std::string() : WithoutTrailingSlash(folder);
}

bool IsWriteDeniedForTest(const std::string &folder) {
    const std::string &denied = WriteDeniedFolder();
    return !denied.empty() && WithoutTrailingSlash(folder) == denied;
}

// Accepts an optional sign followed only by decimal digits: no blanks, no hex, no empty digits.
// Example: "-2147483648" passes because the running value may reach INT_MAX + 1, while
// "2147483648" is rejected after negation is skipped; stopping at INT_MAX + 1 also keeps long long
// from overflowing on long inputs.
std::optional<int> ParseDecimalInt(const std::string &text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// A key is written as "key=value" and must parse back as the same entry: no '=', not blank, no
// line break, and not starting with '[' (a header) or ';' (a comment).
bool IsStorableIniKey(const std::string &key) {
    std::string t = Trim(key);
    return !t.empty() && t.find('=') == std::string::npos && !HasLineBreak(key) && t[0] != '[' &&
           t[0] != ';';
}

// Reads the file at once; reads work on this snapshot until the next Reload.
IniFile::IniFile(std::string path) : path_(std::move(path)) { Reload(); }

// State is cleared first, so after any failure lines_ is empty and readFailed_ alone tells a
// missing file from an unreadable one.
void IniFile::Reload() {
    lines_.clear();
    readFailed_ = false;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // Missing reads as empty; anything else (e.g. a folder in the way
        // that we cannot look into) must not be overwritten blindly.
        readFailed_ = errno != ENOENT && errno != ENOTDIR;
        return;
    }
    // A folder, device or file over 64 MiB sets readFailed_, which makes every write refuse.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxIniFileSize) {
        readFailed_ = true;
        return;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path_.c_str(), "rb"), &std::fclose);
    if (!f) {
        readFailed_ = true;
        return;
    }
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
    // A read error drops the partial data, so the content is never half a file.
    if (std::ferror(f.get())) {
        readFailed_ = true;
        lines_.clear();
        return;
    }
    // Editors may save a UTF-8 byte order mark, and a file passed through
    // two of them may carry it twice; none of them may hide the first
    // section header. None is written back, so a rewrite reads the same.
    std::size_t start = 0;
    while (data.compare(start, 3, "\xEF\xBB\xBF") == 0) start += 3;
    // CR LF, LF and a lone CR all end a line, so no value read holds a
    // line break and every value read can be written back as it was read.
    while (start < data.size()) {
        // Example: "a\r\nb\rc\n" yields "a", "b", "c". A final line break adds no empty last line,
        // because the loop ends once start reaches the end of the data.
        std::size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) end = data.size();
        lines_.push_back(data.substr(start, end - start));
        if (end == data.size()) break;
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

// Returns the trimmed value of the first matching key in the first matching section. An entry
// "key=" returns an empty string, not the default.
std::string IniFile::ReadString(const std::string &section, const std::string &key,
                                const std::string &defaultValue) const {
    std::size_t header = FindSection(lines_, section);
    if (header == std::string::npos) return defaultValue;
    Parsed p;
    if (FindKey(lines_, header, key, &p) == std::string::npos) return defaultValue;
    return p.value;
}

// A value that is not plain decimal, such as "0x10" or "1.5", gives the default.
int IniFile::ReadInteger(const std::string &section, const std::string &key, int defaultValue) const {
    std::size_t header = FindSection(lines_, section);
    if (header == std::string::npos) return defaultValue;
    Parsed p;
    if (FindKey(lines_, header, key, &p) == std::string::npos) return defaultValue;
    return ParseDecimalInt(p.value).value_or(defaultValue);
}

// Any non-zero integer is true; words such as "yes" are not integers and give the default.
bool IniFile::ReadBool(const std::string &section, const std::string &key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::KeyExists(const std::string &section, const std::string &key) const {
    std::size_t header = FindSection(lines_, section);
    return header != std::string::npos && FindKey(lines_, header, key, nullptr) != std::string::npos;
}

bool IniFile::SectionExists(const std::string &section) const {
    return FindSection(lines_, section) != std::string::npos;
}

// Keys in file order, spelled as stored, without duplicates.
std::vector<std::string> IniFile::SectionKeys(const std::string &section) const {
    std::vector<std::string> keys;
    for (auto &entry : SectionEntries(section)) keys.push_back(std::move(entry.first));
    return keys;
}

// Reads only the first occurrence of the section. A key repeated inside it, in any case, is taken
// once with its first value.
std::vector<std::pair<std::string, std::string>> IniFile::SectionEntries(const std::string &section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t header = FindSection(lines_, section);
    if (header == std::string::npos) return entries;
    std::unordered_set<std::string> seen;
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        Parsed p = ParseLine(lines_[i]);
        if (p.kind == Kind::Section) break;
        if (p.kind != Kind::Entry || !seen.insert(Lowered(p.name)).second) continue;
        entries.emplace_back(std::move(p.name), std::move(p.value));
    }
    return entries;
}

// Each name is listed once, spelled as at its first header, in file order.
std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto &line : lines_) {
        Parsed p = ParseLine(line);
        if (p.kind == Kind::Section && seen.insert(Lowered(p.name)).second) names.push_back(p.name);
    }
    return names;
}

// Unstorable input is refused before the file is touched. Outside a batch, the reload makes the
// edit apply to the file as it is now rather than to the constructor's snapshot; `before` is kept
// so a failed store can undo the edit in memory.
bool IniFile::WriteString(const std::string &section, const std::string &key, const std::string &value) {
    if (!IsStorableSection(section) || !IsStorableIniKey(key) || HasLineBreak(value)) return false;
    if (!batch_) Reload();
    if (readFailed_) return false;
    std::vector<std::string> before = lines_;
    std::string k = Trim(key);
    std::size_t header = FindSection(lines_, section);
    if (header == std::string::npos) {
        // A missing section is appended at the end of the file together with its first key.
        lines_.push_back("[" + Trim(section) + "]");
        lines_.push_back(k + "=" + value);
    } else {
        Parsed p;
        std::size_t at = FindKey(lines_, header, k, &p);
        if (at != std::string::npos) {
            // Rewrites the whole line: " Volume = 5" becomes "Volume=7".
            lines_[at] = p.name + "=" + value;
        } else {
            // After the section's last non-blank line, so the blank lines that
            // separate it from the next section stay where they are.
            std::size_t end = SectionEnd(lines_, header);
            // Example: with lines "[a]", "x=1", "", "[b]", end is 3 and insert backs up to 2, so
            // the new key goes before the blank line.
            std::size_t insert = end;
            while (insert > header + 1 && Trim(lines_[insert - 1]).empty()) --insert;
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), k + "=" + value);
        }
    }
    // The store here skips fsync; Commit and FlushIniFileToDisk are the durable paths.
    if (!batch_ && !Store(false)) {
        lines_ = std::move(before);
        return false;
    }
    return true;
}

bool IniFile::WriteInteger(const std::string &section, const std::string &key, int value) {
    // std::to_string writes plain decimal, which ParseDecimalInt reads back.
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string &section, const std::string &key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

// A missing section is success without writing; otherwise ReplaceLines drops every occurrence of
// it.
bool IniFile::EraseSection(const std::string &section) {
    if (!batch_) Reload();
    if (readFailed_) return false;
    if (FindSection(lines_, section) == std::string::npos) return true;
    return ReplaceLines(section, nullptr);
}

bool IniFile::ReplaceSection(const std::string &section,
                             const std::vector<std::pair<std::string, std::string>> &entries) {
    // Entries that cannot be stored are skipped while the rest are written. ReplaceLines runs
    // first, so the file is rewritten even when the result is false because an entry was skipped.
    if (!IsStorableSection(section)) return false;
    if (!batch_) Reload();
    if (readFailed_) return false;
    std::vector<std::string> body;
    body.reserve(entries.size() + 1);
    body.push_back("[" + Trim(section) + "]");
    bool all = true;
    for (const auto &[key, value] : entries) {
        if (!IsStorableIniKey(key) || HasLineBreak(value)) {
            all = false;
            continue;
        }
        body.push_back(Trim(key) + "=" + value);
    }
    return ReplaceLines(section, &body) && all;
}

// One pass: every occurrence of `section` goes; `body` (when given) takes the
// place of the first one, before the blank lines that ended it, or goes to
// the end of the file.
bool IniFile::ReplaceLines(const std::string &section, const std::vector<std::string> *body) {
    const std::string want = Trim(section);
    std::vector<std::string> kept;
    kept.reserve(lines_.size() + (body ? body->size() : 0));
    bool inside = false, placed = false;
    std::size_t blanks = 0;  // blank lines at the end of the section being dropped
    // Lines of a dropped section are never copied to kept. blanks counts the section's trailing
    // blank lines so they are put back after the body (or, when erasing, on their own), keeping
    // the gap before the next section.
    auto place = [&] {
        if (body && !placed) kept.insert(kept.end(), body->begin(), body->end());
        placed = true;
    };
    // Example: "[a]", "k=1", "", "[b]" with body "[a]", "k=2": reaching "[b]" inserts the body and
    // one blank, giving "[a]", "k=2", "", "[b]". Lines before any header are kept as they are.
    for (std::string &line : lines_) {
        Parsed p = ParseLine(line);
        if (p.kind == Kind::Section) {
            if (inside && !placed) {
                place();
                kept.insert(kept.end(), blanks, std::string());
            }
            inside = SameText(p.name, want);
            blanks = 0;
            if (inside) continue;
        }
        if (!inside) {
            kept.push_back(std::move(line));
            continue;
        }
        blanks = Trim(line).empty() ? blanks + 1 : 0;
    }
    if (inside && !placed) {
        place();
        kept.insert(kept.end(), blanks, std::string());
    }
    // The section was not in the file, so the body goes at the end.
    if (body && !placed) kept.insert(kept.end(), body->begin(), body->end());
    std::vector<std::string> before = std::move(lines_);
    lines_ = std::move(kept);
    if (!batch_ && !Store(false)) {
        lines_ = std::move(before);
        return false;
    }
    return true;
}

// A missing section or key is success without writing. Every matching entry in the first
// occurrence of the section is removed, not only the first one.
bool IniFile::DeleteKey(const std::string &section, const std::string &key) {
    if (!batch_) Reload();
    if (readFailed_) return false;
    std::size_t header = FindSection(lines_, section);
    if (header == std::string::npos || FindKey(lines_, header, key, nullptr) == std::string::npos) return true;
    const std::string want = Trim(key);
    std::vector<std::string> kept;
    kept.reserve(lines_.size());
    const std::size_t end = SectionEnd(lines_, header);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > header && i < end) {
            Parsed p = ParseLine(lines_[i]);
            if (p.kind == Kind::Entry && SameText(p.name, want)) continue;
        }
        kept.push_back(lines_[i]);
    }
    std::vector<std::string> before = std::move(lines_);
    lines_ = std::move(kept);
    if (!batch_ && !Store(false)) {
        lines_ = std::move(before);
        return false;
    }
    return true;
}

// No reload happens here; batched writes edit lines_ as last read, and readFailed_ from that read
// still blocks them.
void IniFile::BeginBatch() { batch_ = true; }

// Ends the batch and stores with fsync even when nothing changed; false when the last read failed.
bool IniFile::Commit() {
    batch_ = false;
    return !readFailed_ && Store(true);
}

// The steps run in order Create, Write, Flush, Rename, and the test hook can fail each one. Every
// line is ended with '\n', so a file read with CR LF is written back with LF.
bool IniFile::Store(bool durable) {
    // Write through a link to the file it names, not over the link.
    std::string target = path_;
    struct stat lst {};
    if (::lstat(path_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, void (*)(void *)> real(::realpath(path_.c_str(), nullptr), &std::free);
        if (real) target = real.get();
    }
    // mkstemp creates the file with owner-only access, so the existing file's permission bits, or
    // 0644 for a new one, are set explicitly with fchmod.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string data;
    for (const auto &line : lines_) {
        data += line;
        data += '\n';
    }
    const std::string folder = FolderOf(target);
    if (IsWriteDeniedForTest(folder) || Faulted(IniStoreStep::Create, target)) return false;
    // The temporary file sits beside the target, so rename stays on one filesystem and replaces
    // the target in one step.
    std::string tmp = target + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = !Faulted(IniStoreStep::Write, target) && WriteAll(fd, data) && ::fchmod(fd, mode) == 0;
    // Without the flush a power loss after the rename can leave an empty
    // file in place of both the old and the new one.
    if (ok && durable) ok = !Faulted(IniStoreStep::Flush, target) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = !Faulted(IniStoreStep::Rename, target) && ::rename(tmp.c_str(), target.c_str()) == 0;
    // On failure the temporary file is removed and the target is left as it was.
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (durable) SyncPath(folder, O_RDONLY | O_DIRECTORY);  // the new name; the content is safe already
    return true;
}

std::string GetPrivateProfileString(const std::string &section, const std::string &key,
                                    const std::string &defaultValue, const std::string &fileName) {
    // Each call reads and parses the whole file; many reads from one file are cheaper through one
    // IniFile.
    return IniFile(fileName).ReadString(section, key, defaultValue);
}

int GetPrivateProfileInt(const std::string &section, const std::string &key, int defaultValue,
                         const std::string &fileName) {
    return IniFile(fileName).ReadInteger(section, key, defaultValue);
}

bool WritePrivateProfileString(const std::string &section, const std::string &key,
                               const std::string &value, const std::string &fileName) {
    // The constructor reads the file and WriteString reads it again; the store skips fsync.
    IniFile ini(fileName);
    return ini.WriteString(section, key, value);
}

bool ErasePrivateProfileSection(const std::string &section, const std::string &fileName) {
    IniFile ini(fileName);
    return ini.EraseSection(section);
}

std::vector<std::string> GetPrivateProfileSectionKeys(const std::string &section,
                                                      const std::string &fileName) {
    return IniFile(fileName).SectionKeys(section);
}

bool FlushIniFileToDisk(const std::string &fileName) {
    // Makes earlier stores that skipped fsync durable. Both the file and its folder are synced
    // even when the first sync fails; false when either fails.
    bool ok = SyncPath(fileName, O_RDONLY);
    return SyncPath(FolderOf(fileName), O_RDONLY | O_DIRECTORY) && ok;
}

}  // namespace platform
