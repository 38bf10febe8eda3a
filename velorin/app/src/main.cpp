// Program entry: the Qt application, the window system and dialog service
// of the platform seam, the main window, and an orderly end on SIGTERM,
// SIGINT and SIGHUP (a closed terminal, a logout).
//
// Signals arrive on a self-pipe that a QSocketNotifier watches, so the work
// happens on the GUI thread; the handler is installed before anything else,
// so a signal at any moment of start-up is caught. The shutdown closes the
// innermost modal window, lets its event loop unwind, and repeats until none
// is left; then it closes the main window as its close button does, so
// FormClose runs and the settings reach config.ini. Until the main window
// exists (start-up runs inside its constructor) it keeps closing whatever
// modal window start-up opens. From the signal on, nobody is assumed to be
// there to answer: message boxes go to stderr and file dialogs are
// cancelled, so no box can hold the end up.
#include <QApplication>
#include <QIcon>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "EndAwareDialogs.h"
#include "core/DialogService.h"
#include "mainwindow/MainWindow.h"
#include "platform/testpoint.h"
#include "qtwin/qtwin.h"

namespace {

int g_signalPipe[2] = {-1, -1};
// Set by the handler itself, so code that runs before the GUI thread has
// read the pipe (start-up, a box about to open) already knows.
volatile std::sig_atomic_t g_ending = 0;

void OnSignal(int) {
    g_ending = 1;
    const char byte = 1;
    // Nothing else is async-signal-safe here; a full pipe already has a wake-up.
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool InstallSignalPipe() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

bool Ending() { return g_ending != 0; }

// After a hang-up stderr may be a pipe nobody reads; a write there must not
// end the program with SIGPIPE before the settings are saved.
void WriteToStderr(const std::string &text) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    const timespec none = {0, 0};
    while (::sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The event-loop depth a dialog was shown from: its exec() loop runs one
// deeper. Also raises the test signal point "splash" when the splash shows.
const char kShownAtLevel[] = "velorinShownAtLevel";

class DialogShowWatch : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && qobject_cast<QDialog *>(watched)) {
            watched->setProperty(kShownAtLevel, QThread::currentThread()->loopLevel());
            if (watched->objectName() == "frmSplash") platform::SignalPoint("splash");
        }
        return false;
    }
};

class Shutdown : public QObject {
public:
    bool requested = false;
    bool finished = false;  // the main window is gone
    QPointer<velorin::TfrmMain> main;
    static constexpr int kPatience = 100;  // steps of 10 ms
    QPointer<QWidget> lastModal;
    int attempts = 0;


    void Request() {
        if (requested) return;
        requested = true;
        Step();
    }

    // One modal window per step; the next step runs once its loop unwound.
    // Windows are asked to close as their close button would (so a running
    // conversion stops through its own handler); message boxes, and windows
    // that keep refusing, are ended with the answer that changes nothing.
    //
    // Qt may deliver the signal's wake-up while a dialog is still being
    // shown, before its exec() loop runs; closed then, the dialog hides and
    // the loop that starts afterwards waits for ever. So a dialog is closed
    // only from inside a loop deeper than the one it was shown from.
    void Step() {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            attempts = modal == lastModal ? attempts + 1 : 0;
            lastModal = modal;
            const QVariant shownAt = modal->property(kShownAtLevel);
            if (shownAt.isValid() && QThread::currentThread()->loopLevel() <= shownAt.toInt() &&
                attempts < kPatience) {
                QTimer::singleShot(10, this, [this] { Step(); });
                return;
            }
            if (dialog && (qobject_cast<QMessageBox *>(dialog) || attempts >= kPatience))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
            QTimer::singleShot(10, this, [this] { Step(); });
            return;
        }
        if (finished) return;
        if (!main) {
            // Start-up still runs inside the main window's constructor and
            // may open more modal windows; main() closes the window once it
            // exists.
            QTimer::singleShot(20, this, [this] { Step(); });
            return;
        }
        main->close();
        // A busy command defers the close; it closes the window when it ends.
        if (!main->FormClosed()) QTimer::singleShot(50, this, [this] { Step(); });
    }
};

}  // namespace

// The files named on the command line, as file URLs built from the bytes the
// shell passed: QCoreApplication::arguments() decodes them as UTF-8 and would
// turn an old disk's "caf\xE9.mp4" into another name. `argv` is what
// QApplication left of it (its own options taken out).
static QStringList NamedFiles(int argc, char **argv) {
    QStringList named;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.isEmpty() || argument.startsWith('-')) continue;
        if (argument.contains("://")) {
            named << QString::fromUtf8(argument);  // a URL from a file manager
            continue;
        }
        std::error_code ec;
        const std::filesystem::path where = std::filesystem::absolute(argument.toStdString(), ec);
        const QByteArray path = ec ? argument : QByteArray::fromStdString(where.native());
        named << QString::fromLatin1(QUrl::fromEncoded("file://" + path.toPercentEncoding("/")).toEncoded());
    }
    return named;
}

int main(int argc, char **argv) {
    const bool signalsCaught = InstallSignalPipe();
    platform::SignalPoint("entry");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velorin");
    // Ties the windows to the launcher entry and its icon.
    QGuiApplication::setDesktopFileName("velorin");
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QString(":/velorin/velorin-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    qtwin::InstallQtWindowSystem();
    velorin_app::EndAwareDialogs dialogs(qtwin::QtDialogService(), Ending, WriteToStderr);
    velorin::InstallDialogService(&dialogs);
    DialogShowWatch dialogShowWatch;
    app.installEventFilter(&dialogShowWatch);

    Shutdown shutdown;
    std::unique_ptr<QSocketNotifier> notifier;
    if (signalsCaught) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &shutdown, [&shutdown] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            shutdown.Request();
        });
    }

    int result = 0;
    {
        // FormCreate runs in the constructor (start-up and the splash).
        velorin::TfrmMain window;
        shutdown.main = &window;
        if (shutdown.requested || Ending()) {
            window.close();
        } else {
            window.show();
            QTimer::singleShot(0, [] { platform::SignalPoint("running"); });
            // Files named on the command line ("Open with" of a file
            // manager) are added once the window is up, as Add adds them.
            const QStringList named = NamedFiles(argc, argv);
            if (!named.isEmpty())
                QTimer::singleShot(0, &window, [&window, named] {
                    window.AddFiles(window.FilesFrom(named));
                    platform::SignalPoint("files-added");
                });
            result = QApplication::exec();
        }
        if (!window.FormClosed()) window.FormClose();
        shutdown.finished = true;
    }
    velorin::InstallDialogService(nullptr);
    qtwin::UninstallQtWindowSystem();
    return result;
}
