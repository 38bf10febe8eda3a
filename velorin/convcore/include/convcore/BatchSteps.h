// Steps of a conversion batch that the conversion window and velorin-cli
// share: which files a category passes over and why, the texts the log
// gives for a file that cannot be rendered, the output folder check, and
// the PSP thumbnail beside an output. No windows here.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convcore/EncoderSettings.h"

namespace velorin::conv {

// Empty when `category` can convert a file with these streams, else the
// end of the log line (after the source path) that says why it is passed
// over: a song has nothing for a video category, a silent clip nothing for
// Music.
std::string WhyNotConverted(Category category, bool hasVideo, bool hasAudio);

// "(<number>)Failed To Render file <source>. You need to install
// corresponding codec." with number "1", "2", "2.5" or "3".
std::string RenderFailureText(const char *number, const std::string &source);
// A source whose container cannot be read: "FILE is damaged or incomplete."
std::string DamagedFileText(const std::string &source);
// A source whose streams end before the range does (a file cut short that
// still opens): "FILE ends at HH:MM:SS, before the end of the range (the
// file is incomplete); what is there was converted."
std::string IncompleteSourceText(const std::string &source, double endsAt);

// Makes `folder` usable as an output folder: a trailing '/' is added (the
// text is changed in place), missing folders are created with their parents.
// False for an empty text (the file-system root is never a place to write),
// a folder that cannot be created, or one that cannot be written into.
bool PrepareOutputFolder(std::string &folder);

// The numbered pieces ("MPEG2_<n>.vob") a DVD output folder holds, in the
// order of their numbers; with `since`, only pieces written from two seconds
// before it on (an earlier run's pieces in the same folder are not this
// file's).
std::vector<std::string> VobPieces(const std::string &folder,
                                   std::optional<std::chrono::system_clock::time_point> since = std::nullopt);

// The thumbnail beside a PSP output: `writeBitmap` writes a bitmap of the
// picture to the path it is given (<output stem>.bmp, or a name of its own
// when a file holds that one); that bitmap becomes <output stem>.THM (a
// baseline JPEG) and is deleted. The thumbnail is created exclusively: an
// existing file of its name is left alone and the thumbnail is not made.
// `logLine` receives the log text either way.
bool MakePspThumbnail(const std::string &output,
                      const std::function<bool(const std::string &bitmapPath)> &writeBitmap,
                      std::string &logLine);

}  // namespace velorin::conv
