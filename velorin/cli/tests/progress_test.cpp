// The progress line fitted to terminal widths: the figures outlast the name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ProgressLine.h"

using velorin::cli::ElideMiddle;
using velorin::cli::FitProgressLine;
using velorin::cli::ProgressFigures;

namespace {

// Rounds to the nearest whole second before splitting it into hours, minutes and seconds; 62 gives
// "00:01:02" and 3600 gives "01:00:00".
std::string Hms(double seconds) {
    const int s = int(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return text;
}

bool Has(const std::string &line, const std::string &part) { return line.find(part) != std::string::npos; }

}  // namespace

// Checks a short name and a long name at four widths, with one figure set for each part of the
// line.
TEST(ProgressLine, FiguresStayAndTheNameGivesWayFirst) {
    const std::string names[] = {"phone.mp4", "holiday_2024_beach_with_the_whole_family_part_07.mp4"};
    for (const std::string &name : names) {
        for (int columns : {40, 60, 80, 120}) {
            SCOPED_TRACE(name + " at " + std::to_string(columns) + " columns");
            ProgressFigures f;
            f.index = 1;
            f.count = 2;
            f.name = name;
            f.percent = 42;
            f.speed = "1.5x real time";
            f.fileLeft = 39;
            f.batchLeft = 62;
            const std::string line = FitProgressLine(f, columns, Hms);
            // The line stays at least one character short of the width, so 40 columns allow at
            // most 39 characters.
            EXPECT_LE(int(line.size()), columns - 1) << line;
            // rfind from position 0 can only match at the start, so this checks that the line
            // begins with the "[index/count] " prefix.
            EXPECT_EQ(line.rfind("[1/2] ", 0), 0u) << line;
            // Percent and the file's time left on every width.
            EXPECT_TRUE(Has(line, " 42%")) << line;
            EXPECT_TRUE(Has(line, "00:00:39 left")) << line;
            // The batch's figure from 80 columns on; the speed only where
            // all fits beside a recognisable name.
            if (columns >= 80) {
                // batchLeft of 62 seconds shows as "00:01:02".
                EXPECT_TRUE(Has(line, "(batch 00:01:02 left)")) << line;
            }
            if (columns >= 120) {
                EXPECT_TRUE(Has(line, "1.5x real time")) << line;
            }
            // The name whole, or its start and extension around "...".
            if (Has(line, name)) continue;
            EXPECT_TRUE(Has(line, "...")) << line;
            // A shortened name keeps its first three characters right after the prefix. Its ".mp4"
            // stays three spaces before the percentage.
            EXPECT_TRUE(Has(line, "[1/2] " + name.substr(0, 3))) << line;
            EXPECT_TRUE(Has(line, ".mp4   42%")) << line;
            EXPECT_FALSE(Has(line, name)) << line;
        }
    }
}

TEST(ProgressLine, NoFigureDropsWhileTheNameCanStillShrink) {
    ProgressFigures f;
    f.name = "holiday_2024_beach_with_the_whole_family_part_07.mp4";
    f.percent = 5;
    f.speed = "0.8x real time";
    f.fileLeft = 3600;
    f.batchLeft = 7200;
    // 80 columns: the name is shortened, every figure kept.
    const std::string line = FitProgressLine(f, 80, Hms);
    EXPECT_TRUE(Has(line, "0.8x real time") && Has(line, "01:00:00 left") && Has(line, "(batch 02:00:00 left)"))
        << line;
    EXPECT_TRUE(Has(line, "...")) << line;
}

// A batch estimate of 2 seconds is below the file's own 39, and the line shows 39 for both.
TEST(ProgressLine, BatchTimeLeftIsNeverShorterThanTheFilesOwn) {
    ProgressFigures f;
    f.count = 2;
    f.name = "phone.mp4";
    f.percent = 10;
    f.fileLeft = 39;
    f.batchLeft = 2;
    const std::string line = FitProgressLine(f, 120, Hms);
    EXPECT_TRUE(Has(line, "00:00:39 left  (batch 00:00:39 left)")) << line;
}

TEST(ProgressLine, NotStartedAndTinyWidths) {
    ProgressFigures f;
    f.name = "clip.avi";
    // With only the name set, the line shows the "[1/1]" prefix, the name and "starting".
    EXPECT_EQ(FitProgressLine(f, 80, Hms), "[1/1] clip.avi  starting");
    // The limit is columns - 1 but never below 1, so a single column still allows one character.
    for (int columns : {1, 5, 21}) EXPECT_LE(int(FitProgressLine(f, columns, Hms).size()), std::max(columns - 1, 1));
    // Ten characters keep "abc", the three dots and ".mp4" (3 + 3 + 4). A nine-character name
    // already fits and is returned unchanged.
    EXPECT_EQ(ElideMiddle("abcdefghij.mp4", 10), "abc....mp4");
    EXPECT_EQ(ElideMiddle("short.mp4", 10), "short.mp4");
}
