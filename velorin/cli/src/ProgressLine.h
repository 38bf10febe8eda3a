#pragma once
// One file's line of the progress display, fitted to the terminal's width.
#include <string>

namespace velorin::cli {

struct ProgressFigures {
    int index = 1, count = 1;   // this file's place in the batch
    std::string name;           // the source's file name
    int percent = -1;           // below 0: the file has not started converting
    std::string speed;          // e.g. "1.5x real time"; empty when not known yet
    double fileLeft = -1;       // seconds; below 0 when not known
    double batchLeft = -1;      // seconds; below 0 when not known
};

// The line, at most `columns` - 1 characters (the last column would wrap on
// some terminals). The figures are what a narrow terminal is opened for, so
// the name gives way first (shortened in the middle, keeping its start and
// its extension), then the speed, then the batch's time left; the percentage
// stays. The batch's time left is never shown shorter than the file's own.
std::string FitProgressLine(const ProgressFigures &figures, int columns, std::string (*timeText)(double));

// "abcdef...uvwxyz.mp4" in at most `width` characters.
std::string ElideMiddle(const std::string &text, std::size_t width);

}  // namespace velorin::cli
