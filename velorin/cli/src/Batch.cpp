/*
 * Runs the command-line side of the converter: it lists categories or profiles, or checks the
 * conversion options against the category, builds the output controls from the stored settings and
 * runs a batch. The batch starts copies of this same executable with --worker, each tied to the
 * parent by a pipe on its standard input and one on its standard output, and hands each idle
 * worker one file at a time. A file's path through the protocol is JOB, then READY from the
 * worker, then NUMBERS or SKIP from here once its running number is claimed in file order, then
 * PROGRESS lines and one ending verb. One poll loop handles worker lines, a signal self-pipe,
 * terminal progress redraws and the per-file report, and the summary picks the exit status.
 */
#include "Batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "Protocol.h"
#include "ProgressLine.h"
#include "Report.h"
#include "convcore/BatchSteps.h"
#include "convcore/EncoderSettings.h"
#include "convcore/OutputClaim.h"
#include "convcore/OutputSetup.h"
#include "convcore/RunningNumberFile.h"
#include "core/ConfigSetting.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "platform/paths.h"
#include "platform/testpoint.h"

// Handed to posix_spawn so every worker inherits the parent's whole environment, VELORIN_CLI_DEBUG
// included.
extern char **environ;

namespace velorin::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Self-pipe for signals: the handler writes to end 1 so the poll in Wait wakes at once. Both ends
// stay -1 when pipe2 fails, and then no handler is installed either.
int g_signalPipe[2] = {-1, -1};
// Number of the last signal caught; Wait starts the cancel when it is set, and Summary derives the
// exit status from it.
volatile sig_atomic_t g_signal = 0;

// Does only async-signal-safe work: a store into a sig_atomic_t and one write(). The pipe is
// non-blocking, so a full pipe drops the byte instead of hanging the handler, and g_signal is
// still set.
void OnSignal(int number) {
    g_signal = number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// NaN, infinity and negative values show as zero; adding 0.5 before the int32 cast rounds to the
// nearest second, so 59.6 shows as 60. The 2e9 cap keeps the cast in range.
std::string TimeText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return FormatTimeText(std::int32_t(std::min(seconds + 0.5, 2e9)));
}

// From 1 MiB up the size has one decimal in MB, so 3145728 bytes is "3.0 MB". Below that it is KB
// rounded up, so 1536 bytes is "2 KB", one byte is "1 KB" and zero is "0 KB".
std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    else std::snprintf(text, sizeof text, "%.0f KB", std::ceil(double(bytes) / 1024.0));
    return text;
}

std::string DurationText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Formats value with the given number of decimals, such as 2.345 with one digit giving "2.3".
std::string Fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The stores as the program finds them, read once.
struct Stores {
    std::string configFile;
    TSysConfigure system;
    TConfigSetting profiles;
    std::string problems;

    // Settings are loaded before profiles. A profile load that throws is turned into problem text
    // like any other load problem, so listing and converting go on with a warning instead of
    // stopping.
    explicit Stores(const std::string &file) : configFile(file), system(file), profiles(file) {
        system.Load();
        try {
            problems = profiles.LoadFromIni();
        } catch (const std::exception &error) {
            problems = error.what();
        }
    }
};

std::string ConfigFile() { return ChooseConfigFile(ProgramFolder()); }

// Category names in enum order, joined by ", ", for the error messages that reject an unknown
// category.
std::string CategoryList() {
    std::string names;
    for (int i = 0; i < conv::kCategoryCount; ++i) {
        if (i) names += ", ";
        names += conv::ButtonName(static_cast<conv::Category>(i));
    }
    return names;
}

// Prints the error, a blank line and the usage text to stderr. Status 2 keeps option mistakes
// apart from conversion failures, which return 1.
int Usage(const std::string &error) {
    std::fprintf(stderr, "velorin-cli: %s\n\n%s", error.c_str(), UsageText().c_str());
    return 2;
}

// One line per category: its name padded to 7 columns, whether it converts with profiles or with
// settings, and its default output folder.
int ListCategories() {
    for (int i = 0; i < conv::kCategoryCount; ++i) {
        const auto category = static_cast<conv::Category>(i);
        std::printf("%-7s %-9s %s\n", conv::ButtonName(category),
                    conv::HasProfileList(category) ? "profiles" : "settings",
                    conv::DefaultOutputFolder(category).c_str());
    }
    return 0;
}

// An unknown category is a usage error with status 2. Store problems are only warned about, and
// the listing goes on with whatever did load.
int ListProfiles(const std::string &name) {
    const auto category = conv::CategoryFromButtonName(name);
    if (!category) return Usage("unknown category \"" + name + "\"; the categories are " + CategoryList());
    Stores stores(ConfigFile());
    if (!stores.problems.empty()) std::fprintf(stderr, "velorin-cli: warning: %s\n", stores.problems.c_str());
    if (!conv::HasProfileList(*category)) {
        // Profile index -1 asks for the remembered output settings, since this category has no
        // profile to pick.
        const conv::OutputControls c = conv::ControlsForCategory(stores.profiles, stores.system, *category, -1);
        std::printf("%s has no profiles; it converts with the remembered output settings:\n",
                    conv::ButtonName(*category));
        // A resolution index of 0 means the output keeps the source's size.
        const std::string size = c.resolutionIndex == 0 ? "the source's size"
                                                        : std::to_string(c.width) + "x" + std::to_string(c.height);
        // H264, HEVC, AV1 and WebM hold a quality level unless a bit rate is chosen.
        const auto level = conv::ParseInt32(c.qualityText);
        // Only a text that parses to 1 through 5 counts as a level. "0", which Convert stores when
        // --video-kbps is given, falls through to the bit rate.
        const std::string video = conv::HasQualityLevels(*category) && level && *level >= 1 && *level <= 5
                                      ? "quality level " + c.qualityText + " (1 is best)"
                                      : "video " + c.videoBitText + " kbps";
        std::printf("  size %s, %s fps, %s, audio %s kbps, %s, volume %d%%\n", size.c_str(), c.frameRateText.c_str(),
                    video.c_str(), c.audioBitText.c_str(), c.channelsIndex == 0 ? "mono" : "stereo", c.volume);
        return 0;
    }
    const int remembered = conv::RememberedProfile(stores.profiles, stores.system, *category);
    const auto entries = conv::ProfilesOf(stores.profiles, *category);
    // Index i is the profile's number, and the star marks the remembered profile.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::printf("%c %2zu  %s\n", int(i) == remembered ? '*' : ' ', i, entries[i].summary.c_str());
    return 0;
}

// ---- the batch -------------------------------------------------------------------------------

struct FileState {
    // A file normally goes Waiting, then Running once its job is sent, then Ready once the worker
    // reports its range, then Converting once NUMBERS is sent, then Done. It can jump to Done from
    // Waiting on a missing file or a cancel, from Ready when no name can be claimed, and from any
    // worker phase when its worker is lost.
    enum class Phase { Waiting, Running, Ready, Converting, Done };
    std::string source;
    // Empty until Dispatch resolves the path, and the default output name is built from it.
    std::string absolute;  // as the worker is given it
    Phase phase = Phase::Waiting;
    // Index into workers_ of the worker holding the file, or -1 before dispatch.
    int worker = -1;
    // Set once GiveNumbers has dealt with the file, claimed or not, so the numbering moves past
    // it.
    bool numbered = false;
    // Media seconds from the worker's READY line; a negative value means it is not known yet, and
    // BatchLeft then uses the average of the known ranges.
    double range = -1;  // seconds to convert, once known
    // Media seconds converted so far, from PROGRESS lines.
    double position = 0;
    // Left at the clock's zero for files never dispatched, and Report then leaves out the elapsed
    // seconds.
    Clock::time_point dispatchedAt;
    // Taken when NUMBERS goes out; the progress speed is measured from here.
    Clock::time_point startedAt;
    // Replaced by a worker's OUTPUT line. Lost removes whatever file this names when its worker
    // dies.
    std::string output;  // the name claimed for it
    // None stays only on files that never reached Finish, that is, files a cancel kept from
    // starting; Summary counts those as not started.
    enum class Result { None, Ok, Failed, Cancelled } result = Result::None;
    // For the report.
    bool skipped = false;  // passed over: nothing in it for the category
    std::string reason;
    std::vector<std::string> outputs;
    std::uint64_t bytes = 0;
    double duration = 0;
};

// One worker child. pid becomes -1 once it is reaped, in becomes -1 once its stdin is closed, and
// file is -1 while it is idle.
struct WorkerProcess {
    pid_t pid = -1;
    int in = -1;   // its standard input
    std::unique_ptr<LineReader> out;
    int file = -1;
    bool alive = false;
};

class Batch {
public:
    // Every listed file gets a Waiting state in command-line order. The running numbers are read
    // once here and then updated through the lock in GiveNumbers.
    Batch(const Options &options, Stores &stores, conv::OutputControls controls, std::string folder, int jobs,
          int reportFd)
        : options_(options), stores_(stores), controls_(std::move(controls)), folder_(std::move(folder)),
          jobs_(jobs), tty_(::isatty(STDERR_FILENO)), reportFd_(reportFd),
          // The report on standard output keeps it to itself.
          lines_(reportFd == STDOUT_FILENO ? stderr : stdout) {
        for (const auto &file : options.files) {
            FileState state;
            state.source = file;
            files_.push_back(state);
        }
        numbers_ = conv::ReadRunningNumbers(stores_.configFile);
    }

    // Creates no more workers than files, so an empty list spawns none and returns the summary at
    // once. Each turn dispatches to idle workers, hands out numbers to Ready files, and only then
    // blocks in Wait, so a file failed or numbered this turn never waits a whole poll timeout.
    int Run() {
        batchStart_ = Clock::now();
        InstallSignals();
        const int workers = std::min<int>(jobs_, int(files_.size()));
        // As many conversions as cores keep every core busy on their own:
        // decoder threads on top would only add switches and memory. Fewer
        // conversions keep the codec's own count (one more than the cores),
        // which keeps a frame-threaded decoder busy while one thread waits.
        if (workers >= int(std::max(1u, std::thread::hardware_concurrency()))) decoderThreads_ = 1;
        for (int i = 0; i < workers; ++i) Spawn();
        while (!AllDone()) {
            Dispatch();
            GiveNumbers();
            if (AllDone()) break;
            Wait();
        }
        ClearProgress();
        Shutdown();
        return Summary();
    }

private:
    bool AllDone() const {
        for (const auto &f : files_)
            if (f.phase != FileState::Phase::Done) return false;
        return true;
    }

    // If the self-pipe cannot be made, the signals keep their default action. sa_flags is zero, so
    // there is no SA_RESTART; a handler can interrupt a blocking call, and Reap retries wait4 on
    // EINTR.
    void InstallSignals() {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // A closed terminal or ssh session: the files are finished and
        // reported as for Ctrl+C, as far as there is still somewhere to write.
        sigaction(SIGHUP, &action, nullptr);
        // A write to a worker that has died, or to a closed report, then fails with EPIPE instead
        // of killing the batch.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Both pipes are close-on-exec, so a worker keeps only the two ends dup2'd onto its stdin and
    // stdout. It does not inherit other workers' pipe ends, which would hold their write ends open
    // and keep the parent from seeing their end of file.
    bool Spawn() {
        int toWorker[2], fromWorker[2];
        if (::pipe2(toWorker, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromWorker, O_CLOEXEC) != 0) {
            ::close(toWorker[0]);
            ::close(toWorker[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toWorker[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromWorker[1], STDOUT_FILENO);
        // The codecs' and the graph's own chatter would tear the progress
        // lines; it is kept only when asked for.
        if (!std::getenv("VELORIN_CLI_DEBUG"))
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // argv[0] carries the program's name, but the image run is /proc/self/exe, the same binary
        // as the parent.
        const std::string self = platform::ExecutableFolder() + "velorin-cli";
        char *argv[] = {const_cast<char *>(self.c_str()), const_cast<char *>("--worker"), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toWorker[0]);
        ::close(fromWorker[1]);
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (rc != 0) {
            ::close(toWorker[1]);
            ::close(fromWorker[0]);
            Warn(std::string("cannot start a worker process: ") + std::strerror(rc));
            return false;
        }
        WorkerProcess w;
        w.pid = pid;
        w.in = toWorker[1];
        w.out = std::make_unique<LineReader>(fromWorker[0]);
        w.alive = true;
        workers_.push_back(std::move(w));
        // THREADS goes out before any job, and only when Run chose a count; a replacement worker
        // from Lost gets it too.
        if (decoderThreads_ > 0) Send(workers_.back(), {"THREADS", std::to_string(decoderThreads_)});
        return true;
    }

    // Lines to a dead worker or a closed stdin are dropped without notice, and a failed write is
    // ignored here.
    void Send(WorkerProcess &w, const std::vector<std::string> &fields) {
        if (w.alive && w.in >= 0) WriteAll(w.in, MakeLine(fields));
    }

    // nextFile_ only grows, so each file is dispatched at most once, in command-line order. Each
    // idle live worker takes the next file; a missing file or folder fails at once and the same
    // worker tries the next one, and break stops after one job is sent.
    void Dispatch() {
        if (cancelling_) {
            // Files not started yet are not started.
            for (auto &f : files_) {
                if (f.phase != FileState::Phase::Waiting) continue;
                f.phase = FileState::Phase::Done;
                Report(f, "interrupted", "not started: the run was interrupted");
            }
            return;
        }
        for (std::size_t k = 0; k < workers_.size(); ++k) {
            WorkerProcess &w = workers_[k];
            if (!w.alive || w.file >= 0) continue;
            while (nextFile_ < int(files_.size())) {
                FileState &f = files_[std::size_t(nextFile_)];
                const int index = nextFile_++;
                // A missing file is not a codec matter.
                std::error_code error;
                // Any failure to stat leaves an unknown status, which exists() treats as false, so
                // it reads as "no such file".
                const auto status = std::filesystem::status(f.source, error);
                std::string problem;
                if (!std::filesystem::exists(status)) problem = "no such file";
                else if (std::filesystem::is_directory(status)) problem = "is a folder, not a media file";
                f.dispatchedAt = Clock::now();
                if (!problem.empty()) {
                    f.reason = problem;
                    Finish(index, FileState::Result::Failed, "failed " + f.source + ": " + problem);
                    continue;
                }
                JobSpec job;
                job.index = index;
                job.source = std::filesystem::absolute(f.source, error).string();
                f.absolute = job.source;
                job.folder = folder_;
                job.controls = controls_;
                // Options left unset become start 0, end -1, audio track 0 and no language.
                job.start = options_.start.value_or(0);
                job.end = options_.end.value_or(-1);
                job.audioTrack = options_.audioTrack.value_or(0);
                job.audioLanguage = options_.audioLanguage.value_or("");
                job.subtitles = options_.subtitles;
                f.phase = FileState::Phase::Running;
                f.worker = int(k);
                w.file = index;
                Send(w, JobFields(job));
                break;
            }
        }
    }

    // The running numbers go out in the order of the files, each once the
    // files before it have theirs or are out of the running. The output
    // name is claimed here, under the lock of the numbers: a name that
    // exists (another run, another machine writing into the same folder, a
    // file of the user's) moves on to the next number, and config.ini
    // keeps the number past it.
    void GiveNumbers() {
        // Stops at the first file in order that is neither settled nor Ready: file 3 being Ready
        // waits while file 2 is still Running. A cancel also stops numbering, and the Ready files
        // then get CANCEL instead.
        while (nextNumber_ < int(files_.size())) {
            FileState &f = files_[std::size_t(nextNumber_)];
            if (f.phase == FileState::Phase::Done || f.numbered) {
                ++nextNumber_;
                continue;
            }
            if (f.phase != FileState::Phase::Ready || cancelling_) return;
            conv::RunningNumbers before;
            std::string problem, claimProblem, path;
            bool claimed = false;
            const bool psp = controls_.category == conv::Category::PSP;
            // The names the worker gives the job (Worker.cpp).
            conv::JobValues job;
            job.title = job.outputName = DefaultJobName(f.absolute);
            // The claim runs inside the callback while UpdateRunningNumbers holds the lock on the
            // numbers, so two runs sharing the config file cannot claim the same name.
            const bool saved = conv::UpdateRunningNumbers(
                stores_.configFile, numbers_,
                [&](conv::RunningNumbers &n) {
                    claimed = conv::ClaimNextOutput(controls_, job, folder_, n, path, claimProblem);
                    // The worker's settings take the number after `before`.
                    before = n;
                    // Only the counter for this kind of output is stepped back; the other counter
                    // goes to the worker as stored.
                    if (psp) --before.pspOutputFilenameIndex;
                    else --before.outputFilenameIndex;
                },
                &problem);
            // A failed save of the numbers only warns. The claim, if one was made, still holds for
            // this file.
            if (!saved) Warn(problem + "; outputs still never replace a file that is there");
            f.numbered = true;
            ++nextNumber_;
            // The worker gets SKIP and the file is settled here. The worker's later ending line
            // finds the file Done and only frees the worker.
            if (!claimed) {
                f.reason = claimProblem;
                Send(workers_[std::size_t(f.worker)], {"SKIP"});
                // The file's index comes from its position in files_.
                Finish(int(&f - files_.data()), FileState::Result::Failed, "failed " + f.source + ": " + claimProblem);
                continue;
            }
            f.output = path;
            f.phase = FileState::Phase::Converting;
            f.startedAt = Clock::now();
            Send(workers_[std::size_t(f.worker)], {"NUMBERS", std::to_string(before.pspOutputFilenameIndex),
                                                   std::to_string(before.outputFilenameIndex), path});
            // A test hook for the moment just after a name is claimed.
            platform::SignalPoint("output-claimed");
        }
    }

    // Polls every live worker's stdout and, as the last entry, the signal pipe. The timeout is 250
    // ms on a terminal so the progress redraws often, and 1000 ms otherwise.
    void Wait() {
        std::vector<pollfd> fds;
        std::vector<int> owners;
        for (std::size_t k = 0; k < workers_.size(); ++k) {
            if (!workers_[k].alive) continue;
            fds.push_back({workers_[k].out->fd(), POLLIN, 0});
            owners.push_back(int(k));
        }
        if (g_signalPipe[0] >= 0) fds.push_back({g_signalPipe[0], POLLIN, 0});
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), tty_ ? 250 : 1000);
        // Checked on every return, so an EINTR from the signal itself also starts the cancel.
        if (g_signal && !cancelling_) Cancel();
        if (ready > 0) {
            for (std::size_t i = 0; i < owners.size(); ++i) {
                // Hang-up and error are read too, so a worker's end of file is seen. Its buffered
                // lines are all handled before Lost, so a final OK is counted before the loss.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                WorkerProcess &w = workers_[std::size_t(owners[i])];
                const bool open = w.out->Fill();
                std::string line;
                while (w.out->Next(line)) Handle(owners[i], line);
                if (!open) Lost(owners[i]);
            }
            if (g_signalPipe[0] >= 0 && (fds.back().revents & POLLIN)) {
                char drain[16];
                // The pipe is non-blocking, so the read loop ends once the pipe is empty.
                while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
                }
            }
        }
        DrawProgress();
    }

    // CANCEL goes to every worker holding a file, including those whose file is still Running or
    // Ready. The progress is cleared once and no longer drawn.
    void Cancel() {
        cancelling_ = true;
        ClearProgress();
        std::fprintf(stderr, "velorin-cli: stopping; the files being converted are finished where they are.\n");
        for (auto &w : workers_)
            if (w.alive && w.file >= 0) Send(w, {"CANCEL"});
    }

    // Fields are the verb, the file index and then the verb's arguments. HELLO and WARN carry no
    // index; any other line whose index does not parse or is out of range is dropped.
    void Handle(int worker, const std::string &line) {
        const auto f = SplitLine(line);
        if (f.empty()) return;
        const std::string &verb = f[0];
        if (verb == "HELLO") return;
        if (verb == "WARN" && f.size() >= 2) return Warn(f[1]);
        if (f.size() < 2) return;
        const auto parsed = conv::ParseInt32(f[1]);
        if (!parsed || *parsed < 0 || *parsed >= int(files_.size())) return;
        const int index = *parsed;
        FileState &file = files_[std::size_t(index)];
        const bool ends = verb == "OK" || verb == "FAILED" || verb == "SKIPPED" || verb == "CANCELLED";
        // Also reached when a worker answers after GiveNumbers failed the file.
        if (ends && file.phase == FileState::Phase::Done) {
            // The answer to a SKIP: the file was settled here.
            workers_[std::size_t(worker)].file = -1;
            return;
        }
        // Paths written for the file after the first fields of a verb.
        auto outputs = [&](std::size_t first) {
            std::vector<std::string> paths;
            for (std::size_t i = first; i < f.size(); ++i)
                if (!f[i].empty()) paths.push_back(f[i]);
            return paths;
        };
        if (verb == "READY" && f.size() >= 3) {
            // The third field is the media seconds to convert.
            file.range = std::strtod(f[2].c_str(), nullptr);
            file.phase = FileState::Phase::Ready;
            // A cancel that came before the worker was ready.
            if (cancelling_) Send(workers_[std::size_t(worker)], {"CANCEL"});
        } else if (verb == "OUTPUT" && f.size() >= 3) {
            file.output = f[2];
        } else if (verb == "PROGRESS" && f.size() >= 3) {
            file.position = std::strtod(f[2].c_str(), nullptr);
        } else if (verb == "LOG" && f.size() >= 3) {
            if (options_.verbose) Log(f[2]);
        } else if (verb == "OK" && f.size() >= 5) {
            const std::uint64_t bytes = std::strtoull(f[3].c_str(), nullptr, 10);
            const double duration = std::strtod(f[4].c_str(), nullptr);
            doneMedia_ += std::max(0.0, file.range);
            file.outputs = outputs(5);
            if (file.outputs.empty()) file.outputs.push_back(f[2]);
            file.bytes = bytes;
            file.duration = duration;
            Finish(index, FileState::Result::Ok,
                   "ok " + file.source + " -> " + f[2] + " (" + DurationText(duration) + ", " + SizeText(bytes) + ")");
            workers_[std::size_t(worker)].file = -1;
        } else if ((verb == "FAILED" || verb == "SKIPPED") && f.size() >= 3) {
            if (options_.verbose) Log(f[2]);
            file.skipped = verb == "SKIPPED";
            file.reason = f[2];
            Finish(index, FileState::Result::Failed, "failed " + file.source + ": " + f[2]);
            workers_[std::size_t(worker)].file = -1;
        } else if (verb == "CANCELLED" && f.size() >= 5) {
            const std::uint64_t bytes = std::strtoull(f[3].c_str(), nullptr, 10);
            const double duration = std::strtod(f[4].c_str(), nullptr);
            std::string text = "cancelled " + file.source;
            file.reason = "interrupted";
            // An empty output field means nothing was kept, and the line names only the source.
            if (!f[2].empty()) {
                text += " -> " + f[2] + " (kept as converted so far: " + DurationText(duration) + ", " +
                        SizeText(bytes) + ")";
                file.reason += "; kept as converted so far";
                file.outputs = outputs(5);
                if (file.outputs.empty()) file.outputs.push_back(f[2]);
                file.bytes = bytes;
                file.duration = duration;
            }
            Finish(index, FileState::Result::Cancelled, text);
            workers_[std::size_t(worker)].file = -1;
        }
    }

    // A worker that ended without being asked to: its file failed; the
    // files after it get a new worker.
    void Lost(int worker) {
        // Closing stdin first, then a blocking wait4, collects the exit status used in the
        // message.
        WorkerProcess &w = workers_[std::size_t(worker)];
        ::close(w.in);
        w.in = -1;
        int status = 0;
        Reap(w, &status);
        w.alive = false;
        if (w.file >= 0) {
            FileState &file = files_[std::size_t(w.file)];
            std::string why = "the conversion process ended unexpectedly";
            // For example a worker killed by SIGKILL adds the signal's text, and a worker that
            // exited adds "(exit status 1)" with its status.
            if (WIFSIGNALED(status)) why += std::string(" (") + strsignal(WTERMSIG(status)) + ")";
            else if (WIFEXITED(status)) why += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
            // Half a file would only show as a broken video; the name was
            // claimed for it, so it is this run's to remove.
            std::error_code ignored;
            if (!file.output.empty() && std::filesystem::exists(file.output, ignored)) {
                // The removal is mentioned only when the file is really gone afterwards.
                conv::ReleaseOutput(file.output, controls_.category == conv::Category::VOB, true);
                if (!std::filesystem::exists(file.output, ignored))
                    why += "; the incomplete output " + file.output + " was removed";
            }
            file.reason = why;
            const int index = w.file;
            w.file = -1;
            Finish(index, FileState::Result::Failed, "failed " + file.source + ": " + why);
        }
        // A replacement starts only while files are still waiting to be dispatched and no cancel
        // is on.
        if (!cancelling_ && nextFile_ < int(files_.size())) Spawn();
    }

    // Retries on EINTR because no handler uses SA_RESTART. ru_maxrss is the reaped child's peak
    // memory in KB, kept as the maximum over all workers. Setting pid to -1 makes a second Reap,
    // as from Shutdown after Lost, do nothing.
    void Reap(WorkerProcess &w, int *status) {
        if (w.pid < 0) return;
        rusage usage{};
        while (::wait4(w.pid, status, 0, &usage) < 0 && errno == EINTR) {
        }
        peakKb_ = std::max<long>(peakKb_, usage.ru_maxrss);
        w.pid = -1;
    }

    // Every stdin is closed before any worker is waited for, so no worker is waited on while its
    // input is still open.
    void Shutdown() {
        for (auto &w : workers_) {
            if (w.in >= 0) ::close(w.in);
            w.in = -1;
        }
        for (auto &w : workers_) {
            int status = 0;
            Reap(w, &status);
            if (w.out) ::close(w.out->fd());
            w.alive = false;
        }
        if (std::getenv("VELORIN_CLI_STATS"))
            std::fprintf(stderr, "velorin-cli: worker peak memory %ld KB\n", peakKb_);
    }

    // The progress block is cleared before the file's line so the two never mix. Without a
    // terminal, a count line with a time estimate goes to stderr after each file but the last,
    // whose count the summary gives.
    void Finish(int index, FileState::Result result, const std::string &line) {
        FileState &f = files_[std::size_t(index)];
        f.phase = FileState::Phase::Done;
        f.result = result;
        ClearProgress();
        std::fprintf(lines_, "%s\n", line.c_str());
        std::fflush(lines_);
        // Cancelled becomes "interrupted"; a failure from SKIPPED becomes "skipped".
        Report(f, result == FileState::Result::Ok          ? "ok"
                  : result == FileState::Result::Cancelled ? "interrupted"
                  : f.skipped                              ? "skipped"
                                                           : "failed",
               f.reason);
        ++finished_;
        // After the last file the closing line gives the count.
        if (!tty_ && finished_ < int(files_.size())) {
            const double left = BatchLeft();
            std::fprintf(stderr, "velorin-cli: %d of %zu files done%s\n", finished_, files_.size(),
                         left > 0 && finished_ < int(files_.size()) ? (", about " + TimeText(left) + " left").c_str()
                                                                    : "");
        }
    }

    // The file's line of the report, written at once.
    void Report(const FileState &f, const std::string &status, const std::string &reason) {
        // Only the first failed write warns; reportFd_ becomes -1 and the rest of the run writes
        // no report.
        if (reportFd_ < 0) return;
        ReportEntry entry;
        entry.source = f.source;
        entry.outputs = f.outputs;
        entry.status = status;
        entry.reason = reason;
        entry.duration = f.duration;
        entry.bytes = f.bytes;
        // Seconds from dispatch to now, left out for files never dispatched.
        if (f.dispatchedAt != Clock::time_point{}) entry.seconds = Seconds(Clock::now() - f.dispatchedAt);
        if (!WriteAll(reportFd_, ReportLine(entry))) {
            Warn(std::string("the report cannot be written: ") + std::strerror(errno));
            reportFd_ = -1;
        }
    }

    // Each distinct text is printed once per run, however many workers send it.
    void Warn(const std::string &text) {
        if (!warned_.insert(text).second) return;
        ClearProgress();
        std::fprintf(stderr, "velorin-cli: warning: %s\n", text.c_str());
    }

    // The stamp is the local date and time in the locale's own form.
    void Log(const std::string &text) {
        ClearProgress();
        char stamp[64] = "";
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%x %X", std::localtime(&now));
        std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
    }

    // Seconds of the batch left at the speed of the batch so far.
    double BatchLeft() const {
        // For example, file A done with 60 s, file B converting 40 of 100 s and file C with an
        // unknown range give converted 60+40=100 and remaining 60 plus C's guess of 80, the
        // average of 60 and 100. After 50 s that is 100/50=2 media seconds per second, so 140/2=70
        // s left. The result is -1 until something is converted.
        double known = 0, converted = doneMedia_, remaining = 0;
        int knownCount = 0, unknown = 0;
        for (const auto &f : files_) {
            if (f.range >= 0) {
                known += f.range;
                ++knownCount;
            }
            if (f.phase == FileState::Phase::Done) continue;
            if (f.range < 0) {
                ++unknown;
                continue;
            }
            converted += std::min(f.position, f.range);
            remaining += std::max(0.0, f.range - f.position);
        }
        if (knownCount) remaining += unknown * (known / knownCount);
        const double elapsed = Seconds(Clock::now() - batchStart_);
        if (converted <= 0 || elapsed <= 0) return -1;
        return remaining / (converted / elapsed);
    }

    int Columns() const {
        winsize size{};
        // Falls back to 80 columns when stderr is not a terminal or reports 20 columns or fewer.
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
        return 80;
    }

    // Draws one line per file in a worker, and nothing on a non-terminal or during a cancel.
    void DrawProgress() {
        if (!tty_ || cancelling_) return;
        std::vector<std::string> lines;
        const double batchLeft = BatchLeft();
        const int columns = Columns();
        std::vector<ProgressFigures> shown;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const FileState &f = files_[i];
            if (f.phase != FileState::Phase::Converting && f.phase != FileState::Phase::Running &&
                f.phase != FileState::Phase::Ready)
                continue;
            ProgressFigures figures;
            figures.index = int(i) + 1;
            figures.count = int(files_.size());
            figures.name = platform::FileNamePart(f.source);
            if (f.phase == FileState::Phase::Converting && f.range > 0) {
                const double elapsed = Seconds(Clock::now() - f.startedAt);
                const double position = std::clamp(f.position, 0.0, f.range);
                // Capped at 99 so a full bar never shows before the OK line.
                figures.percent = std::min(99, int(position * 100 / f.range));
                // The speed and the file's time left wait for half a second of work and some
                // progress, so early readings do not swing wildly.
                if (elapsed >= 0.5 && position > 0) {
                    const double speed = position / elapsed;
                    figures.speed = Fixed(speed, 1) + "x real time";
                    figures.fileLeft = (f.range - position) / speed;
                }
                figures.batchLeft = batchLeft;
            }
            shown.push_back(std::move(figures));
        }
        // The batch lasts at least as long as its slowest running file.
        double longestFile = -1;
        for (const auto &figures : shown) longestFile = std::max(longestFile, figures.fileLeft);
        for (auto &figures : shown) {
            if (figures.batchLeft >= 0) figures.batchLeft = std::max(figures.batchLeft, longestFile);
            lines.push_back(FitProgressLine(figures, columns, TimeText));
        }
        std::string out;
        // ESC[nF moves the cursor up n lines to the start of the block drawn last time, and ESC[2K
        // blanks each line before it is rewritten.
        if (shownLines_ > 0) out += "\x1b[" + std::to_string(shownLines_) + "F";
        for (const auto &line : lines) out += "\x1b[2K" + line + "\n";
        // Lines left over from files that finished.
        for (int i = int(lines.size()); i < shownLines_; ++i) out += "\x1b[2K\n";
        // For example 3 lines drawn before and 2 now: up 3, write 2, blank 1, then up 1 so the
        // cursor ends just under the new block.
        if (int(lines.size()) < shownLines_)
            out += "\x1b[" + std::to_string(shownLines_ - int(lines.size())) + "F";
        shownLines_ = int(lines.size());
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    }

    // Blanks the block and moves the cursor back to its top, so the next line printed takes its
    // place. It runs before every other write to stderr or to the lines stream.
    void ClearProgress() {
        if (!tty_ || shownLines_ == 0) return;
        std::string out = "\x1b[" + std::to_string(shownLines_) + "F";
        for (int i = 0; i < shownLines_; ++i) out += "\x1b[2K\n";
        out += "\x1b[" + std::to_string(shownLines_) + "F";
        shownLines_ = 0;
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    }

    // The closing line: what was converted, and what became of the rest.
    int Summary() const {
        int ok = 0, failed = 0, cancelled = 0, notStarted = 0;
        for (const auto &f : files_) {
            switch (f.result) {
            case FileState::Result::Ok: ++ok; break;
            case FileState::Result::Failed: ++failed; break;
            case FileState::Result::Cancelled: ++cancelled; break;
            case FileState::Result::None: ++notStarted; break;
            }
        }
        std::string line = std::string("velorin-cli: ") + (cancelling_ ? "interrupted; " : "") + std::to_string(ok) +
                           " of " + std::to_string(files_.size()) + " files converted";
        // The total time is left out for a single file and for an interrupted run.
        if (files_.size() > 1 && !cancelling_) line += " in " + TimeText(Seconds(Clock::now() - batchStart_));
        if (failed) line += "; " + std::to_string(failed) + " failed";
        if (cancelled) line += "; " + std::to_string(cancelled) + " cancelled";
        if (notStarted) line += "; " + std::to_string(notStarted) + " not started";
        std::fprintf(stderr, "%s\n", line.c_str());
        // SIGTERM gives 143 and SIGHUP 129, both 128 plus the signal, and SIGINT gives 130.
        // Otherwise 0 means every file converted, and any failure, skip or cancel gives 1.
        if (cancelling_) return g_signal == SIGTERM || g_signal == SIGHUP ? 128 + g_signal : 130;
        return ok == int(files_.size()) ? 0 : 1;
    }

    const Options &options_;
    Stores &stores_;
    conv::OutputControls controls_;
    std::string folder_;
    int jobs_;
    int decoderThreads_ = 0;  // told to every worker; 0: the codecs choose
    bool tty_;
    int reportFd_;  // -1: no report
    FILE *lines_;   // where the line of each file goes
    std::vector<FileState> files_;
    std::vector<WorkerProcess> workers_;
    conv::RunningNumbers numbers_;
    // Index of the next file Dispatch will hand out.
    int nextFile_ = 0;
    // Index of the first file in order whose number is not settled yet.
    int nextNumber_ = 0;
    bool cancelling_ = false;
    int finished_ = 0;
    // Progress lines on screen now; ClearProgress and DrawProgress move the cursor up by this
    // many.
    int shownLines_ = 0;
    // Media seconds of the files that converted, summed from OK lines.
    double doneMedia_ = 0;
    long peakKb_ = 0;
    Clock::time_point batchStart_;
    std::set<std::string> warned_;
};

// Every option mistake returns 2 before the stores load or any worker starts. An unusable output
// folder or report returns 1, and otherwise the status is the batch's.
int Convert(const Options &options) {
    const auto category = conv::CategoryFromButtonName(options.category);
    if (!category)
        return Usage("unknown category \"" + options.category + "\"; the categories are " + CategoryList());
    const bool music = *category == conv::Category::Music;
    if (music && (options.size || options.videoKbps || options.rate))
        return Usage("Music makes sound files: --size, --video-kbps and --rate do not apply");
    if (*category == conv::Category::Share && (options.size || options.videoKbps || options.rate))
        return Usage("Share takes the size, rate and bit rate that fit its profile's size limit: --size, "
                     "--video-kbps and --rate do not apply");
    Stores stores(ConfigFile());
    if (!stores.problems.empty()) std::fprintf(stderr, "velorin-cli: warning: %s\n", stores.problems.c_str());

    int profile = -1;
    if (conv::HasProfileList(*category)) {
        if (options.profile) {
            const auto found = conv::FindProfile(stores.profiles, *category, *options.profile);
            if (!found) {
                std::string names;
                for (const auto &entry : conv::ProfilesOf(stores.profiles, *category))
                    names += "\n  " + entry.name;
                return Usage("no profile \"" + *options.profile + "\" in " + conv::ButtonName(*category) +
                             "; its profiles are:" + names);
            }
            profile = *found;
        } else {
            profile = conv::RememberedProfile(stores.profiles, stores.system, *category);
        }
    } else if (options.profile) {
        return Usage(std::string(conv::ButtonName(*category)) +
                     " has no profiles; it takes the program's output settings and --size, --video-kbps, "
                     "--audio-kbps, --channels and --rate");
    }

    conv::OutputControls controls = conv::ControlsForCategory(stores.profiles, stores.system, *category, profile);
    if (options.size) {
        // A size of one's own: what "Costom Size" is in the plain formats.
        if (controls.resolutionIndex == 0 && !conv::HasProfileList(*category)) controls.resolutionIndex = 1;
        controls.width = options.size->first;
        controls.height = options.size->second;
    }
    if (options.videoKbps) {
        controls.videoBitText = std::to_string(*options.videoKbps);
        // A bit rate of one's own replaces the quality level.
        if (conv::HasQualityLevels(*category)) controls.qualityText = "0";
    }
    if (options.audioKbps) controls.audioBitText = std::to_string(*options.audioKbps);
    if (options.channels) {
        // Rejected only with video codec index 0 and two channels.
        if (*category == conv::Category::ThreeGP && controls.videoCodeIndex == 0 && *options.channels == 2)
            return Usage("3GP with the H263 codec takes mono sound only");
        // --channels 1 or 2 becomes channel index 0 or 1.
        controls.channelsIndex = *options.channels - 1;
    }
    if (options.rate) {
        const auto rates = conv::FrameRateTexts(*category);
        // The rate must match one of the category's rate texts exactly, as a string.
        if (std::find(rates.begin(), rates.end(), *options.rate) == rates.end()) {
            std::string list;
            for (const auto &r : rates) list += (list.empty() ? "" : ", ") + r;
            return Usage("--rate for " + std::string(conv::ButtonName(*category)) + " is one of " + list);
        }
        controls.frameRateText = *options.rate;
    }

    std::string folder = options.output ? *options.output : conv::DefaultOutputFolder(*category);
    std::error_code error;
    // When the path cannot be made absolute, the folder stays as given.
    if (const auto absolute = std::filesystem::absolute(folder, error); !error) folder = absolute.string();
    if (!conv::PrepareOutputFolder(folder)) {
        std::fprintf(stderr, "velorin-cli: %s is an invalid path: it cannot be created or written into.\n",
                     folder.c_str());
        return 1;
    }
    int jobs = options.jobs.value_or(0);
    // A missing or non-positive --jobs means one job per core, between 1 and 4; a hardware count
    // of 0 gives 1.
    if (jobs <= 0) jobs = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // Appended to: runs of one batch on several machines may share it.
    int reportFd = -1;
    if (options.report) {
        // "-" sends the report to standard output, and the per-file lines then go to stderr. A
        // file is opened in append mode with mode 0644.
        reportFd = *options.report == "-" ? STDOUT_FILENO
                                          : ::open(options.report->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (reportFd < 0) {
            std::fprintf(stderr, "velorin-cli: the report %s cannot be opened: %s\n", options.report->c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    Batch batch(options, stores, std::move(controls), folder, jobs, reportFd);
    const int status = batch.Run();
    // Only a descriptor this function opened is closed, never standard output.
    if (reportFd > STDERR_FILENO) ::close(reportFd);
    return status;
}

}  // namespace

// Every mode other than the two listings converts.
int RunCommand(const Options &options) {
    switch (options.mode) {
    case Options::Mode::ListCategories: return ListCategories();
    case Options::Mode::ListProfiles: return ListProfiles(options.category);
    default: return Convert(options);
    }
}

}  // namespace velorin::cli
