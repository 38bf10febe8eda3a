/*
 * Helpers for putting a converted video on a PSP: finding the device's video folder on a removable
 * volume, turning a BMP thumbnail into a baseline JPEG, and copying a file block by block while
 * posting percent progress to a window. Failures are raised as CopyError. During the block loop
 * the copy first passes the failure text to the optional onError callback. Fd owns each
 * descriptor, so one left open by a throw is closed as the exception leaves.
 */
#include "convcore/PspTransfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>

#include "platform/volumes.h"

namespace velorin::conv {

namespace {

// Sole owner of one descriptor; copying is deleted so it is closed only once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now; false (errno set) when the close reported an error, as a
    // full device may only report it here.
    bool Close() {
        const int fd = fd_;
        // Cleared before closing, so the destructor does not close it again even when close fails.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

std::string ReplaceLastFour(const std::string &path, const std::string &extension) {
    // Swaps the last four characters for extension: "clip.MP4" with ".THM" gives "clip.THM". A
    // name under four characters is replaced whole.
    const std::size_t keep = path.size() >= 4 ? path.size() - 4 : 0;
    return path.substr(0, keep) + extension;
}

bool BmpToJpeg(const std::string &bitmapPath, const std::string &jpegPath) {
    QImage image;
    if (!image.load(QString::fromStdString(bitmapPath), "BMP"))
        throw CopyError("Cannot read the bitmap " + bitmapPath);
    // Converted to three-channel RGB before writing, since JPEG stores no alpha.
    image = image.convertToFormat(QImage::Format_RGB888);
    QImageWriter writer(QString::fromStdString(jpegPath), "jpeg");
    writer.setQuality(90);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false);  // baseline: what the device reads
    if (!writer.write(image))
        throw CopyError("Cannot write the JPEG " + jpegPath + ": " +
                        writer.errorString().toStdString());
    return true;
}

bool FindPSPVideoFolder(std::string &folder) {
    // When several removable volumes hold the folder, the first one found is used.
    const auto found = platform::FindRemovableFolders(kPspVideoFolder);
    if (found.empty()) return false;
    folder = found.front();
    return true;
}

void CopyFileWithProgress(const std::string &source, const std::string &destination,
                          HWND window, void (*onError)(const std::string &text),
                          const bool *abort) {
    // The source is opened first, so a missing source never creates or truncates the destination.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw CopyError("Cannot open " + source + ": " + SystemText(errno));
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0)
        throw CopyError("Cannot create " + destination + ": " + SystemText(errno));

    // The size comes from seeking to the end and back. If it is not positive, every block reports
    // 100 percent.
    const off_t size = ::lseek(in.get(), 0, SEEK_END);
    ::lseek(in.get(), 0, SEEK_SET);

    // Reports through onError and then throws. Open errors and cancellation throw without calling
    // onError.
    auto fail = [&](const std::string &text) {
        if (onError) onError(text);
        throw CopyError(text);
    };

    std::uint64_t sum = 0;
    int lastPercent = -1;
    char block[kCopyBlockSize];
    for (;;) {
        // Checked before each block; a cancelled copy leaves a partial destination behind.
        if (abort && *abort) throw CopyError("The copy was cancelled.");
        const ssize_t got = ::read(in.get(), block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(SystemText(errno));
        }
        if (got == 0) break;
        ssize_t written = 0;
        // Loops over short writes. A write of zero bytes is treated as an error so the loop cannot
        // spin.
        while (written < got) {
            const ssize_t n = ::write(out.get(), block + written, std::size_t(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? SystemText(errno) : std::string("Error copying file"));
            written += n;
        }
        sum += std::uint64_t(got);
        // With 1,000,000 bytes and 250,000 copied so far, percent is 25.
        const int percent = size > 0 ? int(sum * 100 / std::uint64_t(size)) : 100;
        // One message per percent step: the same value again tells nothing.
        if (percent != lastPercent) {
            platform::PostMessage(window, kCopyProgressMessage, WPARAM(percent), 0);
            lastPercent = percent;
        }
        // Lets pending events run between blocks, so the window can repaint and *abort may change
        // during the copy.
        QCoreApplication::processEvents();
    }
    // The output's close is checked, because a full device may only report its error here.
    if (!out.Close()) fail(SystemText(errno));
    in.Close();
    // A final message with lParam 1 and wParam 0 marks the copy as done.
    platform::PostMessage(window, kCopyProgressMessage, 0, 1);
}

}  // namespace velorin::conv
