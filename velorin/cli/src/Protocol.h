// The line protocol between velorin-cli and its worker processes.
//
// The parent starts each worker as `velorin-cli --worker` with a pipe on
// its standard input and output. Every message is one line: a verb and its
// fields separated by tabs, each field escaped (\\, \t, \n) so paths of any
// spelling pass unchanged.
//
//   worker -> parent                     parent -> worker
//   HELLO                                JOB <index> <job fields...>
//   WARN <text>                          NUMBERS <psp> <output> <claimed path>
//   READY <index> <seconds to convert>   SKIP        (no name: give up)
//   OUTPUT <index> <path>                CANCEL
//   PROGRESS <index> <seconds converted> THREADS <n> (decoder threads, before any JOB)
//   LOG <index> <text>
//   OK <index> <path> <bytes> <duration> <files written...>
//   FAILED <index> <reason>
//   SKIPPED <index> <reason>   (nothing in the file for the category)
//   CANCELLED <index> <path or ""> <bytes> <duration> <files kept...>
//
// A job is opened and its encoder put in place first (READY); only then
// does the parent hand out the running number and claim the output name,
// in the order of the files, so the names do not depend on which worker is
// quicker. A worker whose input closes cancels what it converts and ends.
#pragma once

#include <string>
#include <vector>

#include "convcore/EncoderSettings.h"

namespace velorin::cli {

std::string EscapeField(const std::string &text);
std::string UnescapeField(const std::string &text);
std::string MakeLine(const std::vector<std::string> &fields);
std::vector<std::string> SplitLine(const std::string &line);

// Everything a worker needs to convert one file.
struct JobSpec {
    int index = 0;
    std::string source;
    std::string folder;  // ends with '/'
    conv::OutputControls controls;
    double start = 0;    // seconds
    double end = -1;     // seconds; negative: to the end of the file
    int audioTrack = 0;         // 1 = the first sound track; 0: by language, else the default
    std::string audioLanguage;  // ISO 639-2; empty: none asked for
    std::string subtitles;      // as Options::subtitles; empty: none
};

std::vector<std::string> JobFields(const JobSpec &job);
// False when the fields do not make a job.
bool JobFromFields(const std::vector<std::string> &fields, JobSpec &job);

// Reads whole lines from a file descriptor without blocking on a partial one.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // Reads what is there (call when poll says readable); false at end of
    // input or on an error.
    bool Fill();
    // Takes the next complete line (without its newline).
    bool Next(std::string &line);

private:
    int fd_;
    std::string buffer_;
};

// Writes the whole text; false when the other end is gone.
bool WriteAll(int fd, const std::string &text);

}  // namespace velorin::cli
