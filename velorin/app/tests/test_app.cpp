// The program as a process: SIGTERM, SIGINT and SIGHUP end it in order, also
// while a modal window (the splash, a message box) is open or about to open,
// and the close handler writes config.ini.
#include <ostream>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// A copy of the program in its own folder, with links to its libraries and
// modules, so config.ini lands in the copy's folder.
class ProgramCopy {
public:
    ProgramCopy() {
        // VELORIN_BIN, else this test's own folder (the build's bin folder).
        QString bin = QString::fromLocal8Bit(std::getenv("VELORIN_BIN") ? std::getenv("VELORIN_BIN") : "");
        if (bin.isEmpty()) bin = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
        valid = dir.isValid() && !bin.isEmpty() && QFile::copy(bin + "/velorin", Path("velorin"));
        if (!valid) return;
        QFile::setPermissions(Path("velorin"), QFile::permissions(bin + "/velorin"));
        for (const QFileInfo &entry : QDir(bin).entryInfoList({"*.so", "*.so.*", "*.ax", "help"})) {
            QFile::link(entry.absoluteFilePath(), Path(entry.fileName()));
        }
    }
    QString Path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    bool valid = false;
};

QString ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct SignalCase {
    const char *name;
    int signal;
    int waitMs;  // before the signal: inside the splash, or after it
    const char *missingModule;  // left out of the copy: a start-up error box
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }


class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, EndsInOrderAndSavesTheSettings) {
    const SignalCase &c = GetParam();
    ProgramCopy program;
    ASSERT_TRUE(program.valid) << "VELORIN_BIN must name the build's bin folder";
    if (c.missingModule) QFile::remove(program.Path(c.missingModule));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(program.Path("velorin"), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    QThread::msleep(c.waitMs);
    ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), c.signal);
    ASSERT_TRUE(process.waitForFinished(15000)) << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0);
    const QString ini = ReadFile(program.Path("config.ini"));
    EXPECT_TRUE(ini.contains("[AppData]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("VideoQuality=900"));
    EXPECT_TRUE(ini.contains("OutoutType=0"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"TermDuringSplash", SIGTERM, 1000, nullptr},
                                           SignalCase{"IntAfterSplash", SIGINT, 4500, nullptr},
                                           SignalCase{"TermDuringStartUpError", SIGTERM, 1000, "rmsp.ax"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A signal at a named moment of start-up (the program raises it itself when
// VELORIN_SIGNAL_AT names the moment), so every case hits its moment on any
// machine. Boxes that would open after the signal go to stderr.
struct PointCase {
    const char *name;
    const char *signalAt;       // "<point>:<TERM|HUP>"
    const char *missingModule;  // left out of the copy: a registration error box
    bool badProfile;            // a profile text that does not parse: a load message box
    const char *onStderr;       // a box that must have gone to stderr, or nullptr
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const PointCase &c, std::ostream *os) { *os << c.name; }


class SignalPointTest : public ::testing::TestWithParam<PointCase> {};

const char kBadProfile[] = "0|1|21OO|64|100|1|0|1|0|0|320|240|3|";

TEST_P(SignalPointTest, EndsWithinTenSecondsAndSavesTheSettings) {
    const PointCase &c = GetParam();
    ProgramCopy program;
    ASSERT_TRUE(program.valid) << "VELORIN_BIN must name the build's bin folder";
    if (c.missingModule) QFile::remove(program.Path(c.missingModule));
    if (c.badProfile) {
        QFile ini(program.Path("config.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("[PSPConfig]\nPSPConfigCount5=Mine\nMine=") + kBadProfile +
                  "\nPSPConfigCount=6\n[AppData]\nVolume=150\n");
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELORIN_SIGNAL_AT", c.signalAt);
    env.insert("XDG_CONFIG_HOME", program.Path("xdg"));
    process.setProcessEnvironment(env);
    process.start(program.Path("velorin"), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(10000)) << "the program did not end";
    const std::string stderrText = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << stderrText;
    EXPECT_EQ(process.exitCode(), 0) << stderrText;
    const QString ini = ReadFile(program.Path("config.ini"));
    EXPECT_TRUE(ini.contains("[AppData]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("VideoQuality=900"));
    if (c.badProfile) {
        EXPECT_TRUE(ini.contains("Volume=150"));
        EXPECT_TRUE(ini.contains(QString("Mine=") + kBadProfile)) << ini.toStdString();
    }
    if (c.onStderr) EXPECT_NE(stderrText.find(c.onStderr), std::string::npos) << stderrText;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalPointTest,
    ::testing::Values(
        PointCase{"TermAtEntry", "entry:TERM", nullptr, false, nullptr},
        PointCase{"HupAtStartUp", "startup:HUP", "rmsp.ax", false, "rmsp.ax, reinstall"},
        PointCase{"TermBeforeLoadMessage", "settings-loaded:TERM", nullptr, true, "\"Mine\""},
        PointCase{"HupBeforeModuleMessage", "message-before:HUP", "rmsp.ax", false, "rmsp.ax, reinstall"},
        PointCase{"TermAsModuleMessageOpens", "message-gap:TERM", "rmsp.ax", false, nullptr},
        PointCase{"TermInModuleMessage", "message-open:TERM", "rmsp.ax", false, nullptr},
        PointCase{"HupInLoadMessage", "message-open:HUP", nullptr, true, nullptr},
        PointCase{"TermBeforeModules", "modules:TERM", "qtalt.ax", false, "qtalt.ax, reinstall"},
        PointCase{"TermInSplash", "splash:TERM", nullptr, false, nullptr},
        PointCase{"HupInFirstOfTwoMessages", "message-open:HUP", "rmsp.ax", true, "rmsp.ax, reinstall"},
        PointCase{"HupWhileRunning", "running:HUP", nullptr, false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });


// A file named on the command line ("Open with") whose name is not UTF-8
// joins the list: a name the program could not open would put up a box, and
// the program would not reach the moment its files are added.
TEST(CommandLine, NamedFilesThatAreNotUtf8AreAdded) {
    ProgramCopy program;
    ASSERT_TRUE(program.valid) << "VELORIN_BIN must name the build's bin folder";
    const QString clip = program.Path("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=322x240:rate=25",
                            "-f", "lavfi", "-i", "sine", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    // "caf\xE9.mp4", Latin-1 as an old disk has it: no QString names it, so
    // the shell builds the name and the argument from bytes.
    const QByteArray folder = QFile::encodeName(program.dir.path());
    const QByteArray latin1 = folder + "/caf\xE9.mp4";
    ASSERT_EQ(::rename(QFile::encodeName(clip).constData(), latin1.constData()), 0);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELORIN_SIGNAL_AT", "files-added:TERM");
    env.insert("XDG_CONFIG_HOME", program.Path("xdg"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(program.dir.path());
    process.start("/bin/sh", {"-c", "exec \"$0\" \"caf$(printf '\\351').mp4\"", program.Path("velorin")});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(120000)) << "the file was not added";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace
