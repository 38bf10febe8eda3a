/*
 * Test doubles and helpers for the conversion tests: a scripted dialog service, a fake conversion
 * graph, a fake main window, a file-size limit, file writers, an event-loop wait and the test
 * entry point. FakeGraph keeps all its state in public fields that tests inspect. OpenSource
 * closes any earlier source, records what was asked and marks the graph created. Most later calls
 * report success only while it is created. Run writes output at the last path given to
 * SetEncoderSettings, using the single clip WritePlayable generates per process.
 */
#include "support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace convtest {

velorin::MsgResult DialogDouble::MessageBox(const std::string &text, const std::string &caption,
                                            velorin::MsgButtons buttons, velorin::MsgIcon icon) {
    // Every box is recorded, including those answered from the queue.
    boxes.push_back({text, caption, buttons, icon});
    // Queued answers are used first, in order; an empty queue falls back to Yes for YesNo or
    // YesNoCancel boxes and Ok for any other buttons.
    if (!answers.empty()) {
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return buttons == velorin::MsgButtons::YesNo || buttons == velorin::MsgButtons::YesNoCancel
               ? velorin::MsgResult::Yes
               : velorin::MsgResult::Ok;
}

bool FakeGraph::OpenSource(const std::string &path) {
    // Reopening counts a close of the earlier source and clears running.
    Close();
    opened.push_back(path);
    openedTracks.push_back(audioTrack);
    // A subtitle file wins over a track; with no file and a track of 0 or less, the empty string
    // is recorded.
    openedSubtitles.push_back(!subtitleFile.empty() ? subtitleFile
                              : subtitleTrack > 0   ? "track " + std::to_string(subtitleTrack)
                                                    : std::string());
    const auto problem = subtitleProblems.find(path);
    subtitleProblem = problem != subtitleProblems.end() ? problem->second : std::string();
    created = true;
    // A callback from an earlier source must not fire for this one, so callers set it again after
    // each open.
    callback = nullptr;
    // Created stays true even when the script refuses the open, so a later Close still counts.
    return script.open(path);
}
void FakeGraph::Close() {
    if (created) ++closes;
    created = false;
    running = false;
}
bool FakeGraph::SetCompletionCallback(velorin::conv::CompletionCallback cb) {
    if (!created) return false;
    callback = cb;
    return true;
}
bool FakeGraph::ReplaceRenderWithEncoder(bool audioOnly) {
    audioOnlyArgs.push_back(audioOnly);
    return created && script.replace;
}
bool FakeGraph::SetEncoderSettings(const Mpeg2Parameter &record) {
    records.push_back(record);
    // A null OutputPath is recorded as an empty string, which Run then writes as-is.
    outputPaths.push_back(record.OutputPath ? record.OutputPath : "");
    return created && script.settings;
}
bool FakeGraph::SetStartStopPosition(double start, double stop) {
    ranges.emplace_back(start, stop);
    return created;
}
bool FakeGraph::Run() {
    running = created && script.run;
    // The encoder opens its output when the graph runs.
    if (running && script.writes && !outputPaths.empty()) {
        const std::string &path = outputPaths.back();
        // A path ending in '/' is a DVD folder, so "/out/00001_dvd/" gets
        // "/out/00001_dvd/MPEG2_1.vob".
        if (script.onRun)
            script.onRun(path);
        else if (!path.empty() && path.back() == '/')
            WritePlayable(path + "MPEG2_1.vob");
        else
            WritePlayable(path);
    }
    return running;
}
bool FakeGraph::Stop() {
    // A stop is counted even when no source is open.
    ++stops;
    running = false;
    return created;
}
bool FakeGraph::GetCurrentPosition(double *seconds) {
    // The reported position comes only from the script, never from elapsed time.
    if (!created) return false;
    *seconds = script.position;
    return true;
}

FakeMainWindow::FakeMainWindow() {
    // Each control is parented to the window, so Qt deletes it along with the window.
    auto combo = [this](const char *name, QStringList items, int index) {
        auto *c = new QComboBox(this);
        c->setObjectName(name);
        c->addItems(items);
        c->setCurrentIndex(index);
        return c;
    };
    cbbResolution = combo("cbbResolution", {"Original Size", "Costom Size", "320 X 240"}, 2);
    cbbFrameRate = combo("cbbFrameRate", {"14.985", "23.97", "25", "29.97", "30"}, 2);
    cbbChannels = combo("cbbChannels", {"Mono", "Stereo"}, 1);
    cbbKeepAspect = combo("cbbKeepAspect", {"False", "True"}, 1);
    cbbVideoCode = combo("cbbVideoCode", {"A", "B"}, 0);
    cbbOutoutType = combo("cbbOutoutType", {"*.a", "*.b"}, 0);
    WidthBit = new QSpinBox(this);
    WidthBit->setObjectName("WidthBit");
    WidthBit->setRange(0, 4096);
    WidthBit->setValue(320);
    HeightBit = new QSpinBox(this);
    HeightBit->setObjectName("HeightBit");
    HeightBit->setRange(0, 4096);
    HeightBit->setValue(240);
    edtVideoBit = new QLineEdit("900", this);
    edtVideoBit->setObjectName("edtVideoBit");
    edtAudioBit = new QLineEdit("96", this);
    edtAudioBit->setObjectName("edtAudioBit");
    iQuality = new QLineEdit("3", this);
    iQuality->setObjectName("iQuality");
    trckbrVolume = new QSlider(this);
    trckbrVolume->setObjectName("trckbrVolume");
    trckbrVolume->setRange(0, 200);
    trckbrVolume->setValue(100);
    // One button per category, named "Btn" plus the category name, so lookups by name find it.
    for (int i = 0; i < velorin::conv::kCategoryCount; ++i) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString("Btn") + velorin::conv::CategoryName(Category(i)));
        buttons.push_back(b);
    }
    Select(Category::AVI);
}

void FakeMainWindow::Select(Category category) {
    // Only the selected category's button is disabled; all others are enabled.
    for (int i = 0; i < int(buttons.size()); ++i) buttons[i]->setEnabled(i != int(category));
}

bool MakeClip(const std::string &path, double seconds, int width, int height) {
    return testsupport::MakeMedia(path, "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                            ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                                            std::to_string(seconds) + " -c:v mpeg4 -q:v 5 -c:a mp3 -b:a 96k") &&
           std::filesystem::exists(path);
}

void WritePlayable(const std::string &path) {
    // One short clip per test process, copied for every output and removed
    // when the process ends.
    struct Clip {
        testsupport::TempDir dir{"convtest-playable"};
        std::string path = dir.File("clip.avi");
        Clip() { MakeClip(path, 0.4, 64, 48); }
    };
    // If MakeClip failed, the copy below fails and the output becomes an empty file.
    static const Clip clip;
    std::error_code error;
    std::filesystem::copy_file(clip.path, path, std::filesystem::copy_options::overwrite_existing, error);
    if (error) WriteFile(path, 0);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    // On failure nothing changes, set_ stays false and Lift does nothing.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    before_ = limit.rlim_cur;
    // The write fails with EFBIG instead of the signal ending the process.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit is left as it was.
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() { Lift(); }

void FileSizeLimit::Lift() {
    if (!set_) return;
    rlimit limit{};
    // The hard limit is read again so only the soft limit is restored; clearing set_ makes the
    // destructor's Lift a no-op.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler_);
    set_ = false;
}

void WriteFile(const std::string &path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    // Byte i holds the low byte of i*31+7 (7, 38, 69, ...), so the content is not uniform.
    for (std::size_t i = 0; i < bytes; ++i) out.put(char(i * 31 + 7));
}

bool WaitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done is checked before the timeout, so it is honoured even with a timeout of 0; each
        // round may take about 55 ms, so the wait can overrun.
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace convtest

int main(int argc, char **argv) {
    // Set before QApplication is built, so widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
