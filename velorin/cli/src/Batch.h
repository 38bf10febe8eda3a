// The parent side of velorin-cli: hands the files to worker processes, gives
// out the running numbers in file order, shows progress and the results.
#pragma once

#include "Options.h"

namespace velorin::cli {

// Lists and conversions; returns the process's exit status.
int RunCommand(const Options &options);

}  // namespace velorin::cli
