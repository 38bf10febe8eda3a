// PSP thumbnails, finding the device, the copy with progress, the upload,
// and the finish dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brantel/brantel.h"
#include "convcore/BatchSteps.h"
#include "convcore/PspTransfer.h"
#include "conversion/TfrmFinish.h"
#include "conversion/TfrmStart.h"
#include "core/VideoFileList.h"
#include "platform/shell.h"
#include "platform/volumes.h"
#include "platform/window.h"
#include "support.h"

using namespace velorin::conv;

namespace {

// A fake mount table and kernel device tree: each volume is a folder under
// the temporary folder, its disk marked removable or not.
class FakeVolumes {
public:
    // Keeps a reference, not a copy, so the TempDir passed in must outlive this object; in the
    // tests it is declared first or is a fixture member, so it does.
    explicit FakeVolumes(const convtest::TempDir &dir) : dir_(dir) {}
    // Replaces the sources that Add installed when the object goes away, so one test's fake mount
    // table and device tree do not carry over to the next test.
    ~FakeVolumes() { platform::SetVolumeSourcesForTest("", ""); }

    // Builds one fake volume and returns its mount folder. For Add("sdc", true, true) it creates
    // mnt/sdc/MP_ROOT/100MNV01, writes "1" to sys/block/sdc/removable, appends "/dev/sdc1
    // <tmp>/mnt/sdc vfat rw 0 0" to the table and points the platform at both again.
    std::string Add(const std::string &disk, bool removable, bool withPspFolder) {
        const std::string mount = dir_.file("mnt/" + disk);
        std::filesystem::create_directories(mount);
        if (withPspFolder) std::filesystem::create_directories(mount + "/MP_ROOT/100MNV01");
        const std::string block = dir_.file("sys/block/" + disk);
        std::filesystem::create_directories(block);
        // Holds a single digit and a newline, in the layout of the kernel's per-disk removable
        // attribute.
        std::ofstream(block + "/removable") << (removable ? "1\n" : "0\n");
        // The mount line names the first partition (sdc1), while the removable flag is stored
        // under the whole disk's name (sdc).
        table_ += "/dev/" + disk + "1 " + mount + " vfat rw 0 0\n";
        // The whole table is rewritten on each call, so every volume added earlier stays listed,
        // in the order Add was called.
        std::ofstream(dir_.file("mounts")) << table_;
        platform::SetVolumeSourcesForTest(dir_.file("mounts"), dir_.file("sys"));
        return mount;
    }

private:
    // Borrowed folder under which both mnt/ and sys/ are built.
    const convtest::TempDir &dir_;
    // Every mount line added so far, kept so each Add can write out the full table.
    std::string table_;
};

// One posted message with its window dropped, since TakePosted keeps only the messages for a
// single window.
struct Posted {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Without an installed window system the platform keeps posted messages.
std::vector<Posted> TakePosted(HWND window) {
    // Takes the platform's whole headless queue. Messages for other windows are discarded, not put
    // back, so calling this before an action empties the queue and a second call sees only what
    // that action posted.
    std::vector<Posted> out;
    for (const auto &m : platform::TakeHeadlessPostedMessages())
        if (m.window == window) out.push_back({m.message, m.wparam, m.lparam});
    return out;
}

// An arbitrary handle that never refers to a real window; it is only compared against the window
// stored with each posted message.
HWND FakeWindow() { return reinterpret_cast<HWND>(std::uintptr_t(0x5150)); }

}  // namespace

TEST(PspFind, RemovableVolumeWithTheVideoFolder) {
    convtest::TempDir dir;
    FakeVolumes volumes(dir);
    std::string folder;
    EXPECT_FALSE(FindPSPVideoFolder(folder)) << "empty mount table";
    volumes.Add("sda", false, true);                 // fixed disk with the folder: not a PSP
    volumes.Add("sdb", true, false);                 // card reader without the folder
    // Only this third volume is both removable and holds the folder, so the finder must pass over
    // sda and sdb. The result is the video folder inside the mount, not the mount itself.
    const std::string psp = volumes.Add("sdc", true, true);
    ASSERT_TRUE(FindPSPVideoFolder(folder));
    EXPECT_EQ(folder, psp + "/MP_ROOT/100MNV01");
}

// MP_ROOT alone is not enough, because 100MNV01 must exist too. On failure the output argument
// keeps whatever it held before.
TEST(PspFind, MemoryStickWithoutTheFolderIsNoPsp) {
    convtest::TempDir dir;
    FakeVolumes volumes(dir);
    const std::string mount = volumes.Add("sdd", true, false);
    std::filesystem::create_directories(mount + "/MP_ROOT");
    std::string folder = "unchanged";
    EXPECT_FALSE(FindPSPVideoFolder(folder));
    EXPECT_EQ(folder, "unchanged");
}

// Each row pairs a file size with the percentages the progress messages should carry. The values
// fit steps of 500 bytes with the percentage rounded down. For 1001 bytes, 500 gives 49, 1000
// gives 99 and 1001 gives 100. An empty file posts no progress at all, only the completion
// message.
TEST(PspCopy, ProgressThenCompletion) {
    struct Row {
        std::size_t bytes;
        std::vector<WPARAM> percents;
    };
    const Row rows[] = {{1000, {50, 100}}, {0, {}}, {250, {100}}, {1001, {49, 99, 100}}};
    for (const Row &row : rows) {
        convtest::TempDir dir;
        const std::string source = dir.file("in.mp4"), destination = dir.file("out.mp4");
        convtest::WriteFile(source, row.bytes);
        // Drains anything left in the queue so the count below covers this copy alone.
        TakePosted(FakeWindow());
        CopyFileWithProgress(source, destination, FakeWindow());
        const auto posted = TakePosted(FakeWindow());
        // The extra message is the completion, which always comes last.
        ASSERT_EQ(posted.size(), row.percents.size() + 1) << row.bytes;
        for (std::size_t i = 0; i < row.percents.size(); ++i) {
            EXPECT_EQ(posted[i].message, kCopyProgressMessage);
            EXPECT_EQ(posted[i].wparam, row.percents[i]) << row.bytes;
            EXPECT_EQ(posted[i].lparam, 0);
        }
        // Completion is marked by wparam 0 and lparam 1, while progress messages carry lparam 0.
        EXPECT_EQ(posted.back().wparam, 0u);
        EXPECT_EQ(posted.back().lparam, 1);
        EXPECT_EQ(std::filesystem::file_size(destination), row.bytes);
        // Byte-for-byte comparison. The sizes were already checked equal, so the three-iterator
        // std::equal cannot read past the end of the destination.
        std::ifstream a(source, std::ios::binary), b(destination, std::ios::binary);
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));
    }
}

// A missing source and a destination in a missing folder both raise CopyError before anything is
// posted, so the queue stays empty.
TEST(PspCopy, FailuresRaiseAndPostNothing) {
    convtest::TempDir dir;
    convtest::WriteFile(dir.file("in.mp4"), 100);
    TakePosted(FakeWindow());
    EXPECT_THROW(CopyFileWithProgress(dir.file("missing.mp4"), dir.file("o.mp4"), FakeWindow()), CopyError);
    EXPECT_THROW(CopyFileWithProgress(dir.file("in.mp4"), dir.file("no/such/dir/o.mp4"), FakeWindow()),
                 CopyError);
    EXPECT_TRUE(TakePosted(FakeWindow()).empty());
}

// Writes to /dev/full fail once data is flushed. The optional callback must receive some text, and
// no completion message may be posted, although progress messages can be.
TEST(PspCopy, FullDeviceIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    convtest::TempDir dir;
    convtest::WriteFile(dir.file("in.mp4"), 2000);
    // Static, so the capture-free lambda can reach it without capturing; it is cleared because a
    // static keeps its value across repeated runs of the test.
    static std::string reported;
    reported.clear();
    EXPECT_THROW(CopyFileWithProgress(dir.file("in.mp4"), "/dev/full", FakeWindow(),
                                      [](const std::string &text) { reported = text; }),
                 CopyError);
    EXPECT_FALSE(reported.empty());
    for (const auto &m : TakePosted(FakeWindow())) EXPECT_NE(m.lparam, 1) << "no completion";
}

// A 160x120 BMP must come out as a JPEG that starts with the FF D8 start-of-image marker, has a
// baseline FF C0 frame and no progressive FF C2 frame, which is checked again through ffprobe.
TEST(PspThumbnail, BaselineJpegFromBitmap) {
    convtest::TempDir dir;
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 240));
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.file("t.bmp")), "BMP"));
    EXPECT_TRUE(BmpToJpeg(dir.file("t.bmp"), dir.file("t.THM")));
    QFile file(QString::fromStdString(dir.file("t.THM")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 4);
    EXPECT_EQ(uchar(bytes[0]), 0xFF);
    EXPECT_EQ(uchar(bytes[1]), 0xD8);
    EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xC0", 2))) << "baseline frame header";
    EXPECT_FALSE(bytes.contains(QByteArray("\xFF\xC2", 2))) << "no progressive frame";
    // With csv=p=0, ffprobe prints a line like "mjpeg,160,120,<pix_fmt>", so the check below
    // matches the start of that line.
    const std::string probe = convtest::Capture(
        "ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 '" +
        dir.file("t.THM") + "'");
    EXPECT_NE(probe.find("mjpeg,160,120"), std::string::npos) << probe;

    // A missing bitmap and a destination in a missing folder are both reported by throwing
    // CopyError, not by returning false.
    EXPECT_THROW(BmpToJpeg(dir.file("missing.bmp"), dir.file("x.THM")), CopyError);
    EXPECT_THROW(BmpToJpeg(dir.file("t.bmp"), dir.file("no/dir/x.THM")), CopyError);
    // Drops the last four characters, here ".mp4", and appends the given suffix.
    EXPECT_EQ(ReplaceLastFour("/t/PSP/M4V20002.mp4", ".THM"), "/t/PSP/M4V20002.THM");
    EXPECT_EQ(ReplaceLastFour("/t/PSP/M4V20002.mp4", ".bmp"), "/t/PSP/M4V20002.bmp");
}

// The thumbnail velorin-cli writes for a PSP output, made from a standing
// picture: a 1080x1920 clip and a 640x360 one flagged to be shown turned a
// quarter. Both must stand in the 160x120 frame between black side bars
// (about 68 columns of picture), never be squeezed to fill it.
TEST(PspThumbnail, StandingPicturesKeepTheirShape) {
    // The global Initialize must succeed before GrabFrameFromMovie is used below.
    convtest::TempDir dir;
    ASSERT_TRUE(::Initialize());
    // A flat 640x360 clip that the turned case copies and tags with a quarter turn.
    const std::string flat = dir.file("flat.mp4");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=white:size=640x360:rate=25 -t 1 "
                           "-c:v libx264 -pix_fmt yuv420p '" + flat + "'").c_str()), 0);
    struct Case {
        const char *name;
        std::string make;  // writes the source
    } const cases[] = {
        {"tall.mp4", "-f lavfi -i color=c=white:size=1080x1920:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p"},
        // The turn is a tag of the stream: copy the stream and tag it.
        {"turned.mp4", "-i '" + flat + "' -c copy -metadata:s:v:0 rotate=90"},
    };
    // SCOPED_TRACE labels every failure in this pass with the case's name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(c.name);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y " + c.make + " '" + source + "'").c_str()), 0);
        const std::string output = dir.file(std::string("M4V") + c.name);
        std::string line;
        // MakePspThumbnail gets the output video's path and a callback that writes a bitmap of the
        // frame at time 0.0 to the path it is given. On failure, line carries the reason, which is
        // streamed into the assertion message.
        ASSERT_TRUE(MakePspThumbnail(
            output, [&](const std::string &bmp) { return ::GrabFrameFromMovie(source.c_str(), bmp.c_str(), 0.0); },
            line))
            << line;
        // The thumbnail sits beside the output video, with the same name ending in .THM.
        const std::string thm = ReplaceLastFour(output, ".THM");
        // Decoded by ffmpeg, one grey byte a pixel, top row first.
        const std::string gray =
            convtest::Capture("ffmpeg -loglevel error -i '" + thm + "' -f rawvideo -pix_fmt gray -");
        // One byte per pixel, so exactly 19200 bytes means a 160x120 image.
        ASSERT_EQ(gray.size(), 160u * 120u);
        // Average grey level of one column across all 120 rows.
        auto column = [&](int x) {
            long sum = 0;
            for (int y = 0; y < 120; ++y) sum += static_cast<unsigned char>(gray[std::size_t(y * 160 + x)]);
            return sum / 120;
        };
        // Fitted to a height of 120, a 1080x1920 picture is 120*1080/1920 = 67.5 columns wide, and
        // a turned 640x360 one (360x640) is also 67.5. Centred, the picture spans roughly columns
        // 46 to 114, so these columns must be black bar and the middle ones white.
        for (int x : {0, 20, 40, 120, 140, 159}) EXPECT_LT(column(x), 40) << "bar column " << x;
        for (int x : {60, 80, 100}) EXPECT_GT(column(x), 200) << "picture column " << x;
    }
}

namespace {

// Builds a conversion window on a fake graph and a fake main window, with the PSP category
// selected. The form is declared last, so it is destroyed before the main window and job list it
// points to.
class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        ConversionEnv env;
        env.mainWindow = &main;
        env.jobs = &jobs;
        env.graph = std::make_unique<convtest::FakeGraph>();
        form = std::make_unique<TfrmStart>(std::move(env));
        main.Select(Category::PSP);
    }
    // Substring search over the whole log text, so each check matches anywhere in the log.
    bool LogHas(const QString &text) const { return form->memLog->toPlainText().contains(text); }

    convtest::TempDir dir;
    convtest::ScopedDialogs dialogs;
    convtest::FakeMainWindow main;
    velorin::TVideoFileList jobs;
    std::unique_ptr<TfrmStart> form;
};

}  // namespace

// The only volume is removable but has no video folder. That gives exactly one information box and
// no copy lines in the log.
TEST_F(Upload, NoDeviceIsANotice) {
    FakeVolumes volumes(dir);
    volumes.Add("sdb", true, false);
    form->OutputFiles << QString::fromStdString(dir.file("M4V20002.mp4"));
    form->UploadToPSP();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Faild to find PSP device.");
    EXPECT_EQ(dialogs->boxes[0].icon, velorin::MsgIcon::Information);
    EXPECT_FALSE(LogHas("Copy "));
}

// Two outputs, where the second has no thumbnail on disk. Every copied file must match its
// source's size on the device.
TEST_F(Upload, CopiesVideosAndThumbnailsAndReportsEach) {
    FakeVolumes volumes(dir);
    const std::string psp = volumes.Add("sdc", true, true) + "/MP_ROOT/100MNV01";
    const std::string out = dir.file("out");
    std::filesystem::create_directories(out);
    convtest::WriteFile(out + "/M4V20002.mp4", 1200);
    convtest::WriteFile(out + "/M4V20002.THM", 300);
    convtest::WriteFile(out + "/M4V20003.mp4", 800);  // its thumbnail is missing
    form->OutputFiles << QString::fromStdString(out + "/M4V20002.mp4")
                      << QString::fromStdString(out + "/M4V20003.mp4");
    // A second press while the copy runs is refused.
    QTimer::singleShot(0, form.get(), [this] { form->UploadToPSP(); });
    // The zero-delay timer can only fire while this call runs the event loop during the copy, so
    // the nested call arrives while an upload is in progress and must be refused in the log.
    form->UploadToPSP();
    EXPECT_TRUE(LogHas("An upload to the PSP is already running."));
    EXPECT_TRUE(LogHas(QString::fromStdString("Find video folder on PSP: " + psp)));
    for (const char *name : {"M4V20002.mp4", "M4V20002.THM", "M4V20003.mp4"}) {
        EXPECT_TRUE(LogHas(QString::fromStdString("Copy " + out + "/" + name + " to " + psp + "/" + name +
                                                  " successful.")))
            << name;
        EXPECT_EQ(std::filesystem::file_size(psp + "/" + name), std::filesystem::file_size(out + "/" + name));
    }
    // A video whose thumbnail could not be made is still a copied video.
    EXPECT_TRUE(LogHas(QString::fromStdString(out + "/M4V20003.mp4 has no thumbnail to copy.")));
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->boxes.back().text, "Copy to PSP device successful.");
    EXPECT_FALSE(form->Uploading());
}

// A PSP that fills during the second copy (the process's file size limit
// stands in for the full memory stick): that copy is named with its reason,
// its parts are taken off the device, and the end message counts.
TEST_F(Upload, AFullDeviceNamesTheFailedCopyAndRemovesIt) {
    // The process's file size limit of 100000 bytes lets the 20000-byte video and both thumbnails
    // through but stops the 200000-byte video, whose write fails with "File too large". The limit
    // is lifted straight after the upload, so the checks and later tests are not affected.
    FakeVolumes volumes(dir);
    const std::string psp = volumes.Add("sdd", true, true) + "/MP_ROOT/100MNV01";
    const std::string out = dir.file("out");
    std::filesystem::create_directories(out);
    convtest::WriteFile(out + "/M4V20002.mp4", 20000);
    convtest::WriteFile(out + "/M4V20002.THM", 300);
    convtest::WriteFile(out + "/M4V20003.mp4", 200000);
    convtest::WriteFile(out + "/M4V20003.THM", 300);
    form->OutputFiles << QString::fromStdString(out + "/M4V20002.mp4")
                      << QString::fromStdString(out + "/M4V20003.mp4");
    convtest::FileSizeLimit full(100000);
    ASSERT_TRUE(full.Set());
    form->UploadToPSP();
    full.Lift();
    EXPECT_TRUE(std::filesystem::exists(psp + "/M4V20002.mp4"));
    EXPECT_TRUE(std::filesystem::exists(psp + "/M4V20002.THM"));
    EXPECT_TRUE(LogHas(QString::fromStdString("Copy " + out + "/M4V20003.mp4 to " + psp +
                                              "/M4V20003.mp4 failed: File too large")));
    EXPECT_TRUE(LogHas(QString::fromStdString("The partial copies of " + out + "/M4V20003.mp4 were removed from the PSP.")));
    // Neither the .mp4 nor the .THM of the failed video may remain on the device, while the first
    // video's pair stays.
    EXPECT_FALSE(std::filesystem::exists(psp + "/M4V20003.mp4"));
    EXPECT_FALSE(std::filesystem::exists(psp + "/M4V20003.THM"));
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->boxes.back().text, "1 of 2 files were copied to the PSP; 1 failed. The log says why.");
}

// The main window at 120,70 with size 812x590 has its centre near (525, 364), and the active
// conversion window has its centre near (779, 639). The dialog's frame must be centred within one
// pixel of the main window's centre.
TEST(FinishDialog, IsCentredOnTheMainWindowNotTheConversionWindow) {
    convtest::ScopedDialogs dialogs;
    // As in the program: a frameless main window, and the conversion window
    // over it, active, when the batch ends.
    QWidget main;
    main.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    main.setGeometry(120, 70, 812, 590);
    main.show();
    QWidget conversion;
    conversion.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    conversion.setGeometry(500, 400, 560, 480);
    conversion.show();
    conversion.activateWindow();
    QApplication::setActiveWindow(&conversion);

    QRect frame;
    // Fires once the modal dialog's event loop is running, records the dialog's frame and rejects
    // it, which makes RunFinishDialog return false.
    QTimer::singleShot(0, [&frame] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            frame = dialog->frameGeometry();
            dialog->reject();
        }
    });
    EXPECT_FALSE(RunFinishDialog("/home/u/out/", &main));
    ASSERT_TRUE(frame.isValid());
    const QPoint off = frame.center() - main.frameGeometry().center();
    EXPECT_LE(std::abs(off.x()), 1) << off.x() << "," << off.y();
    EXPECT_LE(std::abs(off.y()), 1) << off.x() << "," << off.y();
}

// Checks a fresh dialog's defaults, the four-line caption that FormShow builds with \r\n
// separators, and how each button affects visibility, UploadRequested and the result.
TEST(FinishDialog, CaptionButtonsAndAnswer) {
    convtest::ScopedDialogs dialogs;
    TfrmFinish finish;
    EXPECT_EQ(finish.objectName(), "frmFinish");
    EXPECT_FALSE(finish.UploadRequested);
    EXPECT_TRUE(finish.OutputFolder.empty());
    finish.OutputFolder = "/home/u/Tarvextemp/PSP/";
    finish.FormShow();
    const QStringList lines = finish.lblMain->text().split("\r\n");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "All process finish!");
    EXPECT_EQ(lines[1], "Output video folder: /home/u/Tarvextemp/PSP/");
    EXPECT_EQ(lines[2], "Next step: Connect your PSP to your PC via USB cable, ");
    EXPECT_EQ(lines[3], "and then click \"Upload to PSP\" button.");

    finish.show();
    // Each click opens the folder through the dialog service and leaves the dialog showing, so
    // three clicks record three opens.
    for (int i = 0; i < 3; ++i) finish.btnOpenFolder->click();
    EXPECT_TRUE(finish.isVisible()) << "opening the folder keeps the dialog open";
    EXPECT_EQ(dialogs->shellOpened, std::vector<std::string>(3, "/home/u/Tarvextemp/PSP/"));
    finish.btnCancel->click();
    EXPECT_FALSE(finish.isVisible());
    EXPECT_FALSE(finish.UploadRequested);

    finish.show();
    // This button closes the dialog without asking for an upload; only btnUploadToPSP sets
    // UploadRequested and accepts.
    finish.suiImageButton2->click();
    EXPECT_FALSE(finish.UploadRequested);
    finish.show();
    finish.btnUploadToPSP->click();
    EXPECT_TRUE(finish.UploadRequested);
    EXPECT_EQ(finish.result(), QDialog::Accepted);
}

// Mode 0 and mode 1 use the dialog service when it succeeds. Mode 2 goes straight to the
// platform's opener, set here to the "true" command, so the service's count stays the same.
TEST(OpenInShellModes, FallsBackInTurn) {
    convtest::ScopedDialogs dialogs;
    dialogs->shellResult = true;
    EXPECT_TRUE(OpenInShell("/tmp", 0));
    EXPECT_EQ(dialogs->shellOpened.size(), 1u);
    EXPECT_TRUE(OpenInShell("/tmp", 1));
    EXPECT_EQ(dialogs->shellOpened.size(), 2u);
    // Mode 2 skips the dialog service and uses the platform's opener.
    platform::SetShellOpenerForTest("true");
    EXPECT_TRUE(OpenInShell("/tmp", 2));
    EXPECT_EQ(dialogs->shellOpened.size(), 2u);
    // When the service fails, mode 0 goes on to the platform's opener.
    dialogs->shellResult = false;
    EXPECT_TRUE(OpenInShell("/tmp", 0));
    // With both the service and the opener failing, mode 1 returns false. The opener is then set
    // back to an empty command.
    platform::SetShellOpenerForTest("false");
    EXPECT_FALSE(OpenInShell("/tmp", 1));
    platform::SetShellOpenerForTest("");
}

// A 200000-byte video copied in many steps gives the zero-delay timer a chance to close the window
// while the copy is running. The upload must stop before the thumbnail, log the cancellation, show
// no success box and leave the window hidden.
TEST_F(Upload, ClosingTheWindowStopsTheCopy) {
    FakeVolumes volumes(dir);
    const std::string psp = volumes.Add("sde", true, true) + "/MP_ROOT/100MNV01";
    const std::string out = dir.file("out");
    std::filesystem::create_directories(out);
    convtest::WriteFile(out + "/M4V20002.mp4", 200000);
    convtest::WriteFile(out + "/M4V20002.THM", 300);
    form->OutputFiles << QString::fromStdString(out + "/M4V20002.mp4");
    form->show();
    QTimer::singleShot(0, form.get(), [this] { form->reject(); });
    form->UploadToPSP();
    EXPECT_TRUE(LogHas("The upload to the PSP was cancelled."));
    EXPECT_FALSE(LogHas("M4V20002.THM successful."));
    for (const auto &box : dialogs->boxes) EXPECT_NE(box.text, "Copy to PSP device successful.");
    EXPECT_FALSE(form->isVisible()) << "the window closes once the copy has stopped";
    EXPECT_FALSE(form->Uploading());
}
