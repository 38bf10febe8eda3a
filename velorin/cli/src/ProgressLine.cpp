/*
 * Builds one line of the progress display. ElideMiddle shortens a name around a middle "...", and
 * FitProgressLine assembles the "[i/n] " head, the name and the figures. Figures are dropped in a
 * fixed order until the head, a name of at least ten characters (or its whole length if shorter)
 * and the figures fit the width. The name then gets whatever room is left.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace velorin::cli {

std::string ElideMiddle(const std::string &text, std::size_t width) {
    if (text.size() <= width) return text;
    if (width <= 3) return text.substr(0, width);
    const std::size_t keep = width - 3;
    // The end (number and extension) tells files of one series apart.
    const std::size_t back = (keep + 1) / 2, front = keep - back;
    return text.substr(0, front) + "..." + text.substr(text.size() - back);
}

std::string FitProgressLine(const ProgressFigures &f, int columns, std::string (*timeText)(double)) {
    // A terminal of zero or fewer columns still gets a width of 1, never an unsigned wrap.
    const std::size_t width = std::size_t(std::max(columns - 1, 1));
    const std::string head = "[" + std::to_string(f.index) + "/" + std::to_string(f.count) + "] ";
    std::string percent, speed, fileLeft, batchLeft;
    if (f.percent < 0) {
        percent = "  starting";
    } else {
        char text[8];
        // The clamp keeps the number to three digits, so "999%" and its terminator fit the 8-byte
        // buffer.
        std::snprintf(text, sizeof text, "%3d%%", std::clamp(f.percent, 0, 999));
        percent = std::string("  ") + text;
        if (!f.speed.empty()) speed = "  " + f.speed;
        if (f.fileLeft >= 0) fileLeft = "  " + timeText(f.fileLeft) + " left";
        // The batch still holds this file's rest, whatever the batch's
        // average speed says.
        if (f.batchLeft >= 0) batchLeft = "  (batch " + timeText(std::max(f.batchLeft, f.fileLeft)) + " left)";
    }
    // A name is still recognisable at this length.
    const std::size_t minName = std::min<std::size_t>(f.name.size(), 10);
    auto tailOf = [&] { return percent + speed + fileLeft + batchLeft; };
    auto fits = [&] { return head.size() + minName + tailOf().size() <= width; };
    if (!fits()) speed.clear();
    if (!fits()) batchLeft.clear();
    if (!fits()) fileLeft.clear();
    const std::string tail = tailOf();
    // Room is 0 when head and figures already fill the width; ElideMiddle then yields an empty
    // name and the resize below cuts whatever still overflows.
    const std::size_t room = width > head.size() + tail.size() ? width - head.size() - tail.size() : 0;
    std::string line = head + ElideMiddle(f.name, room) + tail;
    if (line.size() > width) line.resize(width);
    return line;
}

}  // namespace velorin::cli
