// Runs a fuzz target's entry over files, for builds without libFuzzer:
// each argument is a file or a folder of files (taken in name order).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each fuzz target defines this entry; this driver calls it once per input file in place of
// libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        // Errors land in ec rather than throwing, so an unreadable path falls through to the
        // regular-file test and ends as "no such input".
        if (fs::is_directory(argv[i], ec)) {
            std::vector<fs::path> found;
            // Hidden files (names starting with a dot) are skipped, and each folder's files are
            // sorted so the replay order is the same on every run.
            for (const auto &entry : fs::directory_iterator(argv[i], ec))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            // One bad argument stops the run before any input is replayed.
            return 2;
        }
    }
    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        // The return value is ignored: a failed property aborts the process, so reaching the
        // summary means every input passed.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
