/*
 * Holds the conversion jobs in the fixed array Jobs, with LastIndex marking the last used slot (-1
 * when the list is empty). Every add, delete, clear and move redraws the bound view in full from
 * Jobs and clears slots it gives up, so unused slots hold a fresh FileInfo. The free functions
 * turn seconds, sizes and paths into the "Begin/End" text, the info text and the default job name
 * the list shows.
 */
#include "core/VideoFileList.h"

#include <cmath>
#include <climits>
#include <cstdio>

#include "platform/paths.h"

namespace velorin {

bool TVideoFileList::RefreshView() {
    // Returns false only when no view is bound. A view failure is swallowed and still returns
    // true.
    if (!view_) return false;
    try {
        view_->ClearRows();
        for (int i = 0; i <= LastIndex; ++i)
            view_->AppendRow(Jobs[i].SourceFile, Jobs[i].InfoText, Jobs[i].RangeText);
    } catch (...) {
        // A failing view stays partly filled; the list itself is unchanged.
    }
    return true;
}

std::int32_t TVideoFileList::AddJob(const std::string &sourcePath) {
    // Returns -1 when all kCapacity slots are in use; otherwise it returns the index of the new
    // job.
    if (LastIndex + 1 >= kCapacity) return -1;
    ++LastIndex;
    Jobs[LastIndex] = FileInfo{};
    Jobs[LastIndex].SourceFile = sourcePath;
    RefreshView();
    return LastIndex;
}

bool TVideoFileList::DeleteJob(std::int32_t index) {
    if (index < 0 || index > LastIndex) return false;
    // Later jobs shift down by one, and the freed last slot is reset below so no old job data
    // stays behind.
    for (int i = index; i < LastIndex; ++i) Jobs[i] = std::move(Jobs[i + 1]);
    Jobs[LastIndex] = FileInfo{};
    --LastIndex;
    RefreshView();
    return true;
}

void TVideoFileList::ClearJobs() {
    for (auto &job : Jobs) job = FileInfo{};
    LastIndex = -1;
    RefreshView();
}

bool TVideoFileList::MoveJobUp(std::int32_t index) {
    // Index 0 cannot move up. The selection then follows the moved job to index - 1.
    if (index <= 0 || index > LastIndex) return false;
    std::swap(Jobs[index], Jobs[index - 1]);
    RefreshView();
    if (view_) {
        try {
            view_->SelectRow(index - 1);
        } catch (...) {
        }
    }
    return true;
}

bool TVideoFileList::MoveJobDown(std::int32_t index) {
    // The last job cannot move down.
    if (index < 0 || index >= LastIndex) return false;
    std::swap(Jobs[index], Jobs[index + 1]);
    RefreshView();
    if (view_) {
        try {
            view_->SelectRow(index + 1);
        } catch (...) {
        }
    }
    return true;
}

double TVideoFileList::GetStartTime(std::int32_t index) const {
    // Bounds are checked against the array, not LastIndex, so an unused slot answers with a reset
    // FileInfo's value. Out-of-range indexes give 0.0.
    return (index >= 0 && index < kCapacity) ? Jobs[index].StartTime : 0.0;
}

double TVideoFileList::GetEndTime(std::int32_t index) const {
    return (index >= 0 && index < kCapacity) ? Jobs[index].EndTime : 0.0;
}

namespace {
std::string TwoDigits(long long v) {
    std::string s = std::to_string(v);
    // Pads only 0 to 9. Hours of 100 or more give three digits: 360000 seconds reads "100:00:00".
    return v <= 9 ? "0" + s : s;
}
}  // namespace

std::string FormatTimeText(std::int32_t seconds) {
    // Negative seconds show as 00:00:00. For example, 3725 gives "01:02:05".
    long long s = seconds < 0 ? 0 : seconds;
    return TwoDigits(s / 3600) + ":" + TwoDigits((s % 3600) / 60) + ":" + TwoDigits((s % 3600) % 60);
}

std::int32_t RoundSeconds(double seconds) { return RoundHalfEven(seconds); }

// NaN gives 0 and out-of-range values clamp to INT_MAX or INT_MIN. 2.5 gives 2, 3.5 gives 4, and
// -2.5 gives -2, because fmod(-3, 2) is -1.
std::int32_t RoundHalfEven(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (seconds <= static_cast<double>(INT_MIN)) return INT_MIN;
    // Halves go to the even neighbour whatever the thread's rounding mode.
    double down = std::floor(seconds);
    double frac = seconds - down;
    double r = down;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(down, 2.0) != 0.0)) r = down + 1.0;
    return static_cast<std::int32_t>(r);
}

std::string MakeInfoText(std::int32_t width, std::int32_t height, double duration) {
    // For example, 1280, 720 and 65.5 give "Video Size:1280x720 Video Length:00:01:06".
    return "Video Size:" + std::to_string(width) + "x" + std::to_string(height) +
           " Video Length:" + FormatTimeText(RoundSeconds(duration));
}

std::string MakeInfoText(const FileInfo &job) {
    if (!job.HasVideo) return "Audio only Length:" + FormatTimeText(RoundSeconds(job.Duration));
    // The size a person sees: a 720x576 capture flagged 16:9 reads 1024x576.
    const bool shaped = job.DisplayWidth > 0 && job.DisplayHeight > 0;
    std::string text = MakeInfoText(shaped ? job.DisplayWidth : job.VideoWidth, shaped ? job.DisplayHeight : job.VideoHeight,
                                    job.Duration);
    if (!job.HasAudio) text += " No sound";
    return text;
}

std::string MakeRangeText(double startTime, double endTime) {
    return "Begin: " + FormatTimeText(RoundSeconds(startTime)) + " End: " +
           FormatTimeText(RoundSeconds(endTime));
}

// Removes every case-insensitive occurrence of the final extension, not just the last one:
// "Clip.AVI.avi" gives "Clip", and "movie.mp4" gives "movie". A name with no dot comes back
// unchanged.
std::string DefaultJobName(const std::string &sourcePath) {
    // The name becomes a title tag and the name of a new file: text, even
    // when the source's name is in an old code page.
    std::string name = platform::FileNameText(platform::FileNamePart(sourcePath));
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    std::string ext = name.substr(dot);
    auto lower = [](std::string s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    std::string lowExt = lower(ext);
    std::string lowName = lower(name);
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        std::size_t hit = lowName.find(lowExt, pos);
        if (hit == std::string::npos) {
            out += name.substr(pos);
            break;
        }
        out += name.substr(pos, hit - pos);
        // This advances past the match so the search never finds the same occurrence again.
        pos = hit + ext.size();
    }
    // ".avi" alone would leave no name at all; an empty output name makes
    // an unusable file name, so keep the whole name then.
    return out.empty() ? name : out;
}

}  // namespace velorin
