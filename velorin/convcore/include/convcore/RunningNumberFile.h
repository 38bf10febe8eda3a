// The two running numbers of config.ini ("AppData": PSPOutputFilenameIndex,
// OutputFilenameIndex) shared between the program and velorin-cli while
// both may be running.
//
// Each update locks the folder that holds config.ini (flock on the folder,
// so the lock survives the file being replaced by a save), reads the two
// keys, raises the caller's numbers to at least the file's, lets the caller
// take numbers, and writes back those two keys alone: every other line of
// the file stays as the other writer left it. So neither side hands out a
// name the other has used. A missing or garbled file reads as the start
// values; a key that is not a number reads as its start value.
//
// The numbers are only where the search for a name starts: the name itself
// is claimed in the output folder (OutputClaim.h), so runs with settings
// files of their own (other machines) or with none that can be written
// never take a name that is there either.
#pragma once

#include <functional>
#include <string>

#include "convcore/EncoderSettings.h"

namespace velorin::conv {

// Runs `take` on the numbers (raised to the file's first) under the lock
// and writes the result back. When the file cannot be written (a folder
// the user may not write into), the numbers are still taken in memory;
// false then, with the reason in `problem`. Any thread; blocks while
// another process holds the lock.
bool UpdateRunningNumbers(const std::string &configFile, RunningNumbers &numbers,
                          const std::function<void(RunningNumbers &)> &take,
                          std::string *problem = nullptr);

// The file's numbers (start values for what is missing), without a lock.
RunningNumbers ReadRunningNumbers(const std::string &configFile);

}  // namespace velorin::conv
