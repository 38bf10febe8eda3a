// What subtitles a source offers, and whether one of them can be drawn.
#include "mediaff/subtitles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "mediaff/owners.h"
#include "mediaff/picturefilter.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace mediaff {

namespace {

namespace fs = std::filesystem;

// A larger file beside a video is not a subtitle file.
constexpr std::uintmax_t kMaxSidecarBytes = 64u * 1024 * 1024;

// The cast to unsigned char keeps tolower's argument in range for bytes above 0x7F, such as those
// in a UTF-8 name.
std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes the extension without its dot and compares it case-insensitively, so "SRT" and "Srt" both
// match. An empty extension matches nothing.
bool IsSubtitleExtension(const std::string &ext) {
    const std::string e = Lower(ext);
    return e == "srt" || e == "ass" || e == "ssa" || e == "vtt";
}

// Common text and picture subtitle codecs get fixed display names, and pairs such as SUBRIP/SRT
// and ASS/SSA share one. Any other id falls back to the library descriptor's name, and an id with
// no descriptor gives "unknown".
std::string CodecName(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT: return "SubRip";
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA: return "ASS";
    case AV_CODEC_ID_WEBVTT: return "WebVTT";
    case AV_CODEC_ID_MOV_TEXT: return "Timed Text";
    case AV_CODEC_ID_TEXT: return "Text";
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE: return "PGS";
    case AV_CODEC_ID_DVD_SUBTITLE: return "VobSub";
    case AV_CODEC_ID_DVB_SUBTITLE: return "DVB";
    default: break;
    }
    if (const AVCodecDescriptor *d = avcodec_descriptor_get(id)) return d->name;
    return "unknown";
}

// Text versus picture is read from the descriptor's TEXT_SUB property, so an id with no descriptor
// counts as not text.
bool IsText(AVCodecID id) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// Opens `file` for its headers only. The "file:" prefix keeps a name with
// a colon from being read as a protocol.
InputFormatPtr OpenHeaders(const std::string &file) {
    AVFormatContext *fmt = nullptr;
    const std::string url = "file:" + file;
    // avformat_open_input frees the context itself when it fails, so only a successful open is
    // wrapped.
    if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) < 0) return nullptr;
    return InputFormatPtr(fmt);
}

// Index into fmt->streams of subtitle stream `track`, or -1.
int StreamOfTrack(const AVFormatContext *fmt, int track) {
    // k counts subtitle streams only. With streams video, sub, audio, sub, track 1 gives index 3.
    int k = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            if (k == track) return static_cast<int>(i);
            ++k;
        }
    return -1;
}

// Gives the bare file name without its folder, for use in the reasons reported to the user.
std::string NameOf(const std::string &file) { return fs::path(file).filename().string(); }

// Whether the first bytes of a text file are valid UTF-8 (a sequence cut
// at the end of what was read counts as valid).
bool LooksUtf8(const std::string &file) {
    // Only the first 1 MiB is checked. A file that cannot be opened reads nothing and so counts as
    // UTF-8.
    std::ifstream in(file, std::ios::binary);
    std::string data(1 << 20, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // The buffer is cut to the bytes actually read, so the zero padding past a short file is not
    // scanned.
    data.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    std::size_t i = 0;
    while (i < data.size()) {
        const auto c = static_cast<unsigned char>(data[i]);
        // more is the number of continuation bytes the lead byte announces. ASCII gives 0,
        // 110xxxxx gives 1, 1110xxxx gives 2 and 11110xxx gives 3. A stray continuation byte, or
        // 0xF8 and above, gives -1; for example, 0xC3 gives 1.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // 0xC0 and 0xC1 can only begin overlong two-byte forms, so they are rejected as well.
        if (more < 0 || c == 0xC0 || c == 0xC1) return false;
        // Stops here when the sequence's last byte would fall at or past the end of the data. For
        // example, with a size of 10, i = 8 and more = 2, index 10 is out of range.
        if (i + static_cast<std::size_t>(more) >= data.size()) return true;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(data[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Where media time 0 of the source falls on its container's time line, as
// the splitter counts it: the earliest start of its pictures and sound.
std::int64_t MediaOrigin(const AVFormatContext *fmt) {
    // AV_NOPTS_VALUE means none found yet, so the first usable stream sets start and later streams
    // can only lower it.
    std::int64_t start = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->start_time == AV_NOPTS_VALUE) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        // Each start is rescaled from its stream's own time base into kRefTimeBase, so that
        // streams with different bases can be compared.
        const std::int64_t t = av_rescale_q(st->start_time, st->time_base, kRefTimeBase);
        start = start == AV_NOPTS_VALUE ? t : std::min(start, t);
    }
    // The container's start time, which is in AV_TIME_BASE units, is used only when no video or
    // audio stream gave one.
    if (start == AV_NOPTS_VALUE && fmt->start_time != AV_NOPTS_VALUE) start = av_rescale_q(fmt->start_time, AV_TIME_BASE_Q, kRefTimeBase);
    return start == AV_NOPTS_VALUE ? 0 : start;
}

bool Resolve(const std::string &file, int track, SubtitleSource *out, std::string *problem) {
    // Records the reason when problem is non-null and always returns false, so each check is a
    // single return.
    auto fail = [&](const std::string &why) {
        if (problem) *problem = why;
        return false;
    };
    const std::string name = NameOf(file);
    std::error_code ec;
    // Any filesystem error is caught in ec instead of thrown; it makes is_regular_file false, and
    // the file is reported as not found.
    if (file.empty() || !fs::is_regular_file(fs::u8path(file), ec)) return fail(name + " cannot be found.");
    std::string ext = fs::u8path(file).extension().string();
    // extension() keeps the leading dot, which IsSubtitleExtension does not expect.
    if (!ext.empty()) ext.erase(0, 1);
    // Only files named as subtitles are size-checked. A file_size error returns the largest
    // uintmax_t, which exceeds the limit.
    if (IsSubtitleExtension(ext) && fs::file_size(fs::u8path(file), ec) > kMaxSidecarBytes)
        return fail(name + " is too large to be a subtitle file.");
    InputFormatPtr fmt = OpenHeaders(file);
    if (!fmt) return fail(name + " cannot be read as subtitles.");
    // A subtitle file holds no pictures or sound; its times are the
    // source's own.
    bool own = true;
    // own stays true only when no stream is video or audio.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVMediaType type = fmt->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) own = false;
    }
    // A negative track means the first subtitle track.
    const int index = StreamOfTrack(fmt.get(), track < 0 ? 0 : track);
    // Messages count tracks from 1, so track 2 is reported as "track 3". A track of 0 or below
    // gives "holds no subtitles".
    if (index < 0)
        return fail(track > 0 ? name + " has no subtitle track " + std::to_string(track + 1) + "."
                              : name + " holds no subtitles.");
    const AVCodecID id = fmt->streams[index]->codecpar->codec_id;
    // Picture subtitles are refused before the decoder check.
    if (!IsText(id))
        return fail("The " + CodecName(id) + " subtitles of " + name +
                    " are pictures; only text subtitles can be drawn into the video.");
    // A text codec is still refused when libavcodec offers no decoder for it.
    if (!avcodec_find_decoder(id)) return fail("The " + CodecName(id) + " subtitles of " + name + " cannot be read here.");
    // out is null for CheckSubtitleSource. The same checks have already run either way.
    if (out) {
        out->file = file;
        out->track = track < 0 ? 0 : track;
        out->styled = id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA;
        // Old subtitle files are often in a Windows code page.
        out->charenc = own && !LooksUtf8(file) ? "CP1252" : "";
        // A track inside a media file records that file's media origin; a standalone file gets 0.
        out->offset = own ? 0 : MediaOrigin(fmt.get());
    }
    // Cleared on success, so a message left by an earlier failing call does not remain.
    if (problem) problem->clear();
    return true;
}

}  // namespace

bool ResolveSubtitleSource(const std::string &file, int track, SubtitleSource *out, std::string *problem) {
    return Resolve(file, track, out, problem);
}

// Runs the same checks as ResolveSubtitleSource but fills nothing in; only the verdict and the
// reason come back.
bool CheckSubtitleSource(const std::string &file, int track, std::string *problem) {
    return Resolve(file, track, nullptr, problem);
}

std::vector<std::string> SidecarSubtitleFiles(const std::string &mediaPath) {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path media = fs::u8path(mediaPath);
    const std::string stem = media.stem().string();
    // A path with no stem gives no candidates.
    if (stem.empty()) return files;
    fs::path folder = media.parent_path();
    // A bare file name is looked up in the current folder.
    if (folder.empty()) folder = ".";
    // ec ends the loop on an unreadable folder or a failing step instead of throwing. The files
    // found so far are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // NAME.EXT or NAME.LANG.EXT, the extension in any case.
        if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') continue;
        const std::string rest = name.substr(stem.size() + 1);
        const std::size_t dot = rest.rfind('.');
        // For NAME.EXT, rest has no dot and the whole of rest is the extension; for example,
        // "movie.srt" gives "srt".
        const std::string ext = dot == std::string::npos ? rest : rest.substr(dot + 1);
        if (!IsSubtitleExtension(ext)) continue;
        // Rejects a rest that starts with a dot ("movie..srt") or holds more than one dot
        // ("movie.a.b.srt").
        if (dot != std::string::npos && (dot == 0 || rest.find('.') != dot)) continue;
        std::error_code fileEc;
        // Skips entries that are not regular files, and entries whose status cannot be read.
        if (!it->is_regular_file(fileEc)) continue;
        files.push_back(it->path().string());
    }
    // Sorted because the order of directory iteration is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

// Embedded tracks come first, in stream order, followed by the sidecar files.
std::vector<SubtitleChoice> ListSubtitleChoices(const std::string &mediaPath) {
    std::vector<SubtitleChoice> choices;
    // A media file that cannot be opened adds no embedded tracks, but its sidecars are still
    // listed.
    if (InputFormatPtr fmt = OpenHeaders(mediaPath)) {
        int k = 0;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream *st = fmt->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            SubtitleChoice c;
            // Counts subtitle streams only, as StreamOfTrack does, so Resolve finds this same
            // stream from the track number.
            c.track = k++;
            c.file = mediaPath;
            if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "language", nullptr, 0); e && e->value) c.language = e->value;
            if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "title", nullptr, 0); e && e->value) c.title = e->value;
            c.codec = CodecName(st->codecpar->codec_id);
            c.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
            c.isForced = (st->disposition & AV_DISPOSITION_FORCED) != 0;
            // Applies the same two codec tests that Resolve applies.
            c.drawable = IsText(st->codecpar->codec_id) && avcodec_find_decoder(st->codecpar->codec_id);
            if (!c.drawable)
                c.problem = "The " + c.codec + " subtitles of " + NameOf(mediaPath) +
                            " are pictures; only text subtitles can be drawn into the video.";
            choices.push_back(std::move(c));
        }
    }
    // Must be the stem that SidecarSubtitleFiles matched, so the substr below skips exactly
    // "stem.".
    const std::string stem = fs::u8path(mediaPath).stem().string();
    for (const std::string &file : SidecarSubtitleFiles(mediaPath)) {
        SubtitleChoice c;
        c.sidecar = true;
        c.file = file;
        c.title = NameOf(file);
        // NAME.LANG.EXT
        const std::string rest = c.title.substr(stem.size() + 1);
        const std::size_t dot = rest.find('.');
        // Only NAME.LANG.EXT with a single dot and a non-empty extension sets a language:
        // "movie.en.srt" gives "en".
        if (dot != std::string::npos && dot + 1 < rest.size() && rest.find('.', dot + 1) == std::string::npos) c.language = rest.substr(0, dot);
        std::string problem;
        SubtitleSource source;
        // Each sidecar is opened and fully checked as track 0.
        c.drawable = Resolve(file, 0, &source, &problem);
        c.problem = problem;
        // A styled sidecar is named ASS, a .vtt extension gives WebVTT, and any other drawable
        // file is named SubRip. A sidecar that cannot be drawn gets an empty codec.
        c.codec = c.drawable ? (source.styled ? "ASS" : Lower(fs::path(file).extension().string()) == ".vtt" ? "WebVTT" : "SubRip") : "";
        choices.push_back(std::move(c));
    }
    return choices;
}

}  // namespace mediaff
