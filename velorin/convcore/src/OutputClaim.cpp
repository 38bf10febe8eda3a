/*
 * Reserves output names on disk by creating them: a plain output is claimed by exclusively
 * creating an empty file, a VOB output by making its folder, so a second claim of the same path
 * comes back Taken. ClaimFrom drives a naming callback, trying each name it yields and moving past
 * taken ones. For PSP it also gives up a name whose thumbnail path already exists. ClaimNextOutput
 * and AssembleAndClaim differ only in that callback: the first keeps just the name, the second
 * keeps the assembled texts and record for the job. ReleaseOutput later removes a discarded or
 * still-empty claim.
 */
#include "convcore/OutputClaim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convcore/BatchSteps.h"

namespace velorin::conv {

namespace {

// However many names a folder holds, the search for a free one ends.
constexpr int kMaxTries = 100000;

// Strips trailing slashes for mkdir and rmdir but keeps a lone "/": "out/vob//" becomes "out/vob".
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool Exists(const std::string &path) {
    struct stat info {};
    // Uses lstat, so a dangling symbolic link still counts as an existing name.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

ClaimResult ClaimFile(const std::string &path, std::string *problem) {
    for (;;) {
        // O_EXCL tests for the name and creates it in one step, so a file made by someone else in
        // between fails with EEXIST instead of being opened. The empty file stays on disk as the
        // reservation.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return ClaimResult::Claimed;
        }
        // An interrupted open is retried. Any error other than EEXIST is a real failure, and its
        // system text goes to problem when one is given.
        if (errno == EINTR) continue;
        if (errno == EEXIST) return ClaimResult::Taken;
        if (problem) *problem = std::strerror(errno);
        return ClaimResult::Failed;
    }
}

ClaimResult ClaimFolder(const std::string &path, std::string *problem) {
    // mkdir also reports EEXIST when a plain file holds the name, so any existing entry makes the
    // folder taken.
    if (::mkdir(WithoutSlash(path).c_str(), 0755) == 0) return ClaimResult::Claimed;
    if (errno == EEXIST) return ClaimResult::Taken;
    if (problem) *problem = std::strerror(errno);
    return ClaimResult::Failed;
}

std::string ThumbnailPathOf(const std::string &output) {
    // Replaces the last four characters, taken to be a dot and a three-letter extension:
    // "M4V00001.MP4" gives "M4V00001.THM". A name under four characters is replaced whole, so "ab"
    // gives ".THM".
    const std::size_t keep = output.size() >= 4 ? output.size() - 4 : 0;
    return output.substr(0, keep) + ".THM";
}

namespace {

// Claims what `next` names (it advances the numbers and gives the path,
// empty when it cannot), moving on while the name is taken.
template <class Next>
bool ClaimFrom(Category category, const std::string &folder, Next next, std::string &path, std::string &problem) {
    const bool psp = category == Category::PSP;
    const bool vob = category == Category::VOB;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        path = next();
        // An empty name ends the search without setting problem; AssembleAndClaim depends on this
        // when assembly fails.
        if (path.empty()) return false;
        std::string why;
        // A Taken result matches neither branch below, so the loop simply asks next for the
        // following number.
        const ClaimResult result = vob ? ClaimFolder(path, &why) : ClaimFile(path, &why);
        // When a PSP thumbnail name is already in use, the video file just created is unlinked
        // again and the search goes on.
        if (result == ClaimResult::Claimed) {
            // The thumbnail's name belongs to the video's: a file of that
            // name makes the pair taken.
            if (!psp || !Exists(ThumbnailPathOf(path))) return true;
            ::unlink(path.c_str());
        } else if (result == ClaimResult::Failed) {
            problem = "The output " + path + " cannot be created: " + why + ".";
            return false;
        }
    }
    problem = "No free output name was found in " + folder + " after " + std::to_string(kMaxTries) + " numbers.";
    return false;
}

}  // namespace

bool ClaimNextOutput(const OutputControls &controls, const JobValues &job, const std::string &folder,
                     RunningNumbers &numbers, std::string &path, std::string &problem) {
    // Without a category there is nothing to name, and problem is left untouched.
    if (!controls.category) return false;
    // The name is the settings' first step and stands whatever the later
    // steps make of the values.
    const auto next = [&] {
        // Fresh texts and record are built on every call and thrown away. Only numbers, passed by
        // reference, carries over, so each call yields the next name. The source is left empty.
        AssembledTexts texts;
        Mpeg2Parameter record{};
        AssembleSettings(controls, job, folder, std::string(), numbers, texts, record);
        return texts.currentOutput;
    };
    return ClaimFrom(*controls.category, folder, next, path, problem);
}

bool AssembleAndClaim(const OutputControls &controls, const JobValues &job, const std::string &folder,
                      const std::string &source, RunningNumbers &numbers, AssembledTexts &texts,
                      Mpeg2Parameter &record) {
    if (!controls.category) return false;
    // Holds the outcome of the latest assembly, so a failure inside AssembleSettings is not
    // overwritten by ClaimFrom's message.
    bool assembled = true;
    const auto next = [&] {
        assembled = AssembleSettings(controls, job, folder, source, numbers, texts, record);
        return assembled ? texts.currentOutput : std::string();
    };
    std::string path, problem;
    if (!ClaimFrom(*controls.category, folder, next, path, problem)) {
        // When assembly failed, texts.refusal keeps whatever AssembleSettings left there.
        if (assembled) texts.refusal = problem;
        return false;
    }
    return true;
}

void ReleaseOutput(const std::string &output, bool vob, bool discard) {
    // An empty name means nothing was claimed.
    if (output.empty()) return;
    if (vob) {
        if (discard)
            for (const std::string &piece : VobPieces(output)) ::unlink(piece.c_str());
        ::rmdir(WithoutSlash(output).c_str());  // refused while anything else is inside
        return;
    }
    struct stat info {};
    // Only a regular file is touched; a symbolic link or folder under that name is left alone.
    if (::lstat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A zero-size file is the untouched claim, so it is removed even when the output is kept.
    if (discard || info.st_size == 0) ::unlink(output.c_str());
}

}  // namespace velorin::conv
