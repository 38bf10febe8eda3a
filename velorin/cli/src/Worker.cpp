#include "Worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "Protocol.h"
#include "brantel/brantel.h"
#include "contract/mpeg2parameter.h"
#include "convcore/BatchSteps.h"
#include "convcore/ConversionGraph.h"
#include "convcore/EncoderSettings.h"
#include "convcore/OutputClaim.h"
#include "convcore/OutputProbe.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "platform/fpu.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/window.h"

namespace velorin::cli {

namespace {

// The one window of a worker: graph events posted to it wake the main loop
// through a pipe and are handled there, on the thread that drives the
// graph library, as the conversion window handles them.
class WorkerWindowSystem final : public platform::WindowSystem {
public:
    WorkerWindowSystem() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~WorkerWindowSystem() override {
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    HWND Window() const { return reinterpret_cast<HWND>(const_cast<int *>(&wake_[0])); }
    int WakeFd() const { return wake_[0]; }

    bool PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (window != Window()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({window, message, wparam, lparam});
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        return true;
    }
    bool GetClientRect(HWND, RECT *rect) override {
        if (rect) *rect = RECT{};
        return false;
    }
    bool IsWindow(HWND window) override { return window == Window(); }
    std::unique_ptr<platform::VideoSurface> CreateVideoSurface() override {
        return platform::CreateHeadlessVideoSurface();
    }

    std::deque<platform::PostedMessage> Take() {
        char drain[256];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<platform::PostedMessage> taken;
        taken.swap(queue_);
        return taken;
    }

private:
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::deque<platform::PostedMessage> queue_;
};

constexpr UINT kGraphNotifyMessage = 0x0414;
// A file whose position has not moved for this long is given up, as the
// conversion window gives it up.
constexpr auto kWatchdog = std::chrono::seconds(180);

bool g_completed = false;
std::int32_t OnComplete() {
    g_completed = true;
    return 0;
}

// Set when the parent can no longer be told anything.
bool g_parentGone = false;

void Send(const std::vector<std::string> &fields) {
    // The parent is gone: nobody wants the rest. What is being converted is
    // finished (or its unused claim given back) on the way out, as when the
    // input closes, so that no empty or unfinished file is left behind.
    if (!g_parentGone && !WriteAll(STDOUT_FILENO, MakeLine(fields))) g_parentGone = true;
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

class Worker {
public:
    Worker() : graph_(conv::MakeBrantelGraph()), input_(STDIN_FILENO) {}

    int Run() {
        platform::InstallWindowSystem(&windows_);
        ::Initialize();
        platform::MaskAllFpuExceptions();
        const std::string folder = ProgramFolder();
        for (const char *module : {"dravik.ax", "rmsp.ax", "qtalt.ax"}) {
            const std::string path = platform::JoinPath(folder, module);
            if (!RegisterComModule(path))
                Send({"WARN", "Failed to register COM component " + path +
                                  ", reinstall application may solve this problem."});
        }
        Send({"HELLO"});
        std::string line;
        while (NextCommand(line, -1)) {
            const auto fields = SplitLine(line);
            if (fields.size() == 2 && fields[0] == "THREADS") {
                ::SetDecoderThreads(std::atoi(fields[1].c_str()));
                continue;
            }
            JobSpec job;
            if (fields.empty() || fields[0] != "JOB") continue;  // a stale CANCEL or SKIP
            if (!JobFromFields(fields, job)) {
                Send({"FAILED", fields.size() > 1 ? fields[1] : "-1", "the job could not be read"});
                continue;
            }
            Convert(job);
            graph_->Close();
            // The pictures and codec state of the file just converted are
            // freed, but the allocator keeps what its threads' arenas held;
            // the next file's threads would grow new ones on top of it.
            ::malloc_trim(0);
            if (inputClosed_ || g_parentGone) break;
        }
        graph_->Close();
        platform::InstallWindowSystem(nullptr);
        return 0;
    }

private:
    // Waits for the next line from the parent while handling graph events;
    // timeoutMs < 0 waits for good. False at the end of the input, on the
    // timeout, or as soon as a graph event has set *done (the end of a
    // conversion is acted on at once, not at the next progress tick).
    bool NextCommand(std::string &line, int timeoutMs, const bool *done = nullptr) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            if (input_.Next(line)) return true;
            if (inputClosed_) return false;
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                wait = int(left.count());
            }
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {windows_.WakeFd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, wait);
            if (ready < 0 && errno != EINTR) return false;
            if (fds[1].revents & POLLIN) {
                HandleMessages();
                if (done && *done) return false;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                if (!input_.Fill()) inputClosed_ = true;
        }
    }

    void HandleMessages() {
        for (const auto &message : windows_.Take())
            if (message.message == kGraphNotifyMessage) graph_->HandleEvent(message.wparam, message.lparam);
    }

    // The sound track the job asks for (by number or by language), 0 for
    // the default one; what cannot be had is said in a warning.
    int ChooseAudioTrack(const JobSpec &job) {
        if (job.audioTrack <= 0 && job.audioLanguage.empty()) return 0;
        std::int32_t count = 0;
        // A file the splitter cannot open fails in OpenSource with its reason.
        if (!::GetAudioTrackCount(job.source.c_str(), &count)) return 0;
        if (job.audioTrack > 0) {
            if (job.audioTrack <= count) return job.audioTrack;
            Send({"WARN", job.source + " has " + std::to_string(count) + " sound track" + (count == 1 ? "" : "s") +
                              ", not a track " + std::to_string(job.audioTrack) +
                              "; its default sound track is converted."});
            return 0;
        }
        for (std::int32_t track = 1; track <= count; ++track) {
            char text[256] = {};
            if (::GetAudioTrackInfo(job.source.c_str(), track, text, sizeof text) &&
                TrackLanguage(text) == job.audioLanguage)
                return track;
        }
        Send({"WARN", job.source + " has no sound track in " + job.audioLanguage +
                          "; its default sound track is converted."});
        return 0;
    }

    // The subtitles the job asks for, as SetSubtitles takes them (a track
    // number, or a file); none when it asks for none or what it asks for
    // is not there, which a warning then says.
    std::pair<int, std::string> ChooseSubtitles(const JobSpec &job) {
        const std::string &s = job.subtitles;
        if (s.rfind("file:", 0) == 0) return {0, s.substr(5)};
        const bool byTrack = s.rfind("track:", 0) == 0, byLanguage = s.rfind("language:", 0) == 0;
        if (!byTrack && !byLanguage) return {0, {}};
        std::int32_t count = 0;
        if (!::GetSubtitleCount(job.source.c_str(), &count)) count = 0;
        int tracks = 0;
        const int wanted = byTrack ? std::atoi(s.c_str() + 6) : 0;
        const std::string language = byLanguage ? s.substr(9) : std::string();
        for (std::int32_t choice = 1; choice <= count; ++choice) {
            std::int32_t track = 0;
            char file[4096] = {};
            char text[512] = {};
            bool drawable = false;
            if (!::GetSubtitleSource(job.source.c_str(), choice, &track, file, sizeof file, &drawable) ||
                !::GetSubtitleInfo(job.source.c_str(), choice, text, sizeof text))
                continue;
            if (track > 0) ++tracks;
            if (byTrack && track == wanted) return {track, {}};
            // A file beside the source names its language: NAME.LANG.EXT.
            std::string own = track > 0 ? TrackLanguage(text) : std::string();
            if (track == 0) {
                const std::string name = std::filesystem::path(file).filename().string();
                const auto last = name.rfind('.');
                const auto before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
                if (before != std::string::npos && last > before + 1) own = name.substr(before + 1, last - before - 1);
                for (char &c : own)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (byLanguage && drawable && own == language) return {track, track > 0 ? std::string() : std::string(file)};
        }
        if (byTrack)
            Send({"WARN", job.source + " has " + std::to_string(tracks) + " subtitle track" + (tracks == 1 ? "" : "s") +
                              ", not a track " + std::to_string(wanted) + "; it is converted without subtitles."});
        else
            Send({"WARN", job.source + " has no subtitles in " + language +
                              " that can be drawn; it is converted without subtitles."});
        return {0, {}};
    }

    // The language of a track menu text ("2: deu, AC-3 stereo"); empty
    // for an untagged track ("1: AAC mono").
    static std::string TrackLanguage(const std::string &text) {
        const auto colon = text.find(": ");
        const auto comma = text.find(", ");
        if (colon == std::string::npos || comma == std::string::npos || comma < colon) return {};
        std::string language = text.substr(colon + 2, comma - colon - 2);
        for (char &c : language)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return language;
    }

    void Fail(const JobSpec &job, const std::string &reason) {
        Send({"FAILED", std::to_string(job.index), reason});
    }

    // A failed file's outputs, and the name claimed for it.
    void RemoveOutputs(const JobSpec &job, const std::vector<std::string> &pieces) {
        for (const auto &piece : pieces) {
            std::error_code error;
            if (std::filesystem::remove(piece, error))
                Send({"LOG", std::to_string(job.index), "The incomplete output " + piece + " was removed."});
        }
        conv::ReleaseOutput(output_, *job.controls.category == conv::Category::VOB, true);
    }

    std::vector<std::string> Written(bool vob) const {
        if (output_.empty()) return {};
        if (vob) return conv::VobPieces(output_);
        return platform::FileExists(output_) ? std::vector<std::string>{output_} : std::vector<std::string>{};
    }

    // The output of a file that went wrong, as a player would find it; a
    // name claimed for it that nothing was written to is given back.
    void ReportCancelled(const JobSpec &job, bool vob) {
        conv::ReleaseOutput(output_, vob);
        auto pieces = Written(vob);
        std::string path;
        // A header alone, or a video without a picture, is no output.
        const auto stopped = conv::ProbeStoppedOutput(pieces, *job.controls.category == conv::Category::Music);
        std::uint64_t bytes = stopped.bytes;
        const double duration = stopped.duration;
        if (!pieces.empty() && !stopped.plays) {
            RemoveOutputs(job, pieces);
            pieces.clear();
            bytes = 0;
        }
        if (!pieces.empty()) path = vob ? output_ : pieces.front();
        std::vector<std::string> message = {"CANCELLED", std::to_string(job.index), path, std::to_string(bytes),
                                            Number(duration)};
        message.insert(message.end(), pieces.begin(), pieces.end());
        Send(message);
    }

    void Convert(const JobSpec &job) {
        const std::string index = std::to_string(job.index);
        const conv::Category category = *job.controls.category;
        const bool music = category == conv::Category::Music;
        const bool vob = category == conv::Category::VOB;
        output_.clear();
        g_completed = false;

        graph_->SetAudioTrack(ChooseAudioTrack(job));
        const auto [subtitleTrack, subtitleFile] = ChooseSubtitles(job);
        graph_->SetSubtitles(subtitleTrack, subtitleFile);
        if (!graph_->OpenSource(job.source))
            return Fail(job, graph_->SourceUnreadable() ? conv::DamagedFileText(job.source)
                                                        : conv::RenderFailureText("1", job.source));
        if (const std::string problem = graph_->SubtitleProblem(); !problem.empty())
            Send({"WARN", problem + " It is converted without subtitles."});
        // Measured as the main window measures a job it adds.
        conv::JobValues values;
        values.title = values.outputName = DefaultJobName(job.source);
        double duration = 0;
        if (!::GetDuration(&duration) || !std::isfinite(duration) || duration < 0) duration = 0;
        std::int32_t width = 0, height = 0;
        if (::GetVideoSize(&width, &height)) {
            values.videoWidth = width;
            values.videoHeight = height;
        }
        if (!graph_->ReplaceRenderWithEncoder(music)) {
            // A file the category cannot use is passed over with the reason
            // the conversion window gives; anything else is a codec matter.
            const bool other = graph_->OpenSource(job.source) && graph_->ReplaceRenderWithEncoder(!music);
            graph_->Close();
            if (other) {
                const std::string why = conv::WhyNotConverted(category, music, !music);
                return Send({"SKIPPED", index, job.source + " " + why});
            }
            return Fail(job, conv::RenderFailureText("2", job.source));
        }
        graph_->SetNotifyWindow(windows_.Window());
        graph_->SetCompletionCallback(&OnComplete);

        const double start = job.start;
        double stop = job.end < 0 ? duration : job.end;
        if (duration > 0) stop = std::min(stop, duration);
        if (!(stop > start))
            return Fail(job, "the range from " + FormatTimeText(std::int32_t(start)) + " to " +
                                 FormatTimeText(std::int32_t(std::max(stop, 0.0))) +
                                 " holds nothing of the file (it is " + FormatTimeText(std::int32_t(duration)) +
                                 " long)");
        const double range = stop - start;

        Send({"READY", index, Number(range)});
        std::string line;
        // The parent has claimed the output name the numbers give.
        conv::RunningNumbers numbers;
        std::string claimed;
        for (;;) {
            if (!NextCommand(line, -1)) return ReportCancelled(job, vob);
            const auto fields = SplitLine(line);
            if (fields[0] == "CANCEL" || fields[0] == "SKIP") return ReportCancelled(job, vob);
            if (fields[0] == "NUMBERS" && fields.size() == 4) {
                const auto psp = conv::ParseInt32(fields[1]), out = conv::ParseInt32(fields[2]);
                if (psp && out) {
                    numbers.pspOutputFilenameIndex = *psp;
                    numbers.outputFilenameIndex = *out;
                    claimed = fields[3];
                    break;
                }
            }
        }
        output_ = claimed;

        values.duration = range;  // what a size limit has to hold
        conv::AssembledTexts texts;
        Mpeg2Parameter record{};
        const bool assembled =
            conv::AssembleSettings(job.controls, values, job.folder, job.source, numbers, texts, record);
        if (!assembled || texts.currentOutput != claimed) {
            RemoveOutputs(job, {});
            if (assembled) return Fail(job, "the output name " + texts.currentOutput + " is not the one claimed, " + claimed);
            return Fail(job, texts.refusal.empty() ? conv::RenderFailureText("2.5", job.source) : texts.refusal);
        }
        Send({"OUTPUT", index, output_});
        if (vob && !platform::CreateFolders(output_))
            return Fail(job, "cannot create the output folder " + output_);
        if (!graph_->SetEncoderSettings(record)) {
            RemoveOutputs(job, {});
            return Fail(job, conv::RenderFailureText("3", job.source));
        }
        Send({"LOG", index, "All ready for transcode."});
        graph_->SetStartStopPosition(start, stop);
        if (!graph_->Run()) {
            const std::string why = graph_->LastError();
            graph_->Close();
            RemoveOutputs(job, Written(vob));
            return Fail(job, "the conversion graph could not be started" + (why.empty() ? "" : " (" + why + ")"));
        }
        Send({"LOG", index, "Start to convert file: " + job.source});

        double lastPosition = -1;
        auto lastProgressAt = std::chrono::steady_clock::now();
        while (!g_completed) {
            if (NextCommand(line, 200, &g_completed)) {
                const auto fields = SplitLine(line);
                if (fields[0] == "CANCEL") {
                    // Stopping the graph lets the encoder finish the file
                    // with its trailer: what was converted stays playable.
                    graph_->Close();
                    Send({"LOG", index, "Conversion of " + job.source + " cancelled."});
                    return ReportCancelled(job, vob);
                }
                continue;
            }
            if (inputClosed_ || g_parentGone) {
                // The parent is gone (killed): no report will name this
                // output, so it is not left half made in the folder.
                graph_->Close();
                return RemoveOutputs(job, Written(vob));
            }
            if (g_completed) break;
            double position = 0;
            if (!graph_->GetCurrentPosition(&position) || !std::isfinite(position)) position = 0;
            const auto now = std::chrono::steady_clock::now();
            if (position != lastPosition) {
                lastPosition = position;
                lastProgressAt = now;
                Send({"PROGRESS", index, Number(position)});
            } else if (now - lastProgressAt >= kWatchdog) {
                const std::string why = graph_->LastError();
                graph_->Close();
                RemoveOutputs(job, Written(vob));
                return Fail(job, "no progress for " + std::to_string(kWatchdog.count()) +
                                     " seconds, the conversion was given up" + (why.empty() ? "" : " (" + why + ")"));
            }
        }

        graph_->Stop();
        if (const std::string error = graph_->LastError(); !error.empty()) {
            graph_->Close();
            RemoveOutputs(job, Written(vob));
            return Fail(job, "Failed to convert " + job.source + ": " + error + ".");
        }
        graph_->Close();
        Send({"LOG", index, "Transcode done " + job.source});
        // A claimed name the encoder never wrote into is no output.
        conv::ReleaseOutput(output_, vob);
        const auto pieces = Written(vob);
        if (pieces.empty()) {
            RemoveOutputs(job, {});
            return Fail(job, "the encoder wrote no output file " + output_);
        }
        std::uint64_t bytes = 0;
        double converted = 0;
        for (const auto &piece : pieces) {
            const auto probed = conv::ProbeOutputFile(piece);
            if (!probed || !probed->duration) {
                RemoveOutputs(job, pieces);
                return Fail(job, "its output " + piece + " cannot be read back");
            }
            bytes += probed->bytes;
            converted += *probed->duration;
        }
        if (pieces.size() == 1 && range - converted > 1.0) {
            Send({"LOG", index, "Warning: output " + pieces.front() + " is " + Number(range - converted) +
                                    " s shorter than the converted range."});
            // The graph completed without an error: the source's streams
            // ended there.
            Send({"WARN", conv::IncompleteSourceText(job.source, start + converted)});
        }
        std::vector<std::string> message = {"OK", index, vob ? output_ : pieces.front(), std::to_string(bytes),
                                            Number(converted)};
        message.insert(message.end(), pieces.begin(), pieces.end());
        if (category == conv::Category::PSP) {
            std::string logLine;
            if (conv::MakePspThumbnail(
                    output_,
                    [&](const std::string &bmp) { return ::GrabFrameFromMovie(job.source.c_str(), bmp.c_str(), 0.0); },
                    logLine))
                message.push_back(conv::ThumbnailPathOf(output_));
            Send({"LOG", index, logLine});
        }
        Send(message);
    }

    WorkerWindowSystem windows_;
    std::unique_ptr<conv::ConversionGraph> graph_;
    LineReader input_;
    bool inputClosed_ = false;
    std::string output_;
};

}  // namespace

int RunWorker() {
    // Ctrl+C reaches the whole process group; the parent decides and tells
    // the workers, so that every output is finished properly.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    Worker worker;
    return worker.Run();
}

}  // namespace velorin::cli
