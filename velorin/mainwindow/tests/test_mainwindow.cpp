// Main window tests: headless (offscreen), with the dialog double and, for
// the window logic, a scripted media graph; one suite adds real files made
// with the ffmpeg command through the graph library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "convcore/EncoderSettings.h"
#include "core/SysConfigure.h"
#include "doubles.h"
#include "mainwindow/MainWindow.h"
#include "platform/window.h"
#include "qtwin/qtwin.h"
#include "settings/OutputSettings.h"

using namespace velorin;
using testing_doubles::DialogDouble;
using testing_doubles::FakeFile;
using testing_doubles::FakeGraph;
using testing_doubles::Message;

// ---- pure helpers ----------------------------------------------------------------
struct FitCase {
    int W, H, a, b;
    VideoRect expected;
};

TEST(FitVideoRect, PlacesPicturesInThePreviewPanel) {
    const FitCase cases[] = {
        // Wider than 4:3 fills the width and is centred vertically.
        {238, 160, 640, 360, {1, 14, 235, 134}},
        {238, 160, 1920, 1080, {1, 14, 235, 134}},
        // Exactly 4:3 fills the height; (238 - 213) / 2 = 12.5 rounds to 12.
        {238, 160, 320, 240, {13, 1, 210, 160}},
        // Narrower than 4:3 fills the height.
        {238, 160, 720, 576, {20, 1, 197, 160}},
        {238, 160, 240, 320, {60, 1, 117, 160}},
        // Audio only: no picture size, the whole panel.
        {238, 160, 0, 0, {1, 1, 235, 160}},
    };
    for (const FitCase &c : cases) {
        EXPECT_EQ(FitVideoRect(c.W, c.H, c.a, c.b), c.expected) << c.a << "x" << c.b;
    }
}

TEST(TimeBox, ReadsFieldsAsTypedAndBlanksAsZero) {
    const std::pair<const char *, int> cases[] = {
        {"00:00:00", 0}, {"00:00:50", 50}, {"01:02:03", 3723}, {"00:99:99", 6039},
        {"__:_1:__", 60}, {"1_:__:_5", 36005}, {"", 0},
    };
    for (const auto &[text, seconds] : cases) EXPECT_EQ(TimeBoxSeconds(text), seconds) << text;
}

TEST(ResizeBitmapFile, StretchesToTheAskedSizeInPlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.bmp");
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    ASSERT_TRUE(image.save(path, "BMP"));
    ASSERT_TRUE(ResizeBitmapFile(path.toStdString(), path.toStdString(), 160, 120));
    QImage result(path);
    EXPECT_EQ(result.size(), QSize(160, 120));
    EXPECT_EQ(QColor(result.pixel(80, 60)), QColor(10, 200, 30));
    EXPECT_FALSE(ResizeBitmapFile(dir.filePath("missing.bmp").toStdString(), path.toStdString(), 160, 120));
    QFile garbage(dir.filePath("garbage.bmp"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("BM not really a bitmap");
    garbage.close();
    EXPECT_FALSE(ResizeBitmapFile(garbage.fileName().toStdString(), path.toStdString(), 160, 120));
}

TEST(FitBitmapFile, KeepsTheProportionsWithBars) {
    QTemporaryDir dir;
    const QString wide = dir.filePath("wide.bmp"), tall = dir.filePath("tall.bmp");
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    ASSERT_TRUE(image.save(wide, "BMP"));
    ASSERT_TRUE(FitBitmapFile(wide.toStdString(), wide.toStdString(), 160, 120));
    QImage result(wide);
    ASSERT_EQ(result.size(), QSize(160, 120));
    EXPECT_EQ(QColor(result.pixel(80, 60)), QColor(10, 200, 30));
    EXPECT_EQ(QColor(result.pixel(0, 16)), QColor(10, 200, 30));
    EXPECT_EQ(QColor(result.pixel(80, 13)), QColor(Qt::black));  // 160x90: rows 15..104
    EXPECT_EQ(QColor(result.pixel(80, 106)), QColor(Qt::black));
    QImage portrait(90, 160, QImage::Format_RGB32);
    portrait.fill(QColor(10, 200, 30));
    ASSERT_TRUE(portrait.save(tall, "BMP"));
    ASSERT_TRUE(FitBitmapFile(tall.toStdString(), tall.toStdString(), 160, 120));
    result = QImage(tall);
    EXPECT_EQ(QColor(result.pixel(80, 60)), QColor(10, 200, 30));
    EXPECT_EQ(QColor(result.pixel(40, 60)), QColor(Qt::black));  // 68 wide: columns 46..113
    EXPECT_FALSE(FitBitmapFile(dir.filePath("missing.bmp").toStdString(), tall.toStdString(), 160, 120));
}

// ---- the window with a scripted graph ---------------------------------------------------
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        InstallDialogService(&dialogs);
        for (const char *name : {"/clips/a.avi", "/clips/b.avi", "/clips/c.avi", "/clips/d.mpg"})
            graph.files[name] = FakeFile{};
    }
    void TearDown() override {
        window.reset();
        InstallDialogService(nullptr);
    }
    void Open() {
        TfrmMain::Options options;
        options.graph = &graph;
        options.showSplash = false;
        options.programFolder = dir.path().toStdString();
        options.registerFilterModules = false;
        window = std::make_unique<TfrmMain>(options);
        window->show();
    }
    void Add(std::vector<std::string> paths) {
        dialogs.openResult = std::move(paths);
        window->btnAddClick();
    }
    // Three 100-second jobs a, b, c; c is current and selected.
    void OpenWithThreeJobs() {
        Open();
        Add({"/clips/a.avi", "/clips/b.avi", "/clips/c.avi"});
        ASSERT_EQ(VideoFileList->Count(), 3);
    }
    FileInfo &Job(int i) { return VideoFileList->Jobs[i]; }

    QTemporaryDir dir;
    DialogDouble dialogs;
    FakeGraph graph;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(MainWindowTest, EveryControlCarriesItsComponentName) {
    Open();
    for (const char *name : {"VT", "VTPM", "btnAdd", "btnDel", "btnClear", "btnUp", "btnDown", "Panel1", "Panel2",
                             "Image3", "ssPanel", "sPanel", "sImgBtn1", "sImgBtn2", "sPanelChild",
                             "suiImageButton6", "btnPlay", "btnStopPlay", "btnPSPPreview", "lblCurrent", "medtStart",
                             "medtEnd", "Label16", "timPlay", "Label10", "txtVideoTitle", "btnStart",
                             "suiImageButton1", "suiImageButton2", "suiImageButton3", "suiImageButton5",
                             "suiImageButton7", "BtnPSP", "BtnMOV", "cbbResolution", "edtVideoBit"}) {
        EXPECT_NE(window->findChild<QObject *>(name), nullptr) << name;
    }
    EXPECT_EQ(window->size(), QSize(840, 600));
    EXPECT_EQ(window->windowTitle(), "Velorin");
    EXPECT_EQ(window->Panel1->size(), QSize(238, 160));
    EXPECT_EQ(window->ssPanel->size(), QSize(252, 40));
    EXPECT_EQ(window->sPanel->geometry(), QRect(4, 16, 243, 11));
    ASSERT_NE(window->VT->findChild<THackVirtualTreeview *>(), nullptr);
    EXPECT_EQ(window->VT->header(), window->VT->findChild<THackVirtualTreeview *>());
    EXPECT_TRUE(window->VT->header()->isVisible());
    EXPECT_EQ(window->VT->header()->height(), 18);
    EXPECT_EQ(window->VT->header()->sectionSize(0), 150);
    // The range column is at least 188 wide, more if its text needs it, and
    // the three share the same 516.
    EXPECT_GE(window->VT->header()->sectionSize(2), 188);
    EXPECT_EQ(window->VT->header()->sectionSize(1) + window->VT->header()->sectionSize(2), 178 + 188);
    EXPECT_EQ(window->timPlay->interval(), 1000);
    EXPECT_FALSE(window->timPlay->isActive());
    EXPECT_TRUE(window->Panel2->isVisible());
    EXPECT_FALSE(window->Panel1->isVisible());
    EXPECT_EQ(window->OpenFilter(), kDefaultOpenFilter);
    // The popup menu: five commands, separators after "Add" and after "Clear".
    QStringList items;
    for (QAction *action : window->VTPM->actions()) items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"Add", "-", "Remove", "Clear", "-", "Move Up", "Move Down", "-", "Sound track", "Subtitles"}));
}

TEST_F(MainWindowTest, OpenFileFilterFileReplacesTheBuiltInFilter) {
    QFile filter(QDir(dir.path()).filePath("OpenFileFilter.dat"));
    ASSERT_TRUE(filter.open(QIODevice::WriteOnly));
    filter.write("AVI(*.avi)\r\n*.avi\r\n");
    filter.close();
    Open();
    Add({});
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.openRequests[0].filter, "AVI(*.avi)|*.avi|");
    EXPECT_TRUE(dialogs.openRequests[0].multiSelect);
}

TEST_F(MainWindowTest, AddProbesEachFileAndRefusesTheOnesThatFail) {
    graph.files["/clips/broken.avi"].renders = false;
    graph.files["/clips/cut.mp4"].renders = false;
    graph.files["/clips/cut.mp4"].damaged = true;
    graph.files["/clips/silent.avi"].routes = false;
    Open();
    window->Settings->cbbResolution->setCurrentIndex(0);  // "Original Size"
    std::vector<int> bar;
    QObject::connect(window.get(), &TfrmMain::loadingWindowShown, [&](TfrmLoadingMedia *loading) {
        EXPECT_EQ(loading->LoadBar->maximum(), 1000);
        QObject::connect(loading->LoadBar, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
    });
    Add({"/clips/a.avi", "/clips/broken.avi", "/clips/cut.mp4", "/clips/c.avi"});
    EXPECT_EQ(bar, (std::vector<int>{250, 500, 750, 1000}));
    ASSERT_EQ(VideoFileList->Count(), 2);
    EXPECT_EQ(Job(0).SourceFile, "/clips/a.avi");
    EXPECT_EQ(Job(1).SourceFile, "/clips/c.avi");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // A file that cannot be read is named damaged: no codec question.
    const Message &damaged = dialogs.messages[1];
    EXPECT_EQ(damaged.text, "/clips/cut.mp4 is damaged or incomplete.");
    EXPECT_EQ(damaged.buttons, MsgButtons::Ok);
    EXPECT_EQ(damaged.icon, MsgIcon::Warning);
    const Message &refused = dialogs.messages[0];
    EXPECT_EQ(refused.caption, "Confirm");
    EXPECT_EQ(refused.buttons, MsgButtons::YesNo);
    EXPECT_EQ(refused.icon, MsgIcon::Question);
    EXPECT_EQ(refused.text,
              "Can't add the file /clips/broken.avi at this time.\nyou need to install corresponding codec.\r\n"
              "You can download codec from our homepage.\r\nDo you want to download codec now?\r\nError number: 1");
    EXPECT_TRUE(dialogs.shellOpened.empty());  // answered No

    // The last added job is selected and current, whole range, default names.
    EXPECT_EQ(window->SelectedRow(), 1);
    EXPECT_EQ(window->CurrentIndex, 1);
    EXPECT_EQ(Job(1).StartTime, 0);
    EXPECT_EQ(Job(1).EndTime, 100);
    EXPECT_EQ(Job(1).Title, "c");
    EXPECT_EQ(Job(1).OutputName, "c");
    EXPECT_EQ(Job(1).InfoText, "Video Size:320x240 Video Length:00:01:40");
    EXPECT_EQ(window->VT->topLevelItem(1)->text(2).toStdString(), "Begin: 00:00:00 End: 00:01:40");
    for (int column : {0, 1, 2})
        EXPECT_EQ(window->VT->topLevelItem(1)->toolTip(column), window->VT->topLevelItem(1)->text(column));
    EXPECT_FALSE(window->Panel2->isVisible());
    EXPECT_TRUE(window->Panel1->isVisible());
    EXPECT_EQ(window->txtVideoTitle->text(), "c");
    EXPECT_EQ(window->Label10->text(), "Output File Name:");
    // Preview: the current file, paused, in Panel1, fitted; thumbnail taken.
    EXPECT_EQ(graph.rendered, "/clips/c.avi");
    EXPECT_EQ(graph.state, 1);
    EXPECT_EQ(graph.displayWindow, qtwin::HandleOf(window->Panel1));
    EXPECT_EQ(graph.notifyWindow, qtwin::HandleOf(window.get()));
    EXPECT_EQ(graph.resized, (std::vector<int>{13, 1, 210, 160}));
    ASSERT_TRUE(Job(1).Thumbnail.has_value());
    EXPECT_EQ(Job(1).Thumbnail->width, 160);
    EXPECT_EQ(Job(1).Thumbnail->height, 120);
    // The temporary picture lives in the temporary folder and is gone.
    ASSERT_FALSE(graph.snapshots.empty());
    EXPECT_TRUE(QString::fromStdString(graph.snapshots.back()).startsWith(QDir::tempPath()));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(graph.snapshots.back())));
    // Width and height follow "Original Size" for the selected job.
    EXPECT_EQ(window->Settings->WidthBit->value(), 320);
    EXPECT_EQ(window->Settings->HeightBit->value(), 240);
}

// The list at the window's default size: the range column shows both
// times, and rows whose names differ only inside the name stay apart.
TEST_F(MainWindowTest, JobListShowsBothTimesAndWholeFileNames) {
    const std::string folder = "/home/user/Videos/holiday 2024/camera roll/clips/";
    const std::vector<std::string> names = {"take1_early.mp4", "take2_early.mp4"};
    for (const std::string &name : names) graph.files[folder + name] = FakeFile{};
    Open();
    Add({folder + names[0], folder + names[1]});
    ASSERT_EQ(VideoFileList->Count(), 2);
    ASSERT_EQ(window->CurrentIndex, 1);
    window->medtStart->setText("00:00:50");
    window->medtStartExit();
    ASSERT_EQ(window->VT->topLevelItem(1)->text(2), "Begin: 00:00:50 End: 00:01:40");
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        const QString range = window->ShownCellText(row, 2);
        EXPECT_TRUE(range.contains(row == 1 ? "00:00:50" : "00:00:00")) << range.toStdString();
        EXPECT_TRUE(range.contains("00:01:40")) << range.toStdString();
        const QString path = window->ShownCellText(row, 0);
        EXPECT_TRUE(path.endsWith("/" + QString::fromStdString(names[row]))) << path.toStdString();
    }
    // The range column fits its whole text without pushing the list sideways.
    EXPECT_EQ(window->ShownCellText(1, 2).toStdString(), "Begin: 00:00:50 End: 00:01:40");
    EXPECT_NE(window->ShownCellText(0, 0).toStdString(), window->ShownCellText(1, 0).toStdString());
    EXPECT_LE(window->VT->header()->length(), window->VT->viewport()->width());
    // Narrowed by hand, the range keeps both times; the path keeps its name
    // while the name fits and else keeps both of its ends.
    window->VT->header()->resizeSection(2, 130);
    EXPECT_EQ(window->ShownCellText(1, 2).toStdString(), "00:00:50 \u2013 00:01:40");
    window->VT->header()->resizeSection(0, 70);
    const QString squeezed = window->ShownCellText(0, 0);
    EXPECT_TRUE(squeezed.startsWith("tak") && squeezed.endsWith("mp4") && !squeezed.contains('/'))
        << squeezed.toStdString();
}

TEST_F(MainWindowTest, RefusedFilesOfferOurDecoderPages) {
    graph.files["/clips/silent.avi"].routes = false;
    graph.files["/clips/movie.RMVB"].renders = false;
    Open();
    dialogs.answers = {MsgResult::Yes, MsgResult::Yes};
    Add({"/clips/silent.avi", "/clips/movie.RMVB"});
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(QString::fromStdString(dialogs.messages[0].text).endsWith("\r\nError number: 2"));
    EXPECT_TRUE(QString::fromStdString(dialogs.messages[1].text).endsWith("\r\nError number: 1"));
    ASSERT_EQ(dialogs.shellOpened.size(), 2u);
    EXPECT_TRUE(QString::fromStdString(dialogs.shellOpened[0]).endsWith("/help/codecs.html"));
    EXPECT_TRUE(QString::fromStdString(dialogs.shellOpened[1]).endsWith("/help/codecs-realmedia.html"));
    for (const std::string &page : dialogs.shellOpened) EXPECT_TRUE(QFile::exists(QString::fromStdString(page))) << page;
    EXPECT_EQ(VideoFileList->Count(), 0);
    EXPECT_TRUE(window->Panel2->isVisible());
}

TEST_F(MainWindowTest, TheFiveHundredFirstJobIsRefusedNamingTheLimit) {
    Open();
    for (int i = 0; i < 499; ++i) VideoFileList->AddJob("/clips/a.avi");
    Add({"/clips/b.avi", "/clips/c.avi"});
    EXPECT_EQ(VideoFileList->Count(), 500);
    EXPECT_EQ(Job(499).SourceFile, "/clips/b.avi");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("500"), std::string::npos);
    EXPECT_NE(dialogs.messages[0].text.find("/clips/c.avi"), std::string::npos);
}

TEST_F(MainWindowTest, RemoveKeepsThePreviewOnAJobThatExists) {
    OpenWithThreeJobs();
    // Remove b while b is current: c moves up, becomes selected and current.
    window->SelectRowAt(1);
    window->VTMouseUp();
    ASSERT_EQ(window->CurrentIndex, 1);
    dialogs.answers = {MsgResult::Yes};
    window->btnDelClick();
    EXPECT_EQ(dialogs.messages.back().text, "Are you sure to remove selected file from the list?");
    ASSERT_EQ(VideoFileList->Count(), 2);
    EXPECT_EQ(window->SelectedRow(), 1);
    EXPECT_EQ(window->CurrentIndex, 1);
    EXPECT_EQ(graph.rendered, "/clips/c.avi");
    EXPECT_EQ(window->txtVideoTitle->text(), "c");

    // Remove the last row: the new last row (a) is current and shown.
    dialogs.answers = {MsgResult::Yes};
    window->btnDelClick();
    ASSERT_EQ(VideoFileList->Count(), 1);
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(graph.rendered, "/clips/a.avi");

    // "No" changes nothing.
    dialogs.answers = {MsgResult::No};
    window->btnDelClick();
    EXPECT_EQ(VideoFileList->Count(), 1);

    // The last job: nothing is current, the graph is closed, the cover is back.
    dialogs.answers = {MsgResult::Yes};
    window->btnDelClick();
    EXPECT_EQ(VideoFileList->Count(), 0);
    EXPECT_EQ(window->CurrentIndex, -1);
    EXPECT_FALSE(graph.created);
    EXPECT_TRUE(window->Panel2->isVisible());
    EXPECT_FALSE(window->Panel1->isVisible());
    EXPECT_EQ(window->txtVideoTitle->text(), "");
    // The trim controls act on nothing now.
    window->medtStart->setText("00:00:10");
    window->medtStartExit();
    window->sImgBtn1MouseDown(0);
    EXPECT_FALSE(window->Dragging);
}

TEST_F(MainWindowTest, ClearEmptiesListAndPreview) {
    OpenWithThreeJobs();
    dialogs.answers = {MsgResult::Yes};
    window->btnClearClick();
    EXPECT_EQ(dialogs.messages.back().text, "Are you sure to remove all files from the list?");
    EXPECT_EQ(VideoFileList->Count(), 0);
    EXPECT_EQ(window->VT->topLevelItemCount(), 0);
    EXPECT_EQ(window->CurrentIndex, -1);
    EXPECT_FALSE(graph.created);
    EXPECT_TRUE(window->Panel2->isVisible());
    // Clear and Remove on an empty list ask nothing.
    const size_t asked = dialogs.messages.size();
    window->btnClearClick();
    window->btnDelClick();
    window->btnUpClick();
    EXPECT_EQ(dialogs.messages.size(), asked);
}

TEST_F(MainWindowTest, MovesKeepTheSelectedJobCurrentAndShown) {
    OpenWithThreeJobs();
    window->SelectRowAt(1);  // b, selected without a click: a is not current
    window->btnUpClick();
    EXPECT_EQ(Job(0).SourceFile, "/clips/b.avi");
    EXPECT_EQ(window->SelectedRow(), 0);
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(graph.rendered, "/clips/b.avi");
    window->btnUpClick();  // already first: order unchanged
    EXPECT_EQ(Job(0).SourceFile, "/clips/b.avi");
    window->SelectRowAt(2);
    window->btnDownClick();  // already last
    EXPECT_EQ(Job(2).SourceFile, "/clips/c.avi");
    EXPECT_EQ(window->CurrentIndex, 2);
}

TEST_F(MainWindowTest, ClickingTheCurrentRowDoesNotReopenTheFile) {
    OpenWithThreeJobs();
    const size_t renders = graph.renderCalls.size();
    window->SelectRowAt(2);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderCalls.size(), renders);
    window->SelectRowAt(0);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderCalls.size(), renders + 1);
    EXPECT_EQ(graph.rendered, "/clips/a.avi");
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(window->txtVideoTitle->text(), "a");
}

// A job whose file went away after it was added: taking its row says so,
// naming the file, and the trim boxes show and store the job's own times,
// not those of the job shown before.
TEST_F(MainWindowTest, AJobWhoseFileIsGoneSaysSoAndKeepsItsTimes) {
    Open();
    graph.files["/clips/short.avi"].duration = 3.6;
    graph.files["/clips/gone.avi"].duration = 60;
    Add({"/clips/gone.avi", "/clips/short.avi"});
    ASSERT_EQ(VideoFileList->Count(), 2);
    ASSERT_EQ(window->CurrentIndex, 1);  // the short one is shown
    graph.files["/clips/gone.avi"].renders = false;  // deleted meanwhile
    const std::size_t asked = dialogs.messages.size();

    window->SelectRowAt(0);
    window->VTMouseUp();
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(window->txtVideoTitle->text().toStdString(), "gone");
    EXPECT_EQ(window->medtStart->displayText().toStdString(), "00:00:00");
    EXPECT_EQ(window->medtEnd->displayText().toStdString(), "00:01:00");
    EXPECT_EQ(window->Label16->text().toStdString(), "Current Length: 00:01:00");

    // A typed range is the job's own.
    window->medtEnd->setText("00:00:30");
    window->medtEndExit();
    window->medtStart->setText("00:00:10");
    window->medtStartExit();
    EXPECT_NEAR(Job(0).StartTime, 10, 1e-6);
    EXPECT_NEAR(Job(0).EndTime, 30, 1e-6);
    EXPECT_NEAR(Job(0).Duration, 60, 1e-6);
    EXPECT_NEAR(Job(1).EndTime, 3.6, 1e-6);
    EXPECT_EQ(window->medtEnd->displayText().toStdString(), "00:00:30");

    // ... and the click said why the preview stays empty.
    ASSERT_EQ(dialogs.messages.size(), asked + 1);
    const auto &told = dialogs.messages.back();
    EXPECT_NE(told.text.find("/clips/gone.avi"), std::string::npos) << told.text;
    EXPECT_NE(told.text.find("cannot be opened"), std::string::npos) << told.text;
    EXPECT_EQ(told.buttons, MsgButtons::Ok);

    // Taken by a trim slider (selected without a click) it says so too.
    window->SelectRowAt(1);
    window->VTMouseUp();
    const std::size_t before = dialogs.messages.size();
    window->SelectRowAt(0);
    window->sImgBtn2MouseDown(0);
    window->sImgBtn2MouseUp();
    ASSERT_EQ(dialogs.messages.size(), before + 1);
    EXPECT_NE(dialogs.messages.back().text.find("/clips/gone.avi"), std::string::npos);
    EXPECT_EQ(window->medtStart->displayText().toStdString(), "00:00:10");
    EXPECT_EQ(window->medtEnd->displayText().toStdString(), "00:00:30");
}

TEST_F(MainWindowTest, NameBoxRefusesTheNineCharacters) {
    OpenWithThreeJobs();
    window->txtVideoTitle->setFocus();
    const QString refused = QString::fromUtf8(kRefusedNameChars);
    ASSERT_EQ(refused.size(), 9);
    for (QChar c : refused) {
        dialogs.messages.clear();
        QTest::keyClicks(window->txtVideoTitle, QString(c));
        EXPECT_EQ(window->txtVideoTitle->text(), "c") << c.toLatin1();
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.toLatin1();
        EXPECT_EQ(dialogs.messages[0].caption, "Information");
        EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Information);
        EXPECT_EQ(dialogs.messages[0].text, "File name can not contain: \\/:\"?*<>| ");
    }
    dialogs.messages.clear();
    QTest::keyClicks(window->txtVideoTitle, "_x");
    EXPECT_EQ(window->txtVideoTitle->text(), "c_x");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Job(2).OutputName, "c_x");
    EXPECT_EQ(Job(2).Title, "c");
}

// Pasted and dropped text obeys the typing rule: the refused characters are
// dropped, so a pasted path cannot lead the output out of its folder.
TEST_F(MainWindowTest, NameBoxDropsRefusedCharactersFromPastedAndDroppedText) {
    OpenWithThreeJobs();
    const QString outFolder = "/out/videos/";
    auto outputPath = [&] {
        return QString::fromStdString(conv::OutputPathFor(outFolder.toStdString(), conv::Category::AVI, 7,
                                                          Job(2).OutputName, ".avi"));
    };
    struct Way {
        const char *name;
        std::function<void(const QString &)> put;
    };
    const Way ways[] = {
        {"paste",
         [&](const QString &text) {
             QGuiApplication::clipboard()->setText(text);
             window->txtVideoTitle->paste();
         }},
        {"drop",
         [&](const QString &text) {
             QMimeData mime;
             mime.setText(text);
             const QPointF at(window->txtVideoTitle->width() - 2, window->txtVideoTitle->height() / 2);
             // As a real drag delivers it: enter, move, then the drop.
             QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(window->txtVideoTitle, &enter);
             QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(window->txtVideoTitle, &move);
             QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(window->txtVideoTitle, &drop);
         }},
    };
    for (const Way &way : ways) {
        for (const char *pasted : {"../../escaped/x", "/etc/passwd", "a\\b:c\"d?e*f<g>h|i"}) {
            SCOPED_TRACE(std::string(way.name) + " " + pasted);
            window->txtVideoTitle->setText("c");
            window->txtVideoTitle->setFocus();
            window->txtVideoTitle->end(false);
            dialogs.messages.clear();
            way.put(QString::fromUtf8(pasted));
            QString expected = "c" + QString::fromUtf8(pasted);
            for (QChar refused : QString::fromLatin1(kRefusedNameChars)) expected.remove(refused);
            EXPECT_EQ(window->txtVideoTitle->text().toStdString(), expected.toStdString());
            EXPECT_EQ(Job(2).OutputName, expected.toStdString());
            const QString path = outputPath();
            EXPECT_EQ((QFileInfo(QDir::cleanPath(path)).absolutePath() + "/").toStdString(), outFolder.toStdString())
                << path.toStdString();
            EXPECT_TRUE(dialogs.messages.empty());
        }
    }
}

TEST_F(MainWindowTest, NameBoxEditsTitleForPSPAndOutputNameOtherwise) {
    OpenWithThreeJobs();
    window->Settings->BtnPSPClick();
    EXPECT_EQ(window->Label10->text(), "Video Title:");
    EXPECT_EQ(window->txtVideoTitle->text(), "c");
    window->txtVideoTitle->setText("Holiday");
    EXPECT_EQ(Job(2).Title, "Holiday");
    EXPECT_EQ(Job(2).OutputName, "c");
    window->Settings->BtnAVIClick();
    EXPECT_EQ(window->Label10->text(), "Output File Name:");
    EXPECT_EQ(window->txtVideoTitle->text(), "c");
    // No selected row: nothing is stored.
    window->VT->clearSelection();
    window->txtVideoTitle->setText("lost");
    EXPECT_EQ(Job(2).OutputName, "c");
}

// Slider drags on a 100-second job; each case starts from the full range.
struct DragCase {
    const char *name;
    int part;   // 1 start handle, 2 end handle, 3 bar, 4 knob
    int setupStart, setupEnd;  // handle positions made by earlier drags (-1: none)
    int dx;
    int h1, h2;
};

TEST_F(MainWindowTest, SliderDragsClampAsTheTrackAllows) {
    OpenWithThreeJobs();
    const DragCase cases[] = {
        {"start to 120", 1, -1, -1, 120, 120, 239},
        {"start left of 0", 1, -1, -1, -50, 0, 239},
        {"start not within 5 of end", 1, -1, 100, 200, 95, 100},
        {"end past 239", 2, -1, -1, 30, 0, 239},
        {"end not within 5 of start", 2, 50, -1, -239, 50, 55},
        {"full bar does not move", 3, -1, -1, 40, 0, 239},
        {"bar keeps its length", 3, 20, 80, 500, 179, 239},
        {"bar stops at the left", 3, 20, 80, -500, 0, 60},
    };
    for (const DragCase &c : cases) {
        SCOPED_TRACE(c.name);
        window->SelectRowAt(2);
        Job(2).StartTime = 0;
        Job(2).EndTime = 100;
        window->ShowJobRange();
        auto drag = [&](int part, int dx) {
            if (part == 1) {
                window->sImgBtn1MouseDown(3), window->sImgBtn1MouseMove(3 + dx), window->sImgBtn1MouseUp();
            } else if (part == 2) {
                window->sImgBtn2MouseDown(3), window->sImgBtn2MouseMove(3 + dx), window->sImgBtn2MouseUp();
            } else {
                window->sPanelChildMouseDown(3), window->sPanelChildMouseMove(3 + dx), window->sPanelChildMouseUp();
            }
        };
        if (c.setupEnd >= 0) drag(2, c.setupEnd - 239);
        if (c.setupStart >= 0) drag(1, c.setupStart);
        drag(c.part, c.dx);
        EXPECT_EQ(window->sImgBtn1->x(), c.h1);
        EXPECT_EQ(window->sImgBtn2->x(), c.h2);
        EXPECT_EQ(window->sPanelChild->x(), c.h1 + 6);
        EXPECT_EQ(window->sPanelChild->width(), c.h2 - c.h1);
        EXPECT_NEAR(Job(2).StartTime, 100.0 * c.h1 / 239, 1e-9);
        EXPECT_NEAR(Job(2).EndTime, 100.0 * c.h2 / 239, 1e-9);
    }
}

TEST_F(MainWindowTest, StartHandleAt120ShowsFiftySecondsAndSetsTheJob) {
    OpenWithThreeJobs();
    window->sImgBtn1MouseDown(5);
    EXPECT_TRUE(window->Dragging);
    EXPECT_EQ(window->medtStart->styleSheet(), "background: rgb(198, 226, 82);");
    window->sImgBtn1MouseMove(125);
    EXPECT_EQ(window->medtStart->displayText().toStdString(), "00:00:50");
    EXPECT_EQ(window->Label16->text(), "Current Length: 00:00:50");
    EXPECT_EQ(Job(2).StartTime, 0);  // not before mouse-up
    window->sImgBtn1MouseUp();
    EXPECT_FALSE(window->Dragging);
    EXPECT_EQ(window->medtStart->styleSheet(), "background: rgb(235, 246, 255);");
    EXPECT_NEAR(Job(2).StartTime, 50.2092050209, 1e-9);
    EXPECT_EQ(Job(2).RangeText, "Begin: 00:00:50 End: 00:01:40");
    EXPECT_EQ(window->VT->topLevelItem(2)->text(2), "Begin: 00:00:50 End: 00:01:40");
    EXPECT_EQ(window->SelectedRow(), 2);
    EXPECT_EQ(Job(2).OutputName, "c");  // names kept
    EXPECT_NEAR(graph.position, 50.2092050209, 1e-9);  // the preview seeks there
    EXPECT_EQ(graph.state, 1);
}

TEST_F(MainWindowTest, SliderPartsFollowTheMouse) {
    OpenWithThreeJobs();
    QTest::mousePress(window->sImgBtn1, Qt::LeftButton, {}, QPoint(6, 5));
    QTest::mouseMove(window->sImgBtn1, QPoint(66, 5));
    QTest::mouseRelease(window->sImgBtn1, Qt::LeftButton, {}, QPoint(6, 5));
    EXPECT_EQ(window->sImgBtn1->x(), 60);
    EXPECT_NEAR(Job(2).StartTime, 100.0 * 60 / 239, 1e-9);
    EXPECT_FALSE(window->Dragging);
}

TEST_F(MainWindowTest, KnobMovesThePlayPositionOnly) {
    OpenWithThreeJobs();
    window->suiImageButton6MouseDown(2);
    window->suiImageButton6MouseMove(2 + 300);  // clamped to 239
    EXPECT_EQ(window->suiImageButton6->x(), 239);
    EXPECT_EQ(window->lblCurrent->text(), "00:01:40");
    window->suiImageButton6MouseUp();
    EXPECT_NEAR(graph.position, 100, 1e-9);
    window->suiImageButton6MouseDown(0);
    window->suiImageButton6MouseMove(-120);
    window->suiImageButton6MouseUp();
    EXPECT_EQ(window->suiImageButton6->x(), 119);
    EXPECT_EQ(window->lblCurrent->text(), "00:00:50");
    EXPECT_EQ(Job(2).StartTime, 0);
    EXPECT_EQ(Job(2).EndTime, 100);
}

// While a slider part is dragged the paused preview follows it with key
// frames, once per position; the release seeks to the picture itself.
// Playing, nothing is sought until the release.
TEST_F(MainWindowTest, DraggingShowsKeyFramesAndTheReleaseThePicture) {
    OpenWithThreeJobs();
    graph.Pause();
    window->suiImageButton6MouseDown(0);
    window->suiImageButton6MouseMove(60);
    window->suiImageButton6MouseMove(0);    // the mouse over the moved knob: no new seek
    ASSERT_EQ(graph.scrubs.size(), 1u);
    EXPECT_NEAR(graph.scrubs[0], 100.0 * 60 / 239, 1e-9);
    EXPECT_EQ(graph.state, 1);
    const int exact = graph.exactSeeks;
    window->suiImageButton6MouseUp();
    EXPECT_EQ(graph.exactSeeks, exact + 1);
    EXPECT_NEAR(graph.position, 100.0 * 60 / 239, 1e-9);

    window->sImgBtn1MouseDown(0);
    window->sImgBtn1MouseMove(30);
    ASSERT_EQ(graph.scrubs.size(), 2u);
    EXPECT_NEAR(graph.scrubs[1], 100.0 * 30 / 239, 1e-9);
    window->sImgBtn1MouseUp();
    EXPECT_NEAR(graph.position, Job(2).StartTime, 1e-9);

    graph.Run();
    window->sImgBtn2MouseDown(0);
    window->sImgBtn2MouseMove(-20);
    EXPECT_EQ(graph.scrubs.size(), 2u);
    window->sImgBtn2MouseUp();
    EXPECT_EQ(graph.state, 2);
    EXPECT_NEAR(graph.position, Job(2).EndTime, 1e-9);
}

TEST_F(MainWindowTest, DragOnAnotherRowAdoptsItAndShowsItsFile) {
    OpenWithThreeJobs();
    window->SelectRowAt(0);  // selected, not clicked: c is still current
    ASSERT_EQ(window->CurrentIndex, 2);
    window->sImgBtn2MouseDown(0);
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(graph.rendered, "/clips/a.avi");
    EXPECT_EQ(window->txtVideoTitle->text(), "a");
    window->sImgBtn2MouseMove(-119);
    window->sImgBtn2MouseUp();
    EXPECT_NEAR(Job(0).EndTime, 100.0 * 120 / 239, 1e-9);
    EXPECT_EQ(Job(2).EndTime, 100);
}

struct TimeBoxCase {
    const char *name;
    bool startBox;
    const char *typed;
    const char *shown;
    double start, end;  // the job's range afterwards, from 10..60
};

TEST_F(MainWindowTest, TimeBoxesApplyTheirRules) {
    OpenWithThreeJobs();
    const TimeBoxCase cases[] = {
        {"start inside", true, "00:00:30", "00:00:30", 30, 60},
        {"start after end resets to 0", true, "00:00:61", "00:00:00", 0, 60},
        {"start at the length resets", true, "00:01:40", "00:00:00", 0, 60},
        {"start at end (empty range) resets to 0", true, "00:01:00", "00:00:00", 0, 60},
        {"start one second before end", true, "00:00:59", "00:00:59", 59, 60},
        {"blanks count as 0", true, "00:0_:2_", "00:00:20", 20, 60},
        {"end inside", false, "00:00:45", "00:00:45", 10, 45},
        {"end past the length is the length", false, "00:02:00", "00:01:40", 10, 100},
        {"end before start is the length", false, "00:00:05", "00:01:40", 10, 100},
        {"end at start (empty range) is the length", false, "00:00:10", "00:01:40", 10, 100},
        {"end one second after start", false, "00:00:11", "00:00:11", 10, 11},
        {"minutes above 59 count", false, "00:00:99", "00:00:99", 10, 99},
    };
    for (const TimeBoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        Job(2).StartTime = 10;
        Job(2).EndTime = 60;
        window->ShowJobRange();
        QLineEdit *box = c.startBox ? window->medtStart : window->medtEnd;
        box->setText(c.typed);
        c.startBox ? window->medtStartExit() : window->medtEndExit();
        EXPECT_EQ(box->displayText().toStdString(), c.shown);
        EXPECT_NEAR(Job(2).StartTime, c.start, 1e-9);
        EXPECT_NEAR(Job(2).EndTime, c.end, 1e-9);
        EXPECT_EQ(window->sImgBtn1->x(), qRound(c.start / 100 * 239));
        EXPECT_EQ(window->sImgBtn2->x(), qRound(c.end / 100 * 239));
    }
}

// An erased digit shows the 0 it counts as, not a placeholder sign.
TEST_F(MainWindowTest, TimeBoxesShowBlanksAsZero) {
    OpenWithThreeJobs();
    for (QLineEdit *box : {window->medtStart, window->medtEnd}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->displayText().toStdString(), "00:00:00");
        box->setCursorPosition(0);
        QTest::keyClicks(box, "0001");
        EXPECT_EQ(box->displayText().toStdString(), "00:01:00");
        box->end(false);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->displayText().toStdString(), "00:01:00");
    }
}

TEST_F(MainWindowTest, EnterInATimeBoxAppliesIt) {
    OpenWithThreeJobs();
    window->medtEnd->setFocus();
    window->medtEnd->selectAll();
    QTest::keyClicks(window->medtEnd, "000050");
    QTest::keyClick(window->medtEnd, Qt::Key_Return);
    EXPECT_NEAR(Job(2).EndTime, 50, 1e-9);
    EXPECT_EQ(Job(2).RangeText, "Begin: 00:00:00 End: 00:00:50");
}

// Files and folders dropped on the window are added as Add adds them: a
// folder gives the files in it that the open filter accepts, by name.
TEST_F(MainWindowTest, DroppedFilesAndFoldersJoinTheList) {
    Open();
    QTemporaryDir folder;
    for (const char *name : {"b.mp4", "a.AVI", "notes.txt", "c.mkv"}) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        graph.files[file.fileName().toStdString()] = FakeFile{};
    }
    graph.files["/clips/z.avi"] = FakeFile{};
    ASSERT_TRUE(QDir(folder.path()).mkdir("inner.avi"));  // a folder, not a file
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder.path()), QUrl::fromLocalFile("/clips/z.avi")});
    QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoFileList->Count() == 4; }, 5000)) << VideoFileList->Count();
    const QDir d(folder.path());
    EXPECT_EQ(Job(0).SourceFile, d.filePath("a.AVI").toStdString());
    EXPECT_EQ(Job(1).SourceFile, d.filePath("b.mp4").toStdString());
    EXPECT_EQ(Job(2).SourceFile, d.filePath("c.mkv").toStdString());
    EXPECT_EQ(Job(3).SourceFile, "/clips/z.avi");
    // The same reading serves names given on the command line.
    EXPECT_EQ(window->FilesFrom({"/clips/y.avi", "file:///clips/x%20y.avi"}),
              (std::vector<std::string>{"/clips/y.avi", "/clips/x y.avi"}));
}

// A name from an old disk that is not UTF-8 ("caf\xE9.mp4" in Latin-1)
// reaches the job list as the bytes that name the file, dropped alone or
// inside a folder, and the job's output name is text.
TEST_F(MainWindowTest, DroppedNamesThatAreNotUtf8KeepTheirBytes) {
    Open();
    QTemporaryDir folder;
    const std::string base = QFile::encodeName(folder.path()).toStdString();
    const std::string latin1 = base + "/caf\xE9.mp4", plain = base + "/b.mp4";
    ASSERT_TRUE(QDir(folder.path()).mkdir("old"));
    const std::string inner = base + "/old/\xC9t\xE9.avi";
    for (const std::string &path : {latin1, plain, inner}) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f) << path;
        std::fclose(f);
        graph.files[path] = FakeFile{};
    }
    // How a file manager sends them: each byte of the name percent-encoded.
    const auto urlOf = [](const std::string &path) {
        return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
    };
    QMimeData mime;
    mime.setUrls({urlOf(latin1), urlOf(base + "/old")});
    QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoFileList->Count() == 2; }, 5000)) << VideoFileList->Count();
    EXPECT_EQ(Job(0).SourceFile, latin1);
    EXPECT_EQ(Job(1).SourceFile, inner);
    EXPECT_EQ(Job(0).OutputName, "caf\xC3\xA9");
    EXPECT_EQ(Job(1).OutputName, "\xC3\x89t\xC3\xA9");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);  // QTemporaryDir cannot name these files
}

TEST_F(MainWindowTest, PlayingToTheEndStopsAndRewinds) {
    OpenWithThreeJobs();
    window->btnPlayClick();
    EXPECT_EQ(graph.state, 2);
    EXPECT_TRUE(window->timPlay->isActive());
    graph.position = 50;
    window->timPlayTimer();
    EXPECT_EQ(window->lblCurrent->text(), "00:00:50");
    EXPECT_EQ(window->suiImageButton6->x(), 120);  // 119.5 rounds to even
    graph.position = 100;
    window->timPlayTimer();
    EXPECT_EQ(window->suiImageButton6->x(), 0);
    // Stopped, then paused at 0: the first frame is on screen.
    EXPECT_EQ(graph.position, 0);
    EXPECT_EQ(graph.state, 1);
    EXPECT_FALSE(window->timPlay->isActive());
    // A failing position read counts as 0.
    window->btnPlayClick();
    graph.positionFails = true;
    window->timPlayTimer();
    EXPECT_EQ(window->lblCurrent->text(), "00:00:00");
    window->btnStopPlayClick();
    EXPECT_FALSE(window->timPlay->isActive());
}

TEST_F(MainWindowTest, PlayWithoutGraphReopensTheSelectedFile) {
    OpenWithThreeJobs();
    graph.DeleteFilterGraph();
    window->SelectRowAt(1);
    window->btnPlayClick();
    EXPECT_EQ(graph.rendered, "/clips/b.avi");
    EXPECT_EQ(graph.state, 2);
    EXPECT_TRUE(window->timPlay->isActive());
}

TEST_F(MainWindowTest, PSPThumbnailButtonReplacesTheThumbnail) {
    OpenWithThreeJobs();
    window->Settings->BtnPSPClick();
    Job(2).Thumbnail.reset();
    window->btnPSPPreviewClick();
    ASSERT_TRUE(Job(2).Thumbnail.has_value());
    EXPECT_EQ(Job(2).Thumbnail->width, 160);
    // BGRA bytes of the red frame the double grabs.
    EXPECT_EQ(Job(2).Thumbnail->pixels[2], 200);
    EXPECT_EQ(dialogs.messages.back().text, "PSP thumbnail image setted successful.");
    graph.snapshotFails = true;
    window->btnPSPPreviewClick();
    EXPECT_EQ(dialogs.messages.back().text, "PSP thumbnail image setted failed.");
    EXPECT_TRUE(Job(2).Thumbnail.has_value());  // kept
}

// A PAL capture stored 720x576 and seen 16:9: the job keeps the stored
// size for outputs and tells the size it is seen at, the preview is laid
// out 16:9 and the thumbnail keeps the shape with bars above and below
// instead of squeezing it to 4:3.
TEST_F(MainWindowTest, WidePixelsAreShownAndThumbnailedAtTheirShape) {
    FakeFile pal;
    pal.width = 720;
    pal.height = 576;
    pal.displayWidth = 1024;
    graph.files["/clips/pal.mpg"] = pal;
    Open();
    Add({"/clips/pal.mpg"});
    ASSERT_EQ(VideoFileList->Count(), 1);
    EXPECT_EQ(Job(0).VideoWidth, 720);
    EXPECT_EQ(Job(0).VideoHeight, 576);
    EXPECT_EQ(Job(0).DisplayWidth, 1024);
    EXPECT_EQ(Job(0).DisplayHeight, 576);
    EXPECT_EQ(Job(0).InfoText, "Video Size:1024x576 Video Length:00:01:40");
    const VideoRect wide = FitVideoRect(window->Panel1->width(), window->Panel1->height(), 1024, 576);
    EXPECT_EQ(graph.resized, (std::vector<int>{wide.left, wide.top, wide.width, wide.height}));
    ASSERT_TRUE(Job(0).Thumbnail.has_value());
    const JobThumbnail &t = *Job(0).Thumbnail;
    ASSERT_EQ(t.width, 160);
    ASSERT_EQ(t.height, 120);
    auto red = [&](int x, int y) { return t.pixels[static_cast<std::size_t>(y * t.stride + x * 4 + 2)]; };
    // 16:9 in 160x120 is 160x90: 15 rows of bar above and below.
    EXPECT_EQ(red(80, 5), 0);
    EXPECT_EQ(red(80, 114), 0);
    EXPECT_EQ(red(80, 20), 200);
    EXPECT_EQ(red(80, 99), 200);
    EXPECT_EQ(red(2, 60), 200);
}

TEST_F(MainWindowTest, SnapshotCleansUpAndResumesAlsoWhenCancelled) {
    OpenWithThreeJobs();
    window->btnPlayClick();
    ASSERT_EQ(graph.state, 2);
    // Cancelled: nothing saved, temporary picture gone, playback resumed.
    dialogs.saveResult.clear();
    const int runs = graph.runCalls;
    window->btnPSPPreviewClick();  // AVI is selected: the snapshot
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].title, "Save current frame to a bitmap picture");
    EXPECT_EQ(dialogs.saveRequests[0].filter, "bmp file(*.bmp)|*.bmp");
    ASSERT_FALSE(graph.snapshots.empty());
    const QString temp = QString::fromStdString(graph.snapshots.back());
    EXPECT_TRUE(temp.startsWith(QDir::tempPath()));
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_EQ(graph.state, 2);
    EXPECT_EQ(graph.runCalls, runs + 1);

    // Confirmed, without extension: saved as .bmp over an existing file.
    const QString target = QDir(dir.path()).filePath("frame");
    QFile old(target + ".bmp");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    dialogs.saveResult = target.toStdString();
    window->SaveSnapshot();
    QImage saved(target + ".bmp");
    EXPECT_EQ(saved.size(), QSize(320, 240));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(graph.snapshots.back())));
    EXPECT_EQ(graph.state, 2);

    // Paused preview stays paused.
    graph.Pause();
    window->SaveSnapshot();
    EXPECT_EQ(graph.state, 1);
}

// The context menu lists the selected job's sound tracks with the one it
// plays checked; a choice is the job's (its tooltip says so), the preview
// plays it from where it was, and it stays the job's when the row is left
// and taken again.
TEST_F(MainWindowTest, SoundTrackMenuChoosesTheJobsTrack) {
    const std::vector<std::string> tracks = {"1: eng, AC-3 5.1(side)", "2: deu, AC-3 stereo (default)"};
    Open();
    graph.files["/clips/a.avi"].tracks = tracks;
    graph.files["/clips/b.avi"].tracks = {"1: AAC stereo"};
    Add({"/clips/a.avi", "/clips/b.avi"});
    ASSERT_EQ(VideoFileList->Count(), 2);
    window->SelectRowAt(0);
    window->VTMouseUp();
    auto menu = [&] {
        emit window->VTPM->aboutToShow();
        QStringList texts;
        int checked = 0;
        for (QAction *action : window->mnuSoundTrack->actions()) {
            texts << action->text();
            if (action->isChecked()) checked = texts.size();
        }
        return std::make_pair(texts, checked);
    };
    auto [texts, checked] = menu();
    EXPECT_EQ(texts, QStringList({"1: eng, AC-3 5.1(side)", "2: deu, AC-3 stereo (default)"}));
    EXPECT_EQ(checked, 2);  // the default one while none is chosen
    EXPECT_TRUE(window->mnuSoundTrack->isEnabled());
    EXPECT_EQ(Job(0).AudioTrack, 0);

    graph.SetCurrentPosition(42);
    const std::size_t renders = graph.renderCalls.size();
    window->mnuSoundTrack->actions()[0]->trigger();
    EXPECT_EQ(Job(0).AudioTrack, 1);
    EXPECT_EQ(Job(0).AudioTrackText, "1: eng, AC-3 5.1(side)");
    ASSERT_EQ(graph.renderCalls.size(), renders + 1);
    EXPECT_EQ(graph.renderCalls.back(), "/clips/a.avi");
    EXPECT_EQ(graph.renderTracks.back(), 1);
    EXPECT_NEAR(graph.position, 42, 1e-9);
    EXPECT_TRUE(window->VT->topLevelItem(0)->toolTip(0).endsWith("\nSound track 1: eng, AC-3 5.1(side)"))
        << window->VT->topLevelItem(0)->toolTip(0).toStdString();
    EXPECT_EQ(menu().second, 1);

    // One track: nothing to choose. The other job keeps the default.
    window->SelectRowAt(1);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderTracks.back(), 0);
    std::tie(texts, checked) = menu();
    EXPECT_EQ(texts, QStringList({"1: AAC stereo"}));
    EXPECT_FALSE(window->mnuSoundTrack->isEnabled());
    EXPECT_FALSE(window->VT->topLevelItem(1)->toolTip(0).contains("Sound track"));

    // Back to the first job: its track plays again, and a rebuilt list
    // keeps the tooltip.
    window->SelectRowAt(0);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderCalls.back(), "/clips/a.avi");
    EXPECT_EQ(graph.renderTracks.back(), 1);
    VideoFileList->RefreshView();
    EXPECT_TRUE(window->VT->topLevelItem(0)->toolTip(1).contains("Sound track 1: eng"));
}

// The "Subtitles" submenu: Off (checked at first: nothing is drawn unless
// asked), the file's tracks and the files beside it, those that cannot be
// drawn shown but not offered; a choice is the job's, its tooltip says so
// and the preview draws it from where it was.
TEST_F(MainWindowTest, SubtitleMenuChoosesTheJobsSubtitles) {
    Open();
    graph.files["/clips/a.mkv"].subtitles = {{"1: eng, SubRip (default)", 1, "", true},
                                             {"2: deu, PGS - cannot be drawn", 2, "", false},
                                             {"a.fra.srt", 0, "/clips/a.fra.srt", true}};
    Add({"/clips/a.mkv", "/clips/b.avi"});
    ASSERT_EQ(VideoFileList->Count(), 2);
    window->SelectRowAt(0);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderSubtitles.back(), "");
    auto menu = [&] {
        emit window->VTPM->aboutToShow();
        QStringList texts;
        int checked = 0;
        std::vector<bool> enabled;
        for (QAction *action : window->mnuSubtitles->actions()) {
            if (action->isSeparator()) continue;
            texts << action->text();
            enabled.push_back(action->isEnabled());
            if (action->isChecked()) checked = texts.size();
        }
        return std::make_tuple(texts, checked, enabled);
    };
    auto [texts, checked, enabled] = menu();
    EXPECT_EQ(texts, QStringList({"Off", "1: eng, SubRip (default)", "2: deu, PGS - cannot be drawn", "a.fra.srt"}));
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(enabled, std::vector<bool>({true, true, false, true}));
    EXPECT_TRUE(window->mnuSubtitles->isEnabled());

    auto trigger = [&](int n) {
        int k = 0;
        for (QAction *action : window->mnuSubtitles->actions())
            if (!action->isSeparator() && k++ == n) action->trigger();
    };
    graph.SetCurrentPosition(42);
    trigger(3);
    EXPECT_EQ(Job(0).SubtitleTrack, 0);
    EXPECT_EQ(Job(0).SubtitleFile, "/clips/a.fra.srt");
    EXPECT_EQ(graph.renderSubtitles.back(), "/clips/a.fra.srt");
    EXPECT_NEAR(graph.position, 42, 1e-9);
    EXPECT_TRUE(window->VT->topLevelItem(0)->toolTip(0).endsWith("\nSubtitles a.fra.srt"))
        << window->VT->topLevelItem(0)->toolTip(0).toStdString();
    EXPECT_EQ(std::get<1>(menu()), 4);
    trigger(1);
    EXPECT_EQ(Job(0).SubtitleTrack, 1);
    EXPECT_EQ(Job(0).SubtitleFile, "");
    EXPECT_EQ(graph.renderSubtitles.back(), "track 1");
    EXPECT_EQ(std::get<1>(menu()), 2);

    // The other job draws none, and a file without subtitles has nothing
    // to choose.
    window->SelectRowAt(1);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderSubtitles.back(), "");
    EXPECT_FALSE(window->mnuSubtitles->isEnabled() && std::get<0>(menu()).size() > 1);
    EXPECT_FALSE(window->mnuSubtitles->isEnabled());

    // Back to the first: its choice is drawn again; Off takes it away.
    window->SelectRowAt(0);
    window->VTMouseUp();
    EXPECT_EQ(graph.renderSubtitles.back(), "track 1");
    VideoFileList->RefreshView();
    EXPECT_TRUE(window->VT->topLevelItem(0)->toolTip(1).contains("Subtitles 1: eng"));
    window->SelectRowAt(0);
    menu();
    trigger(0);
    EXPECT_EQ(Job(0).SubtitleTrack, 0);
    EXPECT_EQ(Job(0).SubtitleText, "");
    EXPECT_EQ(graph.renderSubtitles.back(), "");
    EXPECT_FALSE(window->VT->topLevelItem(0)->toolTip(0).contains("Subtitles"));
}

TEST_F(MainWindowTest, StartNeedsAJob) {
    Open();
    window->btnStartClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Please click [Add] button to add a file before this operation.");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

TEST_F(MainWindowTest, StartOpensTheConversionWindowAndReopensThePreview) {
    OpenWithThreeJobs();
    window->SelectRowAt(0);
    window->btnPlayClick();
    QString seen;
    QTimer::singleShot(300, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            seen = modal->objectName();
            modal->close();
        }
    });
    window->btnStartClick();
    EXPECT_EQ(seen, "frmStart");
    EXPECT_FALSE(window->timPlay->isActive());  // playback stopped for the run
    // Afterwards the selected row's file is the preview again, paused at 0.
    EXPECT_EQ(graph.rendered, "/clips/a.avi");
    EXPECT_EQ(graph.state, 1);
    EXPECT_EQ(window->CurrentIndex, 0);
    EXPECT_EQ(window->lblCurrent->text(), "00:00:00");
}

// The settings panel knows no editor window; the program hands it the
// profile editor, which the edit button opens for the category shown.
TEST_F(MainWindowTest, TheProfileButtonOpensTheProgramsEditor) {
    Open();
    window->Settings->BtnPSPClick();
    QString seen;
    QTimer::singleShot(0, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            seen = modal->objectName();
            modal->close();
        }
    });
    window->Settings->BtnOptionClick();
    EXPECT_EQ(seen, "FrmOption");
}

TEST_F(MainWindowTest, HelpAndWebsiteOpenOurPages) {
    Open();
    window->suiImageButton5Click();
    ASSERT_EQ(dialogs.shellOpened.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(dialogs.shellOpened[0]).endsWith("/help/index.html"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dialogs.shellOpened[0])));
    window->suiImageButton7Click();
    ASSERT_EQ(dialogs.shellOpened.size(), 2u);
    EXPECT_EQ(dialogs.shellOpened[1], "https://velorin.example.org");
}

// A desktop with no handler for web pages still gets the help, in the
// program's own window; only when that fails too is the user told.
TEST_F(MainWindowTest, HelpWithoutALauncherOpensInTheProgram) {
    Open();
    dialogs.shellOpenAnswers = false;
    window->suiImageButton5Click();
    ASSERT_EQ(dialogs.documentsShown.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(dialogs.documentsShown[0]).endsWith("/help/index.html"));
    EXPECT_TRUE(dialogs.messages.empty());

    dialogs.showDocumentAnswers = false;
    window->suiImageButton5Click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "The help document " + dialogs.documentsShown[1] + " could not be opened.");
}

TEST_F(MainWindowTest, GraphNotificationsReachHandleEvent) {
    Open();
    // Posted from another thread, delivered on the GUI thread.
    std::thread poster([&] { platform::PostMessage(qtwin::HandleOf(window.get()), 0x0414, 0, 0); });
    poster.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(graph.handledEvents, 1);
}

TEST_F(MainWindowTest, MovesAreForwardedToTheVideoWindow) {
    OpenWithThreeJobs();
    graph.ownerMessages.clear();
    window->move(40, 30);
    QCoreApplication::processEvents();
    ASSERT_FALSE(graph.ownerMessages.empty());
    EXPECT_EQ(graph.ownerMessages.back(), TfrmMain::kMoveMessage);
    EXPECT_EQ(graph.lastOwnerLparam & 0xFFFF, window->x());
    EXPECT_EQ(graph.lastOwnerLparam >> 16, window->y());
}

TEST_F(MainWindowTest, SettingsRoundTripThroughConfigIni) {
    const QString ini = QDir(dir.path()).filePath("config.ini");
    {
        Open();
        // First run: the defaults.
        EXPECT_EQ(window->Settings->edtVideoBit->value(), 900);
        EXPECT_EQ(window->Settings->edtAudioBit->value(), 96);
        EXPECT_EQ(window->Settings->trckbrVolume->value(), 100);
        EXPECT_EQ(window->Settings->cbbKeepAspect->currentText(), "True");
        EXPECT_EQ(window->Settings->lblVolumePercent->text(), "100%");
        window->Settings->edtVideoBit->setValue(1234);
        window->Settings->trckbrVolume->setValue(150);
        window->Settings->cbbKeepAspect->setCurrentIndex(0);
        window->close();
        EXPECT_TRUE(window->FormClosed());
        window.reset();
    }
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("[AppData]"));
    EXPECT_TRUE(text.contains("VideoQuality=1234"));
    EXPECT_TRUE(text.contains("Volume=150"));
    EXPECT_TRUE(text.contains("Addletterboxtokeepaspectratio=0"));
    Open();
    EXPECT_EQ(window->Settings->edtVideoBit->value(), 1234);
    EXPECT_EQ(window->Settings->trckbrVolume->value(), 150);
    EXPECT_EQ(window->Settings->cbbKeepAspect->currentIndex(), 0);
    EXPECT_EQ(window->Settings->lblVolumePercent->text(), "150%");
}

// The plain categories' remembered settings are theirs alone: closing with
// Music or a device category shown keeps what the plain category showed
// when it was left, not Music's empty video boxes or a device profile.
TEST_F(MainWindowTest, DeviceAndMusicCategoriesLeaveThePlainSettingsAlone) {
    for (OutputCategory other : {OutputCategory::Music, OutputCategory::PSP, OutputCategory::ThreeGP}) {
        SCOPED_TRACE(CategoryName(other));
        Open();
        TOutputSettings &s = *window->Settings;
        s.BtnMPEG4Click();
        s.cbbResolution->setCurrentIndex(4);  // "640 X 480"
        s.cbbResolutionChange();
        s.cbbFrameRate->setCurrentIndex(2);
        s.edtVideoBit->setValue(1500);
        s.edtAudioBit->setValue(160);
        s.SelectCategory(other);
        window->close();
        ASSERT_TRUE(window->FormClosed());
        window.reset();

        Open();
        EXPECT_EQ(window->Settings->SelectedCategory(), OutputCategory::AVI);
        EXPECT_EQ(window->Settings->cbbResolution->currentText(), "640 X 480");
        EXPECT_EQ(window->Settings->WidthBit->value(), 640);
        EXPECT_EQ(window->Settings->HeightBit->value(), 480);
        EXPECT_EQ(window->Settings->cbbFrameRate->currentIndex(), 2);
        EXPECT_EQ(window->Settings->edtVideoBit->value(), 1500);
        EXPECT_EQ(window->Settings->edtAudioBit->value(), 160);
        window->close();
        window.reset();
    }
}

// Each modern category keeps its own settings, across categories and a
// restart; one never used starts from its defaults (Original, level 2).
TEST_F(MainWindowTest, ModernCategorySettingsSurviveARestart) {
    Open();
    TOutputSettings &s = *window->Settings;
    s.BtnH264Click();
    EXPECT_EQ(s.cbbQuality->currentIndex(), kDefaultQualityItem);
    EXPECT_EQ(s.iQuality->text(), "2");
    s.cbbResolution->setCurrentIndex(5);  // "1280 X 720"
    s.cbbResolutionChange();
    s.cbbFrameRate->setCurrentIndex(3);   // "25"
    s.cbbQuality->setCurrentIndex(0);
    emit s.cbbQuality->activated(0);      // level 1
    s.edtAudioBit->setValue(192);
    s.BtnHEVCClick();
    const int other = int(QualityList().size()) - 1;
    s.cbbQuality->setCurrentIndex(other);
    emit s.cbbQuality->activated(other);  // a bit rate of one's own
    EXPECT_TRUE(s.edtVideoBit->isEnabled());
    s.edtVideoBit->setValue(3300);
    s.BtnPSPClick();
    window->close();
    ASSERT_TRUE(window->FormClosed());
    window.reset();

    QFile file(QDir(dir.path()).filePath("config.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("[CategorySettings]"));
    EXPECT_TRUE(text.contains("H264=5|1280|720|3|0|"));

    Open();
    TOutputSettings &t = *window->Settings;
    t.BtnH264Click();
    EXPECT_EQ(t.cbbResolution->currentText(), "1280 X 720");
    EXPECT_EQ(t.WidthBit->value(), 1280);
    EXPECT_EQ(t.cbbFrameRate->currentText(), "25");
    EXPECT_EQ(t.cbbQuality->currentIndex(), 0);
    EXPECT_EQ(t.iQuality->text(), "1");
    EXPECT_FALSE(t.edtVideoBit->isEnabled());
    EXPECT_EQ(t.edtAudioBit->value(), 192);
    t.BtnHEVCClick();
    EXPECT_EQ(t.cbbQuality->currentIndex(), other);
    EXPECT_EQ(t.iQuality->text(), "0");
    EXPECT_EQ(t.edtVideoBit->value(), 3300);
    EXPECT_TRUE(t.edtVideoBit->isEnabled());
    t.BtnWebMClick();
    EXPECT_EQ(t.cbbResolution->currentText(), "Original");
    EXPECT_EQ(t.cbbFrameRate->currentText(), "Original");
    EXPECT_EQ(t.cbbQuality->currentIndex(), kDefaultQualityItem);
    EXPECT_EQ(t.cbbVideoCode->currentText(), "VP9+Opus");
    EXPECT_EQ(t.cbbOutoutType->currentText(), "*.webm");
}

// Nineteen category buttons fit the window, which keeps its size.
TEST_F(MainWindowTest, CategoryBarHoldsTheNewCategoriesAtTheWindowsSize) {
    Open();
    EXPECT_EQ(window->size(), QSize(840, 600));
    TCategoryBar *bar = window->Settings->CategoryBar();
    for (const char *name : {"BtnH264", "BtnHEVC", "BtnAV1", "BtnWebM", "BtnShare"}) {
        auto *button = bar->findChild<QToolButton *>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
        // Inside the window, not cut by its edge.
        const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << name;
        // The SVG picture is drawn: not one colour.
        const QImage image = button->icon().pixmap(32, 32).toImage();
        EXPECT_NE(image.pixel(16, 16), image.pixel(2, 2)) << name;
    }
}

TEST_F(MainWindowTest, CloseWaitsForABusyCommand) {
    OpenWithThreeJobs();
    // A close arriving while a message box of a command is open (a signal,
    // say) runs once the command is done.
    dialogs.answers.clear();
    struct Closer : DialogDouble {
        TfrmMain *window = nullptr;
        MsgResult MessageBox(const std::string &t, const std::string &c, MsgButtons b, MsgIcon i) override {
            window->close();
            EXPECT_FALSE(window->FormClosed());
            return DialogDouble::MessageBox(t, c, b, i);
        }
    } closer;
    closer.window = window.get();
    closer.defaultAnswer = MsgResult::Yes;
    InstallDialogService(&closer);
    window->btnDelClick();
    EXPECT_EQ(VideoFileList ? VideoFileList->Count() : -1, 2);
    EXPECT_FALSE(window->FormClosed());
    QTest::qWait(20);
    EXPECT_TRUE(window->FormClosed());
    InstallDialogService(&dialogs);
}

// ---- real files through the graph library ------------------------------------------------
// The build's bin folder: VELORIN_BIN, else the folder of this test, which
// the build puts there too.
QString BinFolder() {
    const char *bin = std::getenv("VELORIN_BIN");
    return bin && *bin ? QString::fromLocal8Bit(bin) : QCoreApplication::applicationDirPath();
}

class RealFilesTest : public ::testing::Test {
protected:
    // Runs the ffmpeg command with these arguments; true on success.
    static bool make(const QStringList &args) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    }
    // A program folder of its own (config.ini) with the build's filter modules.
    static void LinkModules(const QTemporaryDir &program) {
        for (const QFileInfo &module : QDir(BinFolder()).entryInfoList({"*.ax"}))
            QFile::link(module.absoluteFilePath(), QDir(program.path()).filePath(module.fileName()));
    }
    // The window over the real graph library, started in that folder.
    static TfrmMain::Options ProgramOptions(const QTemporaryDir &program) {
        TfrmMain::Options options;
        options.showSplash = false;
        options.programFolder = program.path().toStdString();
        options.registerFilterModules = true;
        return options;
    }
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        const QString d = folder->path();
        ok = make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "mpeg4", "-c:a", "mp3",
                   d + "/clip.avi"}) &&
             make({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "2", "-an", "-c:v", "mpeg4",
                   d + "/mute.avi"}) &&
             make({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "4", "-ac", "2", d + "/song.mp3"});
        QFile garbage(d + "/garbage.avi");
        ok = ok && garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(4096, 'x')) == 4096;
        garbage.close();
        // A phone clip cut off halfway: its index, written last, is missing.
        ok = ok && make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", d + "/phone.mp4"});
        QFile phone(d + "/phone.mp4");
        ok = ok && phone.resize(phone.size() / 2);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static QTemporaryDir *folder;
    static bool ok;
};
QTemporaryDir *RealFilesTest::folder = nullptr;
bool RealFilesTest::ok = false;

TEST_F(RealFilesTest, AddsPlayableSongsAndSilentClipsAndRefusesBrokenOnes) {
    ASSERT_TRUE(ok) << "ffmpeg could not make the fixtures";
    QTemporaryDir program;
    ASSERT_FALSE(BinFolder().isEmpty()) << "VELORIN_BIN names the build's bin folder";
    LinkModules(program);
    ASSERT_TRUE(QFile::exists(QDir(program.path()).filePath("dravik.ax")));
    DialogDouble dialogs;
    InstallDialogService(&dialogs);
    {
        TfrmMain window(ProgramOptions(program));
        window.show();
        for (const Message &m : dialogs.messages) ADD_FAILURE() << "start-up: " << m.text;
        dialogs.messages.clear();
        const std::string d = folder->path().toStdString();
        dialogs.openResult = {d + "/clip.avi", d + "/garbage.avi", d + "/mute.avi", d + "/phone.mp4", d + "/song.mp3"};
        window.btnAddClick();
        ASSERT_EQ(VideoFileList->Count(), 3);
        const FileInfo &job = VideoFileList->Jobs[0];
        EXPECT_EQ(job.SourceFile, d + "/clip.avi");
        EXPECT_NEAR(job.Duration, 3.0, 0.1);
        EXPECT_EQ(job.VideoWidth, 320);
        EXPECT_EQ(job.VideoHeight, 240);
        EXPECT_EQ(job.InfoText, "Video Size:320x240 Video Length:00:00:03");
        EXPECT_EQ(job.Title, "clip");
        ASSERT_EQ(dialogs.messages.size(), 2u);
        // Bytes that are no container and a clip without its index are named
        // damaged, not blamed on a codec.
        EXPECT_EQ(dialogs.messages[0].text, d + "/garbage.avi is damaged or incomplete.");
        EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::Warning);
        EXPECT_EQ(dialogs.messages[1].text, d + "/phone.mp4 is damaged or incomplete.");
        EXPECT_TRUE(dialogs.shellOpened.empty());
        EXPECT_TRUE(job.Thumbnail.has_value());
        // A clip without sound and a song are jobs too, and say so.
        const FileInfo &mute = VideoFileList->Jobs[1];
        EXPECT_TRUE(mute.HasVideo);
        EXPECT_FALSE(mute.HasAudio);
        EXPECT_EQ(mute.InfoText, "Video Size:640x360 Video Length:00:00:02 No sound");
        const FileInfo &song = VideoFileList->Jobs[2];
        EXPECT_FALSE(song.HasVideo);
        EXPECT_TRUE(song.HasAudio);
        EXPECT_NEAR(song.Duration, 4.0, 0.1);
        EXPECT_EQ(song.InfoText, "Audio only Length:00:00:04");
        ASSERT_TRUE(song.Thumbnail.has_value());
        EXPECT_EQ(song.Thumbnail->width, 160);
        // The preview holds the song with its card in place of a picture.
        EXPECT_EQ(window.PreviewPath(), d + "/song.mp3");
        auto *card = window.Panel1->findChild<QLabel *>("AudioCard");
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isVisible());
        // Playing a song moves the knob like a clip does.
        window.btnPlayClick();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            window.timPlayTimer();
            return window.suiImageButton6->x() > 0;
        }, 10000));
        window.btnStopPlayClick();
        if (const char *shots = std::getenv("VELORIN_SHOT_DIR")) window.grab().save(QDir(shots).filePath("main-song.png"));
        // Another job takes the card away.
        window.SelectRowAt(0);
        window.VTMouseUp();
        EXPECT_FALSE(card->isVisible());
        window.close();
    }
    InstallDialogService(nullptr);
}

TEST_F(RealFilesTest, PreviewShowsTheCurrentFrameInPanel1) {
    ASSERT_TRUE(ok) << "ffmpeg could not make the fixtures";
    QTemporaryDir program;
    LinkModules(program);
    DialogDouble dialogs;
    InstallDialogService(&dialogs);
    {
        TfrmMain window(ProgramOptions(program));
        window.show();
        const std::string d = folder->path().toStdString();
        dialogs.openResult = {d + "/clip.avi", d + "/clip.avi", d + "/clip.avi"};
        window.btnAddClick();
        ASSERT_EQ(VideoFileList->Count(), 3);
        QTest::qWait(300);
        auto *surface = window.Panel1->findChild<QWidget *>("VideoSurface");
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(surface->isVisible());
        // 320x240 is 4:3: the frame fills the panel's height, centred.
        EXPECT_EQ(surface->geometry(), QRect(13, 1, 210, 160));
        const QImage shown = surface->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        int coloured = 0;
        for (int y = 0; y < shown.height(); y += 8)
            for (int x = 0; x < shown.width(); x += 8)
                if (qGray(shown.pixel(x, y)) > 40) ++coloured;
        EXPECT_GT(coloured, 50) << "the preview shows no picture";
        if (const char *shots = std::getenv("VELORIN_SHOT_DIR")) {
            window.grab().save(QDir(shots).filePath("main-three-jobs.png"));
            window.Settings->BtnPSPClick();
            window.grab().save(QDir(shots).filePath("main-psp.png"));
        }
        window.close();
    }
    InstallDialogService(nullptr);
}

// Phone videos: a portrait 1080x1920 clip and a landscape-stored clip whose
// display matrix turns it upright. The job list holds the size shown.
TEST_F(RealFilesTest, PhoneClipsAreListedUprightWithThumbnails) {
    ASSERT_TRUE(ok) << "ffmpeg could not make the fixtures";
    const QString d = folder->path();
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30", "-f", "lavfi", "-i",
                      "sine=sample_rate=48000", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                      d + "/portrait.mp4"}));
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                      "sine=sample_rate=48000", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                      d + "/stored.mp4"}));
    // A stream copy with the tag writes the display matrix phones write.
    ASSERT_TRUE(make({"-i", d + "/stored.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", d + "/rotated.mp4"}));
    QTemporaryDir program;
    LinkModules(program);
    DialogDouble dialogs;
    InstallDialogService(&dialogs);
    {
        TfrmMain window(ProgramOptions(program));
        window.show();
        dialogs.messages.clear();
        dialogs.openResult = {(d + "/portrait.mp4").toStdString(), (d + "/rotated.mp4").toStdString()};
        window.btnAddClick();
        for (const Message &m : dialogs.messages) ADD_FAILURE() << m.text;
        ASSERT_EQ(VideoFileList->Count(), 2);
        const FileInfo &portrait = VideoFileList->Jobs[0];
        EXPECT_EQ(portrait.VideoWidth, 1080);
        EXPECT_EQ(portrait.VideoHeight, 1920);
        const FileInfo &rotated = VideoFileList->Jobs[1];
        EXPECT_EQ(rotated.VideoWidth, 360);
        EXPECT_EQ(rotated.VideoHeight, 640);
        EXPECT_EQ(rotated.InfoText, "Video Size:360x640 Video Length:00:00:01");
        for (const FileInfo *job : {&portrait, &rotated}) {
            ASSERT_TRUE(job->Thumbnail.has_value()) << job->SourceFile;
            EXPECT_EQ(job->Thumbnail->width, 160);
            EXPECT_EQ(job->Thumbnail->height, 120);
        }
        if (const char *shots = std::getenv("VELORIN_SHOT_DIR")) window.grab().save(QDir(shots).filePath("main-phone-clips.png"));
        window.close();
    }
    InstallDialogService(nullptr);
}

namespace {
// The ffmpeg command's picture of `path` at `seconds` (accurate seek), as
// top-down BGR rows of the given size; empty when ffmpeg fails.
QByteArray FfmpegPicture(const QString &path, double seconds, int width, int height) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v",
                            "1", "-vf", QString("scale=%1:%2").arg(width).arg(height), "-f", "rawvideo", "-pix_fmt",
                            "bgr24", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    const QByteArray out = ffmpeg.readAllStandardOutput();
    return out.size() == width * height * 3 ? out : QByteArray();
}
// Mean absolute difference of a picture and BGR rows of its size.
double Difference(const QImage &image, const QByteArray &bgr) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull() || bgr.size() != rgb.width() * rgb.height() * 3) return 1e9;
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            const auto *q = reinterpret_cast<const unsigned char *>(bgr.constData()) + (y * rgb.width() + x) * 3;
            sum += std::abs(qBlue(p) - q[0]) + std::abs(qGreen(p) - q[1]) + std::abs(qRed(p) - q[2]);
        }
    return sum / (3.0 * rgb.width() * rgb.height());
}
QImage ThumbnailImage(const JobThumbnail &t) {
    return QImage(t.pixels.data(), t.width, t.height, t.stride, QImage::Format_RGB32).copy();
}
}  // namespace

// A clip with a key frame every 10 s: typing 00:00:07 in Start shows the
// picture at 7 s (not the one at 0 s); the snapshot saves it and the PSP
// thumbnail is taken from it.
TEST_F(RealFilesTest, TypedStartShowsAndSnapsThePictureAtThatTime) {
    ASSERT_TRUE(ok) << "ffmpeg could not make the fixtures";
    const QString clip = folder->path() + "/gop10s.mp4";
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100", "-t", "12", "-c:v", "mpeg4", "-g", "250", "-q:v", "3",
                      "-c:a", "aac", clip}));
    QTemporaryDir program;
    LinkModules(program);
    DialogDouble dialogs;
    InstallDialogService(&dialogs);
    {
        TfrmMain window(ProgramOptions(program));
        window.show();
        dialogs.openResult = {clip.toStdString()};
        window.btnAddClick();
        ASSERT_EQ(VideoFileList->Count(), 1);
        window.medtStart->setText("00:00:07");
        window.medtStartExit();
        EXPECT_NEAR(VideoFileList->Jobs[0].StartTime, 7.0, 1e-9);

        const QString saved = QDir(program.path()).filePath("frame.bmp");
        dialogs.saveResult = saved.toStdString();
        window.SaveSnapshot();
        const QImage frame(saved);
        ASSERT_EQ(frame.size(), QSize(320, 240));
        const double at7 = Difference(frame, FfmpegPicture(clip, 7.0, 320, 240));
        EXPECT_LT(at7, 3.0);
        for (double other : {0.0, 6.96, 7.04})
            EXPECT_LT(at7, Difference(frame, FfmpegPicture(clip, other, 320, 240))) << "closer to " << other;

        window.Settings->BtnPSPClick();
        VideoFileList->Jobs[0].Thumbnail.reset();
        window.btnPSPPreviewClick();
        ASSERT_TRUE(VideoFileList->Jobs[0].Thumbnail.has_value());
        const QImage thumbnail = ThumbnailImage(*VideoFileList->Jobs[0].Thumbnail);
        ASSERT_EQ(thumbnail.size(), QSize(160, 120));
        const double thumb7 = Difference(thumbnail, FfmpegPicture(clip, 7.0, 160, 120));
        EXPECT_LT(thumb7, 8.0);
        EXPECT_LT(thumb7, Difference(thumbnail, FfmpegPicture(clip, 0.0, 160, 120)));
        window.close();
    }
    InstallDialogService(nullptr);
}

// A PAL capture stored 720x576 and flagged 16:9: the preview is laid out
// 16:9, the saved frame is 1024x576 and the thumbnail has bars above and
// below; the job keeps the stored size besides the one it is seen at.
TEST_F(RealFilesTest, WidePalCaptureIsShownAtItsShape) {
    ASSERT_TRUE(ok) << "ffmpeg could not make the fixtures";
    const QString pal = folder->path() + "/pal169.mpg";
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
                      "sine=sample_rate=48000", "-t", "1", "-vf", "setsar=64/45", "-c:v", "mpeg2video", "-q:v", "3",
                      "-c:a", "mp2", pal}));
    QTemporaryDir program;
    LinkModules(program);
    DialogDouble dialogs;
    InstallDialogService(&dialogs);
    {
        TfrmMain window(ProgramOptions(program));
        window.show();
        dialogs.openResult = {pal.toStdString()};
        window.btnAddClick();
        ASSERT_EQ(VideoFileList->Count(), 1);
        const FileInfo &job = VideoFileList->Jobs[0];
        EXPECT_EQ(job.VideoWidth, 720);
        EXPECT_EQ(job.VideoHeight, 576);
        EXPECT_EQ(job.DisplayWidth, 1024);
        EXPECT_EQ(job.DisplayHeight, 576);
        QTest::qWait(300);
        auto *surface = window.Panel1->findChild<QWidget *>("VideoSurface");
        ASSERT_NE(surface, nullptr);
        // Laid out for 1024x576; the picture fills that place at exactly 16:9.
        const VideoRect r = FitVideoRect(window.Panel1->width(), window.Panel1->height(), 1024, 576);
        EXPECT_EQ(surface->x(), r.left);
        EXPECT_EQ(surface->width(), r.width);
        EXPECT_NEAR(surface->height(), r.width * 9.0 / 16.0, 1.0);
        EXPECT_NEAR(surface->y() + surface->height() / 2.0, r.top + r.height / 2.0, 1.0);

        const QString saved = QDir(program.path()).filePath("frame.bmp");
        dialogs.saveResult = saved.toStdString();
        window.SaveSnapshot();
        const QImage frame(saved);
        ASSERT_EQ(frame.size(), QSize(1024, 576));
        EXPECT_LT(Difference(frame, FfmpegPicture(pal, 0.0, 1024, 576)), 6.0);

        ASSERT_TRUE(job.Thumbnail.has_value());
        const QImage thumbnail = ThumbnailImage(*job.Thumbnail);
        ASSERT_EQ(thumbnail.size(), QSize(160, 120));
        // 16:9 in 160x120: rows 15 to 104 hold the picture.
        for (int x = 0; x < 160; x += 8) {
            EXPECT_EQ(qGray(thumbnail.pixel(x, 3)), 0) << x;
            EXPECT_EQ(qGray(thumbnail.pixel(x, 116)), 0) << x;
        }
        QImage inner = thumbnail.copy(0, 15, 160, 90);
        EXPECT_LT(Difference(inner, FfmpegPicture(pal, 0.0, 160, 90)), 10.0);
        if (const char *shots = std::getenv("VELORIN_SHOT_DIR")) window.grab().save(QDir(shots).filePath("main-pal169.png"));
        window.close();
    }
    InstallDialogService(nullptr);
}

int main(int argc, char **argv) {
    // Also for test discovery, which runs without the test environment.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    qtwin::InstallQtWindowSystem();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    qtwin::UninstallQtWindowSystem();
    return result;
}
