// The hidden worker mode of velorin-cli: converts the jobs its parent
// sends, one after another, each through its own graph (see Protocol.h).
#pragma once

namespace velorin::cli {

// Runs until the parent closes the input; the process's exit status.
int RunWorker();

}  // namespace velorin::cli
