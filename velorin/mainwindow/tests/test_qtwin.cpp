// The Qt side of the window seam: handles, posted messages, client
// rectangles, the video surface, and the file dialog's filter text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "core/DialogService.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "qtwin/qtwin.h"

namespace {

// Test widget that records every WindowMessageEvent it receives, together with whether it ran on
// the application's GUI thread; every other event goes on to QWidget.
class Receiver : public QWidget {
public:
    // One delivered message: the three values copied out of the event, plus the thread check made
    // at delivery time.
    struct Got {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        bool onGuiThread;
    };
    std::vector<Got> got;

protected:
    // Returning true marks the message handled, so QWidget::event never sees the custom event
    // type.
    bool event(QEvent *event) override {
        if (event->type() == qtwin::WindowMessageEvent::EventType()) {
            auto *m = static_cast<qtwin::WindowMessageEvent *>(event);
            got.push_back({m->message, m->wparam, m->lparam, QThread::currentThread() == qApp->thread()});
            return true;
        }
        return QWidget::event(event);
    }
};

}  // namespace

// A widget's handle stays the same on every call and maps back to the widget. 100 messages posted
// from a worker thread are queued, not delivered, until the GUI thread processes events. They then
// arrive in posting order with their values intact.
TEST(QtWindowSystem, PostedMessagesArriveOnTheGuiThreadInOrder) {
    Receiver receiver;
    const HWND handle = qtwin::HandleOf(&receiver);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(qtwin::HandleOf(&receiver), handle);
    EXPECT_EQ(qtwin::WidgetOf(handle), &receiver);
    std::thread poster([&] {
        // lparam is the negative of wparam, so a mix-up between the two slots would show. For
        // example, message 7 carries 7 and -7.
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(platform::PostMessage(handle, 0x0414, i, -i));
    });
    poster.join();
    EXPECT_TRUE(receiver.got.empty());  // later, never inside PostMessage
    // A single processEvents pass must deliver all 100, because the count is checked right after
    // it.
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.got.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(receiver.got[i].message, 0x0414u);
        EXPECT_EQ(receiver.got[i].wparam, static_cast<WPARAM>(i));
        EXPECT_EQ(receiver.got[i].lparam, -i);
        EXPECT_TRUE(receiver.got[i].onGuiThread);
    }
}

// A message queued while the window lived and one posted after it died both go nowhere. The dead
// handle stops resolving and is never handed out again.
TEST(QtWindowSystem, MessagesToAClosedWindowAreDropped) {
    auto receiver = std::make_unique<Receiver>();
    const HWND handle = qtwin::HandleOf(receiver.get());
    // Queued before the window goes: the dispatcher finds the handle dead.
    EXPECT_TRUE(platform::PostMessage(handle, 1044, 0, 0));
    // Destroying the widget before the queue is processed is what makes the first message meet a
    // dead handle.
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(platform::IsWindow(handle));
    EXPECT_FALSE(platform::PostMessage(handle, 1044, 0, 0));
    EXPECT_EQ(qtwin::WidgetOf(handle), nullptr);
    // A null handle is refused the same way as a dead one.
    EXPECT_FALSE(platform::PostMessage(nullptr, 1044, 0, 0));
    // A new widget never reuses the handle.
    Receiver other;
    EXPECT_NE(qtwin::HandleOf(&other), handle);
}

// GetClientRect reports the widget's current size, also when called from a thread other than the
// GUI thread. The rectangle starts at 0,0, so right and bottom equal the width and height.
TEST(QtWindowSystem, ClientRectFollowsTheWidgetFromAnyThread) {
    QWidget widget;
    widget.resize(238, 160);
    widget.show();
    const HWND handle = qtwin::HandleOf(&widget);
    RECT rect;
    ASSERT_TRUE(platform::GetClientRect(handle, &rect));
    EXPECT_EQ(rect.right - rect.left, 238);
    EXPECT_EQ(rect.bottom - rect.top, 160);
    // Resized without processing events, so the reader thread must see 300 by 200 straight away.
    widget.resize(300, 200);
    std::thread reader([&] {
        RECT r;
        EXPECT_TRUE(platform::GetClientRect(handle, &r));
        EXPECT_EQ(r.right, 300);
        EXPECT_EQ(r.bottom, 200);
    });
    reader.join();
}

// Places a named child surface inside the owner and paints 32-bit pictures handed over from a
// worker thread. It then checks geometry and visibility changes, that a short buffer is ignored,
// and that the child goes away when the owner is cleared or the surface is destroyed.
TEST(QtWindowSystem, VideoSurfacePaintsPicturesPresentedFromAnotherThread) {
    QWidget owner;
    owner.resize(238, 160);
    owner.show();
    auto surface = platform::CreateVideoSurface();
    ASSERT_NE(surface, nullptr);
    surface->SetOwner(qtwin::HandleOf(&owner));
    surface->SetGeometry(13, 1, 210, 160);
    surface->SetVisible(true);
    auto *child = owner.findChild<QWidget *>("VideoSurface");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->geometry(), QRect(13, 1, 210, 160));
    EXPECT_TRUE(child->isVisible());

    platform::VideoPicture picture;
    picture.width = 32;
    picture.height = 24;
    // Each row holds 32 * 4 = 128 bytes of pixels plus 16 bytes of padding, 144 in all, so the
    // stride differs from the pixel width in bytes.
    picture.stride = 32 * 4 + 16;  // padded rows
    // 144 bytes per row times 24 rows gives 3456 bytes.
    picture.pixels.assign(static_cast<size_t>(picture.stride) * picture.height, 0);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            uint8_t *p = &picture.pixels[static_cast<size_t>(y) * picture.stride + x * 4];
            p[0] = 30, p[1] = 160, p[2] = 220, p[3] = 255;  // B, G, R, A
        }
    std::thread presenter([&] {
        // Twenty presents in a row; after one pass of events the picture is expected at the centre
        // of the child.
        for (int i = 0; i < 20; ++i) surface->Present(picture);
    });
    presenter.join();
    QCoreApplication::processEvents();
    const QImage shown = child->grab().toImage();
    // Stored bytes 30, 160, 220 in B, G, R order must come out as red 220, green 160, blue 30.
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(220, 160, 30));

    surface->SetGeometry(0, 0, 100, 50);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 100, 50));
    surface->SetVisible(false);
    EXPECT_FALSE(child->isVisible());
    // A picture whose buffer is too small is ignored, not read past its end.
    platform::VideoPicture bad = picture;
    // 10 bytes against the 3456 that the width, height and stride call for.
    bad.pixels.resize(10);
    surface->Present(bad);
    // Without an owner the child goes; destroying the surface from another
    // thread is safe.
    surface->SetOwner(nullptr);
    EXPECT_EQ(owner.findChild<QWidget *>("VideoSurface"), nullptr);
    surface->SetOwner(qtwin::HandleOf(&owner));
    std::thread killer([&] { surface.reset(); });
    killer.join();
    // The child is checked only after events are processed, so its removal may be left to the GUI
    // thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.findChild<QWidget *>("VideoSurface"), nullptr);
}

// Expected conversions, each case traced by its table row. A description whose bracket lists the
// same patterns keeps its text with spaces between the patterns. A differing bracket gets the
// pattern appended, as in the Mpeg2 row. The pattern *.* becomes *, and an empty description takes
// the pattern as its label. Empty text, or text with no pattern, gives an empty filter.
TEST(QtDialogFilter, ConvertsTheProgramsFilterText) {
    const std::pair<const char *, const char *> cases[] = {
        {"AVI(*.avi)|*.avi|", "AVI(*.avi)"},
        {"Divx(*.divx,*.div)|*.divx;*.div", "Divx(*.divx *.div)"},
        {"bmp file(*.bmp)|*.bmp|*.*|*.*", "bmp file(*.bmp);;*.* (*)"},
        {"Mpeg2(*.mpeg,*.mpg)|*.mpeg", "Mpeg2(*.mpeg,*.mpg) (*.mpeg)"},
        {"", ""},
        {"Only a description", ""},
        {"|*.avi|", "*.avi (*.avi)"},
    };
    for (const auto &[program, qt] : cases) EXPECT_EQ(qtwin::ConvertFileFilter(program).toStdString(), qt) << program;
}

// Presses Enter on the message box once it is up.
void PressEnterOnTheBox() {
    // Polls until a QMessageBox is the active modal widget, then presses Return on it once.
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        QTest::keyClick(box, Qt::Key_Return);
        return;
    }
    // The box is not up yet, so this tries again in 10 ms.
    QTimer::singleShot(10, &PressEnterOnTheBox);
}

// Enter presses the button the question names as its default.
TEST(QtDialogService, EnterAnswersTheDefaultButton) {
    velorin::DialogService *service = qtwin::QtDialogService();
    struct Case { std::optional<velorin::MsgResult> defaultButton; velorin::MsgResult answer; } cases[] = {
        {velorin::MsgResult::No, velorin::MsgResult::No},
        {velorin::MsgResult::Yes, velorin::MsgResult::Yes},
    };
    for (const auto &c : cases) {
        // Queued with zero delay before MessageBox, so it fires from inside the box's modal event
        // loop.
        QTimer::singleShot(0, &PressEnterOnTheBox);
        const auto answer = c.defaultButton
                                ? service->MessageBox("Discard?", "Velorin", velorin::MsgButtons::YesNo,
                                                      velorin::MsgIcon::Question, *c.defaultButton)
                                : service->MessageBox("Discard?", "Velorin", velorin::MsgButtons::YesNo,
                                                      velorin::MsgIcon::Question);
        EXPECT_EQ(answer, c.answer);
    }
}

// Without a handler for the help page, the page opens in a window of the
// program; a document that is not there is reported, not shown empty.
TEST(QtDialogService, DocumentsWithoutAHandlerOpenInTheProgramsOwnWindow) {
    velorin::DialogService *service = qtwin::QtDialogService();
    // The process id keeps two runs at the same time from sharing a folder.
    const QString folder = QDir::temp().filePath("velorin-docs-" + QString::number(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);
    const QString page = folder + "/index.html";
    QFile out(page);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<html><head><title>Velorin Help</title></head><body><p>Adding files</p>"
              "<a href=\"more.html\">more</a></body></html>");
    out.close();

    // An opener that finds no handler, as xdg-open does on a bare desktop.
    platform::SetShellOpenerForTest("false");
    // The opener's exit status decides the result: the false command fails and the true command
    // succeeds.
    EXPECT_FALSE(service->ShellOpen(page.toStdString()));
    platform::SetShellOpenerForTest("true");
    EXPECT_TRUE(service->ShellOpen(page.toStdString()));
    platform::SetShellOpenerForTest("");

    // A missing file makes ShowDocument return false rather than open an empty window.
    EXPECT_FALSE(service->ShowDocument((folder + "/missing.html").toStdString()));
    ASSERT_TRUE(service->ShowDocument(page.toStdString()));
    ASSERT_TRUE(service->ShowDocument(page.toStdString()));  // again: the same window
    QTextBrowser *shown = nullptr;
    int readers = 0;
    // Counts visible top-level windows that hold the document browser. Exactly one means the
    // second ShowDocument reused the first window, whose title comes from the page's title
    // element.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = w->findChild<QTextBrowser *>("documentBrowser"); b && w->isVisible()) {
            shown = b;
            ++readers;
            EXPECT_EQ(w->windowTitle(), "Velorin Help");
        }
    }
    EXPECT_EQ(readers, 1);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->toPlainText().contains("Adding files"));
    // Closes the reader and deletes the temporary pages so later tests start clean.
    shown->window()->close();
    QDir(folder).removeRecursively();
}
