/*
 * Helpers that the batch conversion uses around each job. They build the user texts for a source
 * that cannot be converted, or could only partly be converted. They list a VOB job's numbered
 * pieces in playing order, ready the output folder, and make a PSP thumbnail beside a finished
 * output. The functions keep no state between calls. MakePspThumbnail goes through ClaimFile, so
 * it creates its files exclusively and deletes only files it created itself.
 */
#include "convcore/BatchSteps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "convcore/OutputClaim.h"
#include "convcore/PspTransfer.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace velorin::conv {

// Empty means the job can go on. A video category needs a picture and Music needs sound; Music
// with sound but no picture converts, and so does a video category without sound.
std::string WhyNotConverted(Category category, bool hasVideo, bool hasAudio) {
    const bool music = category == Category::Music;
    if (!hasVideo && !music) return "has no picture: choose the Music category to convert it.";
    if (!hasAudio && music) return "has no sound: there is nothing to convert in the Music category.";
    return {};
}

std::string RenderFailureText(const char *number, const std::string &source) {
    return std::string("(") + number + ")Failed To Render file " + source +
           ". You need to install corresponding codec.";
}

std::string DamagedFileText(const std::string &source) { return source + " is damaged or incomplete."; }

// endsAt is cut to whole seconds and negatives to 0: 3725.9 gives "01:02:05".
std::string IncompleteSourceText(const std::string &source, double endsAt) {
    const long long total = std::max(0LL, static_cast<long long>(endsAt));
    char time[32];
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return source + " ends at " + time + ", before the end of the range (the file is incomplete); what is there was converted.";
}

// Pieces are sorted by the number in their name, so MPEG2_2.vob comes before MPEG2_10.vob, which a
// text sort would reverse. With `since`, pieces last written more than two seconds before it are
// left out, as are entries whose time cannot be read. A folder that cannot be listed gives an
// empty list.
std::vector<std::string> VobPieces(const std::string &folder,
                                   std::optional<std::chrono::system_clock::time_point> since) {
    std::vector<std::pair<long long, std::string>> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The name must be longer than 10 characters, so a bare "MPEG2_.vob" with no number is
        // skipped.
        if (name.size() <= 10 || name.rfind("MPEG2_", 0) != 0 || name.substr(name.size() - 4) != ".vob") continue;
        if (!entry.is_regular_file(error)) continue;
        if (since) {
            const auto written = entry.last_write_time(error);
            if (error || std::chrono::file_clock::to_sys(written) < *since - std::chrono::seconds(2)) continue;
        }
        found.emplace_back(std::atoll(name.substr(6, name.size() - 10).c_str()), entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &piece : found) paths.push_back(std::move(piece.second));
    return paths;
}

// Changes the caller's string: it gains a trailing '/', as AssembleSettings needs. A box of blanks
// becomes e.g. "  /", which trims to "/" and is refused. A missing folder is created with its
// parents; the result is whether the folder can be written.
bool PrepareOutputFolder(std::string &folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    const auto first = folder.find_first_not_of(" \t");
    const auto last = folder.find_last_not_of(" \t");
    // An empty box would mean the file-system root: never a place to write.
    if (first == std::string::npos || folder.substr(first, last - first + 1) == "/") return false;
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) return false;
    return platform::IsFolderWritable(folder);
}

// The thumbnail claim comes first, so nothing is written when its name is held. The bitmap is
// removed in every case, and the thumbnail is removed on failure, which gives its claim back.
// Exceptions from writeBitmap or BmpToJpeg count as failure.
bool MakePspThumbnail(const std::string &output,
                      const std::function<bool(const std::string &bitmapPath)> &writeBitmap,
                      std::string &logLine) {
    const std::string thm = ThumbnailPathOf(output);
    // The thumbnail is created, never replaced: a file of that name that
    // is not this run's stays as it is.
    std::string why;
    const ClaimResult thmClaim = ClaimFile(thm, &why);
    if (thmClaim != ClaimResult::Claimed) {
        logLine = "Failed to generate psp preview file " + thm + ": " +
                  (thmClaim == ClaimResult::Taken ? std::string("a file of that name exists already")
                                                  : why) +
                  ".";
        return false;
    }
    // The bitmap goes beside the output under its name, or under a name of
    // its own when a file holds that one.
    std::string bmp = ReplaceLastFour(output, ".bmp");
    if (ClaimFile(bmp) != ClaimResult::Claimed) {
        std::string pattern = ReplaceLastFour(output, ".XXXXXX.bmp");
        // The suffix length 4 keeps ".bmp" after the six random characters; if this also fails,
        // bmp stays empty and the step fails.
        const int fd = ::mkstemps(pattern.data(), 4);
        bmp = fd >= 0 ? pattern : std::string();
        if (fd >= 0) ::close(fd);
    }
    bool ok = false;
    try {
        ok = !bmp.empty() && writeBitmap(bmp) && BmpToJpeg(bmp, thm);
    } catch (...) {
        ok = false;
    }
    if (!bmp.empty()) platform::DeleteFileAt(bmp);
    if (!ok) platform::DeleteFileAt(thm);
    logLine = ok ? "Generate psp preview file " + thm + " successful."
                 : "Failed to generate psp preview file " + thm + ".";
    return ok;
}

}  // namespace velorin::conv
