// The Qt side of the window and message seam: window handles for widgets,
// posted messages delivered as events on the GUI thread, and the video
// surface child widget the renderers paint on, and the audio sink the audio
// renderer plays through.
//
// Handles are small numbers handed out by a registry; a widget is registered
// on first use of HandleOf and forgotten when it is destroyed, so a message
// posted to a closed window is dropped instead of reaching freed memory.
// Posting works from any thread: the message travels as a Qt event to a
// dispatcher on the GUI thread, which looks the handle up again and sends a
// WindowMessageEvent to the widget that holds it at that moment.
//
// The audio sink plays through Qt Multimedia's QAudioSink on the desktop's
// default output. The renderer writes from its streaming thread into a locked
// queue; the QAudioSink, created and driven on the GUI thread, pulls from it.
// The sink's calls only change that queue and a few flags and post the rest
// to the GUI thread, so they never wait for it. Without an output, or when
// the device fails, the sound is dropped and nothing is shown to the user.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

#include "platform/window.h"

namespace velorin {
class DialogService;
}

namespace qtwin {

// The bytes of a local file's path as the file system has them. A QString
// cannot hold a name that is not UTF-8 (an old disk's "caf\xE9.mp4" would
// come back as another name), but a file URL keeps every byte in its
// percent-encoded path. Empty for URLs of other schemes.
inline std::string LocalFileBytes(const QUrl &url) {
    if (!url.isLocalFile()) return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Installs the Qt window system into the platform layer. Call once, on the
// GUI thread, after the QApplication exists.
void InstallQtWindowSystem();
void UninstallQtWindowSystem();

// A sound output on the default device (what the installed window system's
// CreateAudioSink gives). Needs a QCoreApplication; Start fails without one.
std::unique_ptr<platform::AudioSink> CreateQtAudioSink();

// A widget's handle; registered on first use and unregistered when the
// widget is destroyed. Messages posted to a dead handle are dropped.
HWND HandleOf(QWidget *widget);
QWidget *WidgetOf(HWND window);

// The event a posted message arrives as.
class WindowMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    WindowMessageEvent(UINT message, WPARAM wparam, LPARAM lparam)
        : QEvent(EventType()), message(message), wparam(wparam), lparam(lparam) {}
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// The program's "Desc|*.a;*.b|Desc2|*.c|" filter as a QFileDialog name
// filter list ("Desc (*.a *.b);;Desc2 (*.c)"). A description that already
// names its patterns in brackets keeps its text; empty fields are skipped.
QString ConvertFileFilter(const std::string &filter);

// The Qt dialog service: QMessageBox, QFileDialog and the desktop's URL
// handler. Owned by the caller; install it with velorin::InstallDialogService.
velorin::DialogService *QtDialogService();

}  // namespace qtwin
