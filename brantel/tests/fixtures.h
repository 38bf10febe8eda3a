// Media made by the tests with the ffmpeg command in a private temporary
// folder, and an independent look at files through ffprobe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/media.h"
#include "testsupport/modules.h"
#include "testsupport/process.h"

namespace brantel_test {

// Temporary folders, commands, ffmpeg and ffprobe: the shared test helpers.
using testsupport::MakeMedia;
using testsupport::Succeeds;
using testsupport::TempDir;

// Common fixtures: 320x240 at 25 fps with a 440 Hz tone, `seconds` long.
bool MakeAudioVideo(const std::string &path, double seconds = 2.0, const std::string &codecs = "");
bool MakeVideoOnly(const std::string &path, double seconds = 2.0, const std::string &codecs = "");
bool MakeAudioOnly(const std::string &path, double seconds = 2.0, const std::string &codecs = "");

// An MKV with a picture and two sound tracks of different tones: first a
// 440 Hz 5.1 track tagged English, then a 1000 Hz stereo track tagged
// German and flagged default (AC-3 both), `seconds` long.
bool MakeTwoTrackMovie(const std::string &path, double seconds = 2.0);

// A black MKV (25 fps, a key frame each second, a tone) with two SubRip
// tracks: "ENGLISH" from 0.5 to 1.5 s tagged eng and flagged default,
// then "DEUTSCH" from 2.0 to 3.0 s tagged deu; `seconds` long (>= 3.5).
bool MakeSubtitledMovie(const std::string &path, double seconds = 4.0);
// A SubRip file with one line from `from` to `to` seconds.
bool WriteSrt(const std::string &path, double from, double to, const std::string &text);
// White pixels (luma above 160) in the bottom half of the picture shown at
// `seconds`, decoded by the ffmpeg command at its own size; -1 when nothing
// decodes.
int WhitePixelsAt(const std::string &path, double seconds);

// The main tone of the first sound stream in Hz, from the zero crossings of
// a full mono decode by the ffmpeg command; 0 when nothing decodes.
double MainToneHz(const std::string &path);

using testsupport::Probe;
using testsupport::ProbeDouble;

// Time of the last video key frame at or before `seconds` (ffprobe's view).
double KeyFrameAtOrBefore(const std::string &path, double seconds);

// Ranges of silence in the first audio stream (ffmpeg's silencedetect at
// -50 dB, 50 ms minimum), in seconds; an open end is the file's end.
struct Silence {
    double start, end;
};
std::vector<Silence> SilencesOf(const std::string &path);
// When the first audio stream first makes a sound, in the file's own
// times (comparable with ffprobe's start_time); -1 when never.
double FirstSoundAt(const std::string &path);

// One picture decoded by the ffmpeg command at `seconds` (accurate seek),
// as 64x48 grey bytes; empty when nothing could be decoded.
std::vector<std::uint8_t> GreyFrameAt(const std::string &path, double seconds);
// Mean absolute difference of two grey pictures (255 when sizes differ).
double PictureDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b);

using testsupport::ReadFileBytes;
std::uint32_t LE32(const std::vector<std::uint8_t> &bytes, std::size_t offset);
std::uint16_t LE16(const std::vector<std::uint8_t> &bytes, std::size_t offset);

using testsupport::RegisterModule;
using testsupport::BinDir;

}  // namespace brantel_test
