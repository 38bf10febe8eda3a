/*
 * Keeps the two output running numbers in an INI settings file in step between processes.
 * ReadRunningNumbers only reads the AppData keys and falls back to the start constants when a key
 * is absent. UpdateRunningNumbers creates the settings folder and takes an exclusive flock on that
 * folder for the whole read-modify-write. Under that lock it raises the caller's numbers to at
 * least the file's, lets the callback spend numbers, and writes back only the keys that changed.
 */
#include "convcore/RunningNumberFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace velorin::conv {

namespace {

const char kAppData[] = "AppData";
const char kPspKey[] = "PSPOutputFilenameIndex";
const char kOutputKey[] = "OutputFilenameIndex";

// Holds an exclusive flock on a folder for its lifetime.
class FolderLock {
public:
    // The folder is locked rather than the INI file, so the lock can be taken even before the file
    // exists. If open fails, fd_ is negative and the caller goes on without a lock. flock is
    // retried only when a signal interrupts it.
    explicit FolderLock(const std::string &folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_;
};

RunningNumbers ReadFrom(const platform::IniFile &ini) {
    RunningNumbers n;
    n.pspOutputFilenameIndex = ini.ReadInteger(kAppData, kPspKey, kPSPIndexStart);
    n.outputFilenameIndex = ini.ReadInteger(kAppData, kOutputKey, kOutputIndexStart);
    return n;
}

}  // namespace

RunningNumbers ReadRunningNumbers(const std::string &configFile) {
    return ReadFrom(platform::IniFile(configFile));
}

bool UpdateRunningNumbers(const std::string &configFile, RunningNumbers &numbers,
                          const std::function<void(RunningNumbers &)> &take, std::string *problem) {
    const std::string folder = platform::FolderPart(configFile);
    platform::CreateFolders(folder);
    FolderLock lock(folder);
    platform::IniFile ini(configFile);
    const RunningNumbers file = ReadFrom(ini);
    // Taking the larger of memory and file means neither side reuses a number the other has handed
    // out. For example, memory 7 and file 12 give 12, and the callback moves on from there.
    numbers.pspOutputFilenameIndex = std::max(numbers.pspOutputFilenameIndex, file.pspOutputFilenameIndex);
    numbers.outputFilenameIndex = std::max(numbers.outputFilenameIndex, file.outputFilenameIndex);
    take(numbers);
    // Only what changed is written: each write re-reads the file, so a key
    // another writer set in between is kept.
    bool ok = true;
    if (numbers.pspOutputFilenameIndex != file.pspOutputFilenameIndex)
        ok = ini.WriteInteger(kAppData, kPspKey, numbers.pspOutputFilenameIndex) && ok;
    if (numbers.outputFilenameIndex != file.outputFilenameIndex)
        ok = ini.WriteInteger(kAppData, kOutputKey, numbers.outputFilenameIndex) && ok;
    // problem may be null, which only skips the message. ReadFailed adds the reason when the file
    // could not be read at all.
    if (!ok && problem)
        *problem = "the running file numbers could not be saved to " + configFile +
                   (ini.ReadFailed() ? " (it cannot be read)" : "");
    return ok;
}

}  // namespace velorin::conv
