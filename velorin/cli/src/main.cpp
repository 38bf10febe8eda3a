// velorin-cli: Velorin's conversions without windows.
#include <cstdio>
#include <string>
#include <vector>

#include "Batch.h"
#include "Options.h"
#include "Worker.h"

// Parses the arguments after the program name; a parse error prints the message and the usage text
// to stderr and exits with 2. Worker mode returns RunWorker's status, Help prints the usage to
// stdout and returns 0, and any other mode returns RunCommand's result.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    velorin::cli::Options options;
    std::string error;
    if (!velorin::cli::ParseOptions(args, options, error)) {
        std::fprintf(stderr, "velorin-cli: %s\n\n%s", error.c_str(), velorin::cli::UsageText().c_str());
        return 2;
    }
    if (options.mode == velorin::cli::Options::Mode::Worker) return velorin::cli::RunWorker();
    if (options.mode == velorin::cli::Options::Mode::Help) {
        std::fputs(velorin::cli::UsageText().c_str(), stdout);
        return 0;
    }
    return velorin::cli::RunCommand(options);
}
