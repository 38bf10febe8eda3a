/*
 * Encodes and decodes the lines of the parent–worker protocol and moves them over file
 * descriptors. A line is fields joined by tabs, each field backslash-escaped so embedded tabs and
 * newlines cannot split fields or lines. JobFields and JobFromFields turn a JobSpec into the 22
 * fields of a JOB line and back, by fixed positions that must stay in step. LineReader appends
 * each read to a buffer and hands out only complete lines, and WriteAll loops until every byte is
 * written.
 */
#include "Protocol.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace velorin::cli {

std::string EscapeField(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string UnescapeField(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it is. Any other escaped character than t or
        // n stands for itself, so "\\\\" gives one backslash.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::string MakeLine(const std::vector<std::string> &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += EscapeField(fields[i]);
    }
    return line + '\n';
}

std::vector<std::string> SplitLine(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // An empty line or two adjacent tabs give empty fields, so the result always holds at
        // least one field.
        fields.push_back(UnescapeField(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

namespace {
std::string Number(double value) {
    char text[64];
    // Seventeen significant digits let strtod in JobFromFields read back the same double.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
}  // namespace

std::vector<std::string> JobFields(const JobSpec &job) {
    const conv::OutputControls &c = job.controls;
    // Positions matter: f[4] is the category (-1 when unset), f[17] and f[18] are start and end,
    // and f[19] is the audio track; JobFromFields reads exactly these indices.
    return {"JOB",
            std::to_string(job.index),
            job.source,
            job.folder,
            std::to_string(c.category ? int(*c.category) : -1),
            std::to_string(c.resolutionIndex),
            std::to_string(c.width),
            std::to_string(c.height),
            c.frameRateText,
            c.videoBitText,
            c.audioBitText,
            std::to_string(c.channelsIndex),
            std::to_string(c.volume),
            std::to_string(c.keepAspectIndex),
            std::to_string(c.videoCodeIndex),
            std::to_string(c.outputTypeIndex),
            c.qualityText,
            Number(job.start),
            Number(job.end),
            std::to_string(job.audioTrack),
            job.audioLanguage,
            job.subtitles};
}

bool JobFromFields(const std::vector<std::string> &f, JobSpec &job) {
    if (f.size() != 22 || f[0] != "JOB") return false;
    auto integer = [](const std::string &text, int &out) {
        const auto value = conv::ParseInt32(text);
        if (value) out = *value;
        return value.has_value();
    };
    int category = -1;
    conv::OutputControls &c = job.controls;
    // Because && stops at the first field that is not a number, the job may be partly written when
    // false is returned; the integer lambda leaves its target unchanged on failure.
    bool ok = integer(f[1], job.index) && integer(f[4], category) && integer(f[5], c.resolutionIndex) &&
              integer(f[6], c.width) && integer(f[7], c.height) && integer(f[11], c.channelsIndex) &&
              integer(f[12], c.volume) && integer(f[13], c.keepAspectIndex) &&
              integer(f[14], c.videoCodeIndex) && integer(f[15], c.outputTypeIndex) &&
              integer(f[19], job.audioTrack);
    // An unset category (sent as -1) or one outside 0 to kCategoryCount - 1 makes the fields no
    // job.
    if (!ok || category < 0 || category >= conv::kCategoryCount) return false;
    job.source = f[2];
    job.folder = f[3];
    c.category = static_cast<conv::Category>(category);
    c.frameRateText = f[8];
    c.videoBitText = f[9];
    c.audioBitText = f[10];
    c.qualityText = f[16];
    char *end = nullptr;
    job.start = std::strtod(f[17].c_str(), &end);
    // Only a field with no number at its start is refused; strtod ignores whatever follows the
    // number.
    if (end == f[17].c_str()) return false;
    job.end = std::strtod(f[18].c_str(), &end);
    if (end == f[18].c_str() || job.audioTrack < 0) return false;
    job.audioLanguage = f[20];
    job.subtitles = f[21];
    return true;
}

bool LineReader::Fill() {
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, block, sizeof block);
        if (got > 0) {
            buffer_.append(block, std::size_t(got));
            return true;
        }
        // An interrupted read is retried. EAGAIN or EWOULDBLOCK means nothing is there yet, which
        // is not the end of input, so true is returned with the buffer unchanged. A read of 0 (the
        // other end closed) or any other error gives false.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

bool LineReader::Next(std::string &line) {
    const std::size_t newline = buffer_.find('\n');
    // A partial line stays in the buffer until a later Fill brings its newline.
    if (newline == std::string::npos) return false;
    line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    return true;
}

bool WriteAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace velorin::cli
