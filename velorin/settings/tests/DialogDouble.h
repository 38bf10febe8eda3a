// A dialog service for tests: records every message box and shell call and
// answers questions from a script (Yes when the script is empty).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/DialogService.h"

namespace velorin::test {

// One recorded message box: the text, caption, buttons and icon as they were passed.
struct RecordedMessage {
    std::string text;
    std::string caption;
    MsgButtons buttons;
    MsgIcon icon;
};

// Installs itself as the dialog service when built and installs nullptr when destroyed, so it
// should live at least as long as the code that calls it.
class DialogDouble : public DialogService {
public:
    DialogDouble() { InstallDialogService(this); }
    ~DialogDouble() override { InstallDialogService(nullptr); }

    MsgResult MessageBox(const std::string &text, const std::string &caption, MsgButtons buttons,
                         MsgIcon icon) override {
        // Every box is recorded, Ok-only ones included, before any answer is chosen.
        messages.push_back({text, caption, buttons, icon});
        // An Ok-only box has one possible answer, so it takes no scripted answer and leaves the
        // script as it is.
        if (buttons == MsgButtons::Ok) return MsgResult::Ok;
        // With an empty script every question is answered Yes; otherwise answers are used in
        // order, first in first out.
        if (answers.empty()) return MsgResult::Yes;
        const MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    MsgResult MessageBox(const std::string &text, const std::string &caption, MsgButtons buttons, MsgIcon icon,
                         MsgResult defaultButton) override {
        defaults[text] = defaultButton;
        return MessageBox(text, caption, buttons, icon);
    }
    // The file and folder dialogs always come back empty, as if the user cancelled.
    std::vector<std::string> OpenFiles(const FileDialogRequest &) override { return {}; }
    std::string SaveFile(const FileDialogRequest &) override { return {}; }
    std::string SelectFolder(const std::string &, const std::string &) override { return {}; }
    // Shell calls are recorded in order and always reported as succeeding.
    bool ShellOpen(const std::string &target) override {
        opened.push_back(target);
        return true;
    }

    std::map<std::string, MsgResult> defaults;  // questions asked with a default button

    // Copies the text of each recorded message, oldest first, for comparing in one assertion.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto &m : messages) out.push_back(m.text);
        return out;
    }

    std::deque<MsgResult> answers;
    std::vector<RecordedMessage> messages;
    std::vector<std::string> opened;
};

}  // namespace velorin::test
