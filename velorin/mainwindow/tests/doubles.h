// Doubles for the main window tests: a dialog service that records every
// call and answers from a script, and a media graph that plays scripted
// files.
#pragma once

#include <QColor>
#include <QImage>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/DialogService.h"
#include "mainwindow/PreviewGraph.h"

namespace testing_doubles {

// One recorded MessageBox call with all four of its arguments.
struct Message {
    std::string text, caption;
    velorin::MsgButtons buttons;
    velorin::MsgIcon icon;
};

// Every request is appended to a public vector for the test to inspect, and each answer comes from
// a public field the test sets beforehand.
class DialogDouble : public velorin::DialogService {
public:
    std::vector<Message> messages;
    std::deque<velorin::MsgResult> answers;  // then `defaultAnswer`
    velorin::MsgResult defaultAnswer = velorin::MsgResult::No;
    std::vector<std::string> openResult;
    std::vector<velorin::FileDialogRequest> openRequests, saveRequests;
    std::string saveResult;
    std::vector<std::string> shellOpened;
    bool shellOpenAnswers = true;  // false: no handler on this desktop
    std::vector<std::string> documentsShown;
    bool showDocumentAnswers = true;

    // The call is recorded before anything else. An Ok-only box returns Ok without using a
    // scripted answer, so answers {Yes} over an Ok box and then a YesNo box gives Ok, then Yes.
    velorin::MsgResult MessageBox(const std::string &text, const std::string &caption, velorin::MsgButtons buttons,
                                  velorin::MsgIcon icon) override {
        messages.push_back({text, caption, buttons, icon});
        if (buttons == velorin::MsgButtons::Ok) return velorin::MsgResult::Ok;
        if (answers.empty()) return defaultAnswer;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Returns the same openResult on every call; it is not used up.
    std::vector<std::string> OpenFiles(const velorin::FileDialogRequest &request) override {
        openRequests.push_back(request);
        return openResult;
    }
    std::string SaveFile(const velorin::FileDialogRequest &request) override {
        saveRequests.push_back(request);
        return saveResult;
    }
    // Records nothing and always answers with an empty folder.
    std::string SelectFolder(const std::string &, const std::string &) override { return {}; }
    bool ShellOpen(const std::string &target) override {
        shellOpened.push_back(target);
        return shellOpenAnswers;
    }
    bool ShowDocument(const std::string &path) override {
        documentsShown.push_back(path);
        return showDocumentAnswers;
    }
};

// One scripted file, looked up by its path in FakeGraph::files.
struct FakeFile {
    bool renders = true;
    bool damaged = false;  // refused as unreadable rather than undecodable
    // The answer ReplaceRenderWithMpeg2Enc gives while this file is rendered.
    bool routes = true;
    double duration = 100;
    int width = 320, height = 240;
    int displayWidth = 0;  // the width it is seen at; 0: square pixels
    std::vector<std::string> tracks;  // sound track menu texts
    std::vector<velorin::PreviewGraph::SubtitleChoice> subtitles;
};

// Plays scripted files: states, positions and snapshots as the graph
// library reports them.
class FakeGraph : public velorin::PreviewGraph {
public:
    std::map<std::string, FakeFile> files;
    bool created = false;
    // Path of the last successful render. While it is empty, every position, duration, size,
    // snapshot and routing query fails.
    std::string rendered;
    std::vector<std::string> renderCalls;
    int state = 0;  // 0 stopped, 1 paused, 2 running
    double position = 0;
    bool positionFails = false;
    std::vector<std::string> snapshots;
    bool snapshotFails = false;
    int handledEvents = 0;
    int runCalls = 0, pauseCalls = 0, stopCalls = 0;
    HWND displayWindow = nullptr, notifyWindow = nullptr;
    std::vector<int> resized;  // left, top, width, height of the last resize

    bool IsGraphCreated() override { return created; }
    // A new graph drops the loaded file and the play state, as DeleteFilterGraph does.
    bool Create() override {
        created = true;
        rendered.clear();
        state = 0;
        return true;
    }
    void SetAudioTrack(int track) override { audioTrack = track; }
    std::vector<std::string> AudioTracks(const std::string &path) override {
        auto it = files.find(path);
        return it == files.end() ? std::vector<std::string>{} : it->second.tracks;
    }
    void SetSubtitles(int track, const std::string &file) override {
        subtitleTrack = track;
        subtitleFile = file;
    }
    std::vector<SubtitleChoice> Subtitles(const std::string &path) override {
        auto it = files.find(path);
        return it == files.end() ? std::vector<SubtitleChoice>{} : it->second.subtitles;
    }
    // Pending subtitle choice, consumed and cleared by the next RenderFile.
    int subtitleTrack = 0;
    std::string subtitleFile;
    // The subtitles of each RenderFile: "track N", a file's path, or "".
    std::vector<std::string> renderSubtitles;
    int audioTrack = 0;
    std::vector<int> renderTracks;  // the sound track of each RenderFile
    // Records the path and the pending track and subtitles, then clears them, so each choice holds
    // for one render. A file wins over a track: track 2 with "x.srt" is recorded as "x.srt", track
    // 2 alone as "track 2", and neither as "". It fails with no graph, an unknown path or renders
    // false, and then leaves rendered as it was.
    bool RenderFile(const std::string &path) override {
        renderCalls.push_back(path);
        renderTracks.push_back(audioTrack);
        audioTrack = 0;  // the graph library's choice holds for one render
        renderSubtitles.push_back(!subtitleFile.empty() ? subtitleFile
                                  : subtitleTrack > 0   ? "track " + std::to_string(subtitleTrack)
                                                        : std::string());
        subtitleTrack = 0;
        subtitleFile.clear();
        auto it = files.find(path);
        lastRenderUnreadable = false;
        if (!created || it == files.end() || !it->second.renders) {
            // Unreadable only when a graph exists and the file is known and damaged; a damaged
            // file with no graph counts as not unreadable.
            lastRenderUnreadable = created && it != files.end() && it->second.damaged;
            return false;
        }
        rendered = path;
        return true;
    }
    bool lastRenderUnreadable = false;
    bool SourceUnreadable() override { return lastRenderUnreadable; }
    // Returns whether a graph existed, so a second call in a row returns false.
    bool DeleteFilterGraph() override {
        const bool was = created;
        created = false;
        rendered.clear();
        state = 0;
        return was;
    }
    // Run, Pause and Stop count every call, even one that fails for want of a graph.
    bool Run() override {
        ++runCalls;
        if (!created) return false;
        state = 2;
        return true;
    }
    bool Pause() override {
        ++pauseCalls;
        if (!created) return false;
        state = 1;
        return true;
    }
    bool Stop() override {
        ++stopCalls;
        if (!created) return false;
        state = 0;
        return true;
    }
    bool IsRunning() override { return state == 2; }
    // positionFails makes the read fail while the file stays loaded.
    bool GetCurrentPosition(double *seconds) override {
        if (positionFails || rendered.empty()) return false;
        *seconds = position;
        return true;
    }
    // Exact seeks are counted here, while ScrubToPosition records its targets in scrubs. Both move
    // position, and neither bounds it by the duration.
    bool SetCurrentPosition(double seconds) override {
        if (rendered.empty()) return false;
        position = seconds;
        ++exactSeeks;
        return true;
    }
    std::vector<double> scrubs;  // key-frame seeks of a dragged slider
    int exactSeeks = 0;
    bool ScrubToPosition(double seconds) override {
        if (rendered.empty()) return false;
        position = seconds;
        scrubs.push_back(seconds);
        return true;
    }
    bool GetDuration(double *seconds) override {
        if (rendered.empty()) return false;
        *seconds = files[rendered].duration;
        return true;
    }
    bool GetVideoSize(std::int32_t *width, std::int32_t *height) override {
        if (rendered.empty()) return false;
        *width = files[rendered].width;
        *height = files[rendered].height;
        return true;
    }
    // Keeps the stored height and swaps in displayWidth when it is set, so 720x576 with
    // displayWidth 1024 reads 1024x576.
    bool GetVideoDisplaySize(std::int32_t *width, std::int32_t *height) override {
        if (!GetVideoSize(width, height)) return false;
        if (files[rendered].displayWidth > 0) *width = files[rendered].displayWidth;
        return true;
    }
    bool SetDisplayWindow(HWND window) override {
        displayWindow = window;
        return created;
    }
    bool ResizeVideoWindow(int left, int top, int width, int height) override {
        resized = {left, top, width, height};
        return created;
    }
    // The path is recorded before the failure checks, so tests see attempted snapshots even when
    // they fail.
    bool SnapshotBitmap(const std::string &path) override {
        snapshots.push_back(path);
        if (snapshotFails || rendered.empty()) return false;
        // At the size the picture is seen at, as the library writes it.
        const FakeFile &file = files[rendered];
        // Written at the seen size, for example 1024x576 for the PAL file, in one solid colour.
        QImage image(file.displayWidth > 0 ? file.displayWidth : file.width, file.height, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 40));
        // Fails when QImage cannot write the path.
        return image.save(QString::fromStdString(path), "BMP");
    }
    bool SetNotifyWindow(HWND window) override {
        notifyWindow = window;
        return created;
    }
    // Counts each event and always returns 0, whatever the arguments.
    std::int32_t HandleEvent(WPARAM, LPARAM) override {
        ++handledEvents;
        return 0;
    }
    std::vector<UINT> ownerMessages;
    LPARAM lastOwnerLparam = 0;
    // Keeps only the last lparam; the messages accumulate.
    bool NotifyOwnerMessage(HWND, UINT message, WPARAM, LPARAM lparam) override {
        ownerMessages.push_back(message);
        lastOwnerLparam = lparam;
        return created;
    }
    // The argument is ignored. With a file loaded, the result is that file's routes flag.
    bool ReplaceRenderWithMpeg2Enc(std::uint32_t) override {
        if (rendered.empty()) return false;
        return files[rendered].routes;
    }
};

}  // namespace testing_doubles
