// Subtitles drawn into the picture: what a source offers and how a graph
// asks its video decoder to draw one of them.
//
// The choices of a media file are its own subtitle tracks (numbered from 0
// among its subtitle streams, in container order) followed by the subtitle
// files beside it: NAME.srt, NAME.LANG.srt, NAME.ass, NAME.ssa, NAME.vtt
// (same base name, extension in any case), sorted by file name.
//
// Only text subtitles are drawn (SubRip, ASS/SSA, WebVTT, MP4 timed text
// and the like, through libass); picture subtitles (DVD, Blu-ray, DVB) are
// listed but refused with a reason.
//
// No FFmpeg type shows here, so a graph builder outside the media library
// can include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"

inline constexpr IID IID_ISubtitleBurn{0x5645524C, 0x5342, 0x5552, {0x8D, 0x24, 0x53, 0x55, 0x42, 0x42, 0x52, 0x4E}};

// On the video decoder: the subtitles to draw into its pictures, from the
// next picture it delivers. The text is placed by libass at the bottom of
// the picture as it leaves the decoder (upright, its stored size), sized to
// that picture, and timed on the source's own time line: a graph that
// starts at 60 s shows the lines of 60 s.
struct ISubtitleBurn : IUnknown {
    // `file`: a subtitle file, or the media file itself for one of its
    // tracks; null or empty turns subtitles off. `track`: the subtitle
    // stream of `file` (0 = its first); a subtitle file's own stream is 0.
    // The file is checked at once: E_INVALIDARG for a file that cannot be
    // read as subtitles or lacks the track, VFW_E_UNSUPPORTED_STREAM for
    // picture subtitles, S_FALSE on a decoder of sound (nothing to draw
    // on); the reason is then in GetSubtitleProblem and subtitles are off.
    STDMETHOD(SetSubtitles)(const char *file, LONG track) = 0;
    // Why the last SetSubtitles failed, as a sentence for the user; empty
    // after a success.
    STDMETHOD(GetSubtitleProblem)(char *buffer, LONG size) = 0;
    // The frame the pictures are scaled into in the end (an encoder's
    // output size), so that lines without styles of their own stay readable
    // there: they are drawn no smaller than about 12 pixels of that frame.
    // 0, 0 (the default): not known; lines are sized to the picture alone.
    STDMETHOD(SetOutputSize)(LONG width, LONG height) = 0;
};

namespace mediaff {

// One subtitle choice of a media file.
struct SubtitleChoice {
    // The subtitle stream of `file` (0 = the first): for a track of the
    // media file its index among the file's subtitle streams; 0 for a
    // subtitle file beside it.
    int track = 0;
    bool sidecar = false;  // a file beside the source rather than one of its tracks
    std::string file;      // the media file or the subtitle file
    std::string language;  // "eng", or a sidecar's NAME.LANG part; empty when unknown
    std::string title;     // the track's title tag; a sidecar's file name
    std::string codec;     // "SubRip", "ASS", "WebVTT", "Timed Text", "PGS", ...
    bool isDefault = false, isForced = false;
    // Text subtitles that can be drawn; otherwise `problem` says why not.
    bool drawable = false;
    std::string problem;
};

// The subtitle tracks of `mediaPath` (when it opens) and the subtitle files
// beside it, in the order described above. Sidecar files that are not
// subtitles are listed as not drawable.
std::vector<SubtitleChoice> ListSubtitleChoices(const std::string &mediaPath);

// The subtitle files beside `mediaPath` by name alone (nothing is opened).
std::vector<std::string> SidecarSubtitleFiles(const std::string &mediaPath);

// Checks that stream `track` of `file` holds text subtitles that can be
// drawn; false with a sentence in `problem` otherwise.
bool CheckSubtitleSource(const std::string &file, int track, std::string *problem);

}  // namespace mediaff
