/*
 * Small batch steps that need no window. They give the reason a job is passed over for its
 * category, build the codec failure line, prepare the output folder and make a PSP thumbnail. Each
 * step returns its outcome as a value or string for the caller to log.
 */
#include "conversion/BatchSteps.h"

#include "conversion/PspTransfer.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace velorin::conv {

// Music needs sound and every other category needs a picture. An empty string means the job can be
// converted.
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

bool PrepareOutputFolder(std::string &folder) {
    // The slash goes on first, so an empty box becomes "/" and a box of blanks such as "  "
    // becomes "  /". Both trim to "/" and are refused.
    if (folder.empty() || folder.back() != '/') folder += '/';
    const auto first = folder.find_first_not_of(" \t");
    const auto last = folder.find_last_not_of(" \t");
    // An empty box would mean the file-system root: never a place to write.
    if (first == std::string::npos || folder.substr(first, last - first + 1) == "/") return false;
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) return false;
    return platform::IsFolderWritable(folder);
}

bool MakePspThumbnail(const std::string &output,
                      const std::function<bool(const std::string &bitmapPath)> &writeBitmap,
                      std::string &logLine) {
    const std::string bmp = ReplaceLastFour(output, ".bmp");
    const std::string thm = ReplaceLastFour(output, ".THM");
    bool ok = false;
    try {
        ok = writeBitmap(bmp) && BmpToJpeg(bmp, thm);
    } catch (...) {
        ok = false;
    }
    // The bitmap is only an intermediate and is deleted whether or not the JPEG was made. A writer
    // that throws counts as a failure.
    platform::DeleteFileAt(bmp);
    logLine = ok ? "Generate psp preview file " + thm + " successful."
                 : "Failed to generate psp preview file " + thm + ".";
    return ok;
}

}  // namespace velorin::conv
