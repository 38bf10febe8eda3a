// Output names are claimed, not assumed: a name is ours only once this run
// has created it, exclusively (a file with O_EXCL, a DVD folder with
// mkdir). A name that exists already (an earlier run, another program or
// machine writing into the same folder, a file of the user's) moves the
// running number on to the next free one, so an output never replaces a
// file the run did not create.
//
// A PSP output and its thumbnail are a pair: the video's claim counts only
// while no thumbnail of that name exists, and the thumbnail is created
// exclusively when it is made (MakePspThumbnail), so the claimed video
// holds both names. The encoder opens the claimed file for writing; a claim
// left unused (a failed or cancelled conversion) is given back with
// ReleaseOutput, and nothing that was not claimed is ever removed.
#pragma once

#include <string>
#include <vector>

#include "contract/mpeg2parameter.h"
#include "convcore/EncoderSettings.h"

namespace velorin::conv {

enum class ClaimResult { Claimed, Taken, Failed };

// Creates `path` as an empty file, only when nothing of that name exists.
// Failed: errno-style text in `problem`.
ClaimResult ClaimFile(const std::string &path, std::string *problem = nullptr);
// Creates `path` as a folder, only when nothing of that name exists.
ClaimResult ClaimFolder(const std::string &path, std::string *problem = nullptr);

// Takes the next running number, as AssembleSettings does, and claims the
// output name it gives for `job`, moving on to the next number while the
// name is taken; `path` holds the name claimed and `numbers` its number.
// VOB claims a folder. False when a name cannot be created for another
// reason than being taken (a folder not written into, a full disk), with
// the reason for the user in `problem`.
bool ClaimNextOutput(const OutputControls &controls, const JobValues &job, const std::string &folder,
                     RunningNumbers &numbers, std::string &path, std::string &problem);

// AssembleSettings and the claim in one: on success the record's output
// path is the claimed name (texts.currentOutput). When AssembleSettings
// refuses, nothing is claimed; when the name cannot be claimed,
// texts.refusal says why.
bool AssembleAndClaim(const OutputControls &controls, const JobValues &job, const std::string &folder,
                      const std::string &source, RunningNumbers &numbers, AssembledTexts &texts,
                      Mpeg2Parameter &record);

// Gives back a claim the conversion left unused: the claimed file when it
// holds nothing, a DVD folder when it is empty. With `discard` (a failed
// conversion) what was written goes too: the file, the folder's pieces and
// the folder. Call it only for a name this run claimed. Safe for a path
// that is gone.
void ReleaseOutput(const std::string &output, bool vob, bool discard = false);

// The thumbnail name of a PSP output.
std::string ThumbnailPathOf(const std::string &output);

}  // namespace velorin::conv
