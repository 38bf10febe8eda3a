// The program's own dialog service (the ending-aware wrapper around the Qt
// service, as main() installs it) shows real message boxes: the button a
// caller names is the one Enter presses.
#include <ostream>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <optional>
#include <string>

#include "EndAwareDialogs.h"
#include "core/DialogService.h"
#include "core/SysConfigure.h"
#include "profileeditor/FrmOption.h"
#include "qtwin/qtwin.h"

namespace {

bool g_ending = false;
std::string g_reported;
bool Ending() { return g_ending; }
void Report(const std::string &text) { g_reported += text; }

QApplication &App() {
    static int argc = 1;
    static char name[] = "test_app";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

struct BoxSeen {
    bool shown = false;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Waits for the box on the event loop (each turn of the box's own exec()
// loop), records its default button and presses Enter on it.
void PressEnterOnTheBox(BoxSeen &seen) {
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        poll->deleteLater();
        seen.shown = true;
        if (QPushButton *button = box->defaultButton()) seen.defaultButton = box->standardButton(button);
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll->start(0);
}

struct DefaultCase {
    const char *name;
    velorin::MsgButtons buttons;
    std::optional<velorin::MsgResult> defaultButton;  // empty: the four-argument call
    QMessageBox::StandardButton expectedDefault;
    velorin::MsgResult expectedAnswer;
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const DefaultCase &c, std::ostream *os) { *os << c.name; }


class ProgramDialogsTest : public ::testing::TestWithParam<DefaultCase> {
protected:
    void SetUp() override {
        App();
        g_ending = false;
        g_reported.clear();
        velorin::InstallDialogService(&dialogs_);
    }
    void TearDown() override { velorin::InstallDialogService(nullptr); }

    velorin_app::EndAwareDialogs dialogs_{qtwin::QtDialogService(), Ending, Report};
};

TEST_P(ProgramDialogsTest, EnterPressesTheButtonTheCallerNamed) {
    const DefaultCase &c = GetParam();
    BoxSeen seen;
    PressEnterOnTheBox(seen);
    const std::string text = "Are you sure you want to discard the changes?";
    const velorin::MsgResult answer =
        c.defaultButton ? velorin::Dialogs().MessageBox(text, "Velorin", c.buttons, velorin::MsgIcon::Question,
                                                        *c.defaultButton)
                        : velorin::Dialogs().MessageBox(text, "Velorin", c.buttons, velorin::MsgIcon::Question);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.defaultButton, c.expectedDefault);
    EXPECT_EQ(answer, c.expectedAnswer);
    EXPECT_TRUE(g_reported.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, ProgramDialogsTest,
    ::testing::Values(
        DefaultCase{"YesNoDefaultNo", velorin::MsgButtons::YesNo, velorin::MsgResult::No, QMessageBox::No,
                    velorin::MsgResult::No},
        DefaultCase{"YesNoDefaultYes", velorin::MsgButtons::YesNo, velorin::MsgResult::Yes, QMessageBox::Yes,
                    velorin::MsgResult::Yes},
        DefaultCase{"YesNoCancelDefaultCancel", velorin::MsgButtons::YesNoCancel, velorin::MsgResult::Cancel,
                    QMessageBox::Cancel, velorin::MsgResult::Cancel},
        // No button named: the box names none and Enter presses the first.
        DefaultCase{"YesNoUnnamedIsYes", velorin::MsgButtons::YesNo, std::nullopt, QMessageBox::NoButton,
                    velorin::MsgResult::Yes}),
    [](const ::testing::TestParamInfo<DefaultCase> &info) { return std::string(info.param.name); });

// The profile editor's discard question, asked through the program's
// service: Enter answers No and the edits stay.
TEST_F(ProgramDialogsTest, EnterOnTheEditorsDiscardQuestionKeepsTheEdits) {
    velorin::TConfigSetting store{std::string()};
    velorin::TSysConfigure system{std::string()};
    velorin::TFrmOption editor(nullptr, velorin::OutputCategory::PSP, &store, &system);
    editor.FormShow();
    editor.show();
    editor.edtVideoBit->setValue(editor.edtVideoBit->value() + 50);
    ASSERT_TRUE(editor.Modified);

    BoxSeen seen;
    PressEnterOnTheBox(seen);
    editor.close();
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.defaultButton, QMessageBox::No);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(editor.Modified);
}

// Once the program is ending nobody answers: no box, the text goes to the
// report and the answer is the one that changes nothing, default or not.
TEST(ProgramDialogsEnding, AnswersWithoutABox) {
    App();
    g_ending = true;
    g_reported.clear();
    velorin_app::EndAwareDialogs program(qtwin::QtDialogService(), Ending, Report);
    velorin::DialogService &dialogs = program;
    EXPECT_EQ(dialogs.MessageBox("Discard?", "Velorin", velorin::MsgButtons::YesNo, velorin::MsgIcon::Question,
                                 velorin::MsgResult::Yes),
              velorin::MsgResult::No);
    EXPECT_EQ(g_reported, "Velorin: Discard?\n");
    g_ending = false;
}

}  // namespace
