// The job list, the time texts and the default names.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/VideoFileList.h"

using namespace velorin;

namespace {

// FakeView records what the list draws. Each AppendRow keeps its three texts as one row, and
// ClearRows empties the rows and resets the selection to -1. SelectRow stores the row index, so a
// test can check which row a move selected.
struct FakeView : JobListView {
    std::vector<std::vector<std::string>> rows;
    int selected = -1;
    int throwAfter = -1;  // throw on this row number
    void ClearRows() override {
        rows.clear();
        selected = -1;
    }
    void AppendRow(const std::string &a, const std::string &b, const std::string &c) override {
        // When throwAfter is set, the row with that index throws before it is stored. With
        // throwAfter 1, a refresh therefore leaves exactly one row, which the binding test uses to
        // show that a failing view leaves the list itself untouched.
        if (throwAfter >= 0 && int(rows.size()) == throwAfter) throw std::runtime_error("view broke");
        rows.push_back({a, b, c});
    }
    void SelectRow(int row) override { selected = row; }
};

// Builds a 160x120 thumbnail at 4 bytes per pixel, so the stride is 160 * 4 = 640. Every byte is
// the same tag, so a test can tell which job a thumbnail came from by its first pixel.
JobThumbnail Picture(std::uint8_t tag) {
    JobThumbnail t;
    t.width = 160;
    t.height = 120;
    t.stride = 640;
    t.pixels.assign(160 * 120 * 4, tag);
    return t;
}

// Three jobs A, B, C, every field distinct, each with its own thumbnail.
void AddThree(TVideoFileList &list) {
    const char *names[] = {"/v/A.avi", "/v/B.avi", "/v/C.avi"};
    for (int i = 0; i < 3; ++i) {
        // AddJob returns the new slot (0, 1 and 2 here) and fills only the source file, so every
        // other field is set through Jobs afterwards.
        int idx = list.AddJob(names[i]);
        FileInfo &j = list.Jobs[idx];
        j.InfoText = "info" + std::to_string(i);
        j.RangeText = "range" + std::to_string(i);
        j.Duration = 10 + i;
        j.StartTime = 1 + i;
        j.EndTime = 5 + i;
        j.VideoWidth = 320 + i;
        j.VideoHeight = 240 + i;
        j.Title = "title" + std::to_string(i);
        j.OutputName = "out" + std::to_string(i);
        j.Thumbnail = Picture(std::uint8_t(i + 1));
    }
}

// Compares every field with the values AddThree gave job number original, so a move or delete that
// copies only part of a record fails here. The thumbnail's first byte must be original + 1,
// matching Picture(i + 1).
void ExpectJob(const FileInfo &j, int original) {
    const char *names[] = {"/v/A.avi", "/v/B.avi", "/v/C.avi"};
    EXPECT_EQ(j.SourceFile, names[original]);
    EXPECT_EQ(j.InfoText, "info" + std::to_string(original));
    EXPECT_EQ(j.RangeText, "range" + std::to_string(original));
    EXPECT_EQ(j.Duration, 10 + original);
    EXPECT_EQ(j.StartTime, 1 + original);
    EXPECT_EQ(j.EndTime, 5 + original);
    EXPECT_EQ(j.VideoWidth, 320 + original);
    EXPECT_EQ(j.VideoHeight, 240 + original);
    EXPECT_EQ(j.Title, "title" + std::to_string(original));
    EXPECT_EQ(j.OutputName, "out" + std::to_string(original));
    ASSERT_TRUE(j.Thumbnail.has_value());
    EXPECT_EQ(j.Thumbnail->pixels.front(), original + 1);
}

// A slot past the end must be back to defaults in every field, with no thumbnail. This is how the
// tests see that delete and clear reset the vacated slot instead of leaving a stale copy there.
void ExpectEmpty(const FileInfo &j) {
    EXPECT_TRUE(j.SourceFile.empty() && j.InfoText.empty() && j.RangeText.empty() && j.Title.empty() &&
                j.OutputName.empty());
    EXPECT_EQ(j.Duration, 0);
    EXPECT_EQ(j.StartTime, 0);
    EXPECT_EQ(j.EndTime, 0);
    EXPECT_EQ(j.VideoWidth, 0);
    EXPECT_EQ(j.VideoHeight, 0);
    EXPECT_FALSE(j.Thumbnail.has_value());
}

}  // namespace

TEST(JobList, NewListAndViewBinding) {
    auto list = std::make_unique<TVideoFileList>();
    // An empty list has LastIndex -1, and RefreshView returns false while no view is bound.
    EXPECT_EQ(list->LastIndex, -1);
    EXPECT_EQ(list->View(), nullptr);
    EXPECT_FALSE(list->RefreshView());
    EXPECT_EQ(list->AddJob("/v/A.avi"), 0);  // works without a view

    FakeView view;
    list->BindView(&view);
    EXPECT_TRUE(view.rows.empty());  // binding redraws nothing
    list->Jobs[0].InfoText = "i";
    list->Jobs[0].RangeText = "r";
    EXPECT_TRUE(list->RefreshView());
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0], (std::vector<std::string>{"/v/A.avi", "i", "r"}));
    // Once a view is bound, AddJob redraws it, so the row count grows without an explicit
    // RefreshView.
    EXPECT_EQ(list->AddJob("/v/B.avi"), 1);
    EXPECT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(list->Jobs[1].Title, "");  // the caller fills the rest

    // A view that fails part way stays partly filled; the list is intact.
    view.throwAfter = 1;
    // RefreshView still returns true though the view threw on row 1, leaving one row drawn.
    // LastIndex staying at 1 shows that both jobs are still in the list.
    EXPECT_TRUE(list->RefreshView());
    EXPECT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(list->LastIndex, 1);
}

TEST(JobList, DeleteClosesTheGapAndKeepsOtherJobs) {
    auto list = std::make_unique<TVideoFileList>();
    FakeView view;
    list->BindView(&view);
    AddThree(*list);
    // Deleting job 1 of A, B, C moves C into slot 1, clears slot 2 and redraws two rows. Deleting
    // slot 0 afterwards leaves C alone in slot 0.
    ASSERT_TRUE(list->DeleteJob(1));
    EXPECT_EQ(list->LastIndex, 1);
    ExpectJob(list->Jobs[0], 0);
    ExpectJob(list->Jobs[1], 2);
    ExpectEmpty(list->Jobs[2]);
    EXPECT_EQ(view.rows.size(), 2u);
    ASSERT_TRUE(list->DeleteJob(0));
    ExpectJob(list->Jobs[0], 2);
    ExpectEmpty(list->Jobs[1]);
    EXPECT_EQ(list->LastIndex, 0);
    // Each of these is refused with LastIndex unchanged: -1 is negative, 1 is past LastIndex 0,
    // and 499, 500 and 100000 lie past the last used slot or the 500-slot capacity.
    for (int bad : {-1, 1, 499, 500, 100000}) EXPECT_FALSE(list->DeleteJob(bad)) << bad;
    EXPECT_EQ(list->LastIndex, 0);
    ASSERT_TRUE(list->DeleteJob(0));
    EXPECT_EQ(list->LastIndex, -1);
    EXPECT_FALSE(list->DeleteJob(0));
}

TEST(JobList, MoveUpAndDownSwapWholeRecordsAndSelect) {
    auto list = std::make_unique<TVideoFileList>();
    FakeView view;
    list->BindView(&view);
    AddThree(*list);
    // MoveJobUp(1) swaps records 0 and 1 whole, thumbnail included, then redraws and selects row
    // 0, where the moved job now is.
    ASSERT_TRUE(list->MoveJobUp(1));
    ExpectJob(list->Jobs[0], 1);
    ExpectJob(list->Jobs[1], 0);
    ExpectJob(list->Jobs[2], 2);
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.rows[0][0], "/v/B.avi");

    // The selection is set to 7 so the refused moves below can be seen to leave it alone.
    view.selected = 7;
    EXPECT_FALSE(list->MoveJobUp(0));
    EXPECT_FALSE(list->MoveJobUp(-3));
    EXPECT_FALSE(list->MoveJobUp(3));  // past the end: no neighbour exists
    // Row 2 is the last job, so it has no neighbour below and cannot move down.
    EXPECT_FALSE(list->MoveJobDown(2));
    EXPECT_FALSE(list->MoveJobDown(-1));
    EXPECT_FALSE(list->MoveJobDown(3));
    EXPECT_EQ(view.selected, 7);
    ExpectJob(list->Jobs[0], 1);
    ExpectJob(list->Jobs[2], 2);

    // From B, A, C, moving row 1 down gives B, C, A and selects row 2. GetStartTime and GetEndTime
    // then read A's 1 and 5 from slot 2, and they return 0 for an index out of range.
    ASSERT_TRUE(list->MoveJobDown(1));
    ExpectJob(list->Jobs[1], 2);
    ExpectJob(list->Jobs[2], 0);
    EXPECT_EQ(view.selected, 2);
    EXPECT_EQ(list->GetStartTime(2), 1);
    EXPECT_EQ(list->GetEndTime(2), 5);
    EXPECT_EQ(list->GetStartTime(-1), 0);
    EXPECT_EQ(list->GetEndTime(500), 0);
}

TEST(JobList, FullListRefusesThe501stAndClears) {
    auto list = std::make_unique<TVideoFileList>();
    FakeView view;
    list->BindView(&view);
    // Fills every slot of kCapacity (500, as the later checks of LastIndex 499 show). Each slot
    // gets a thumbnail, so the clear below has something to release.
    for (int i = 0; i < TVideoFileList::kCapacity; ++i) {
        ASSERT_EQ(list->AddJob("/v/" + std::to_string(i) + ".avi"), i);
        list->Jobs[i].Thumbnail = Picture(1);
    }
    // A full list refuses another job with -1 and leaves slot 499 as it was.
    EXPECT_EQ(list->AddJob("/v/extra.avi"), -1);
    EXPECT_EQ(list->LastIndex, 499);
    EXPECT_EQ(list->Jobs[499].SourceFile, "/v/499.avi");
    EXPECT_EQ(view.rows.size(), 500u);
    // Deleting the last slot of a full list.
    ASSERT_TRUE(list->DeleteJob(499));
    ExpectEmpty(list->Jobs[499]);
    // Deleting the last slot frees exactly one place, so the next AddJob lands at 499 again.
    EXPECT_EQ(list->AddJob("/v/again.avi"), 499);
    // ClearJobs resets LastIndex, every slot and the view's rows in one call.
    list->ClearJobs();
    EXPECT_EQ(list->LastIndex, -1);
    for (const FileInfo &j : list->Jobs) ExpectEmpty(j);
    EXPECT_TRUE(view.rows.empty());
}

TEST(JobTexts, FormatTimeText) {
    struct Case {
        std::int32_t seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},       {9, "00:00:09"},          {10, "00:00:10"},       {59, "00:00:59"},
        {60, "00:01:00"},      {3599, "00:59:59"},       {3600, "01:00:00"},     {3725, "01:02:05"},
        {36000, "10:00:00"},   {360000, "100:00:00"},    {-5, "00:00:00"},
        {2147483647, "596523:14:07"},
    };
    // Hours, minutes and seconds are padded to two digits, but the hours may grow past 99, and
    // negative input reads as zero. For example, 3725 = 1*3600 + 2*60 + 5 gives 01:02:05, and
    // 2147483647 gives 596523 hours, 14 minutes and 7 seconds.
    for (const Case &c : cases) EXPECT_EQ(FormatTimeText(c.seconds), c.text) << c.seconds;
}

TEST(JobTexts, RoundSecondsHalvesToEven) {
    struct Case {
        double in;
        std::int32_t out;
    } cases[] = {
        {0.0, 0},  {0.4, 0},   {0.5, 0},   {1.5, 2},    {2.5, 2},     {3.5, 4},   {2.5000001, 3},
        {95.4, 95}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},  {1e12, 2147483647},  {-1e12, -2147483647 - 1},
        {std::nan(""), 0},
    };
    for (const Case &c : cases) {
        // Both functions must agree on every case. Halves go to the even neighbour, so 0.5 gives 0
        // and both 1.5 and 2.5 give 2, while anything just above a half rounds up. Values beyond
        // the 32-bit range clamp to its ends, and NaN gives 0.
        EXPECT_EQ(RoundSeconds(c.in), c.out) << c.in;
        EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
    }
    // (238 - 213) / 2.0 is 12.5, which rounds to the even 12, not 13.
    EXPECT_EQ(RoundHalfEven((238 - 213) / 2.0), 12);
}

TEST(JobTexts, InfoRangeAndDefaultNames) {
    // 95.4 seconds rounds to 95, which is shown as 00:01:35.
    EXPECT_EQ(MakeInfoText(640, 480, 95.4), "Video Size:640x480 Video Length:00:01:35");
    // A job tells the size it is seen at; the stored size stays for outputs.
    FileInfo pal;
    pal.VideoWidth = 720, pal.VideoHeight = 576, pal.Duration = 4;
    EXPECT_EQ(MakeInfoText(pal), "Video Size:720x576 Video Length:00:00:04");
    // Once a display size is set, it replaces the stored 720x576 in the text, while VideoWidth and
    // VideoHeight keep their values.
    pal.DisplayWidth = 1024, pal.DisplayHeight = 576;
    EXPECT_EQ(MakeInfoText(pal), "Video Size:1024x576 Video Length:00:00:04");
    // The begin time 2.5 rounds to the even 2, and the end time 3725.5 rounds to the even 3726,
    // which is 01:02:06.
    EXPECT_EQ(MakeRangeText(2.5, 3725.5), "Begin: 00:00:02 End: 01:02:06");
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"/home/u/Holiday.avi", "Holiday"},
        {"/home/u/a.avi.AVI", "a"},
        {"/home/u/noextension", "noextension"},
        {"/home/u/Movie.Part.mp4", "Movie.Part"},
        {"/home/u/x.avi.mkv", "x.avi"},
        {"C:\\clips\\Clip.WMV", "Clip"},
        {"/home/u/.avi", ".avi"},  // nothing would be left: keep the name
        {"/home/u/dir.d/file", "file"},
        // Names from an old disk's code page become text (a title tag and a
        // new file's name); UTF-8 names stay as they are.
        {"/old/caf\xE9.mp4", "caf\xC3\xA9"},
        {"/old/\x80 \x93Live\x94.AVI", "\xE2\x82\xAC \xE2\x80\x9CLive\xE2\x80\x9D"},
        {"/new/caf\xC3\xA9.mp4", "caf\xC3\xA9"},
        {"/\xC3\xA9t\xE9.mp4", "\xC3\x83\xC2\xA9t\xC3\xA9"},
    };
    // DefaultJobName drops the directory part, whether it is split by slash or backslash, and a
    // dot inside a directory name does not count. It then drops only the last extension, whatever
    // its case. A name that would end up empty, as ".avi" would, is kept whole.
    for (const Case &c : cases) EXPECT_EQ(DefaultJobName(c.path), c.name) << c.path;
}
