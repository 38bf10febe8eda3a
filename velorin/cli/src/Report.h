// velorin-cli's report: one JSON object per line and per source, written
// as each file ends, so a run that is killed leaves a report of what it
// finished (each line goes out in one write).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

struct ReportEntry {
    std::string source;
    std::vector<std::string> outputs;
    std::string status;  // "ok", "failed", "skipped", "interrupted"
    std::string reason;  // empty for "ok"
    double duration = 0;  // seconds of output, all pieces
    std::uint64_t bytes = 0;
    double seconds = 0;  // time the file took
};

// A JSON string of any bytes: UTF-8 passes, control characters are
// escaped, and a byte that is not part of valid UTF-8 becomes \udcXX
// (XX the byte), the spelling file-system names take in Python
// (os.fsencode gives the byte back).
std::string JsonString(const std::string &bytes);

// The entry as one line of JSON, with its line end.
std::string ReportLine(const ReportEntry &entry);

}  // namespace velorin::cli
