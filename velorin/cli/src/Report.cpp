#include "Report.h"

#include <cmath>
#include <cstdio>

namespace velorin::cli {

namespace {

// The length of the valid UTF-8 sequence at `i`, 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(const std::string &s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned min = 0, code = 0;
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms. Continuation
    // bytes (0x80 to 0xBF) and 0xF5 upward never start a sequence.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, code = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, below the 0x800 minimum, so it is overlong. ED A0 80 decodes to
    // 0xD800, a surrogate. F4 90 80 80 lies past U+10FFFF. All three give 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

std::string Number(double value, int digits) {
    // NaN and infinity have no JSON spelling, so they are written as 0.
    if (!std::isfinite(value)) value = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

}  // namespace

std::string JsonString(const std::string &bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += char(c);
        } else if (const std::size_t n = Utf8Length(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
            continue;
        } else {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
        }
        ++i;
    }
    return out + "\"";
}

std::string ReportLine(const ReportEntry &e) {
    std::string line = "{\"source\":" + JsonString(e.source) + ",\"outputs\":[";
    // Outputs are joined with commas and no comma before the first, so an entry without outputs
    // gives "[]".
    for (std::size_t i = 0; i < e.outputs.size(); ++i) line += (i ? "," : "") + JsonString(e.outputs[i]);
    line += "],\"status\":" + JsonString(e.status) + ",\"reason\":" + JsonString(e.reason) +
            ",\"duration\":" + Number(e.duration, 3) + ",\"bytes\":" + std::to_string(e.bytes) +
            ",\"seconds\":" + Number(e.seconds, 3) + "}\n";
    return line;
}

}  // namespace velorin::cli
