// The program's dialog service while it may be ending on a signal: from the
// signal on nobody is assumed to be there to answer, so message boxes go to
// the report function and file dialogs are cancelled; until then every call
// is the inner service's, default button included.
#pragma once

#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "core/DialogService.h"
#include "platform/testpoint.h"

namespace velorin_app {

class EndAwareDialogs final : public velorin::DialogService {
public:
    using EndingFn = bool (*)();
    using ReportFn = void (*)(const std::string &);

    EndAwareDialogs(velorin::DialogService *inner, EndingFn ending, ReportFn report)
        : inner_(inner), ending_(ending), report_(report) {}

    velorin::MsgResult MessageBox(const std::string &text, const std::string &caption,
                                  velorin::MsgButtons buttons, velorin::MsgIcon icon) override {
        if (auto answer = Unattended(text, caption, buttons)) return *answer;
        return inner_->MessageBox(text, caption, buttons, icon);
    }
    // Without this override the base class would drop the default button,
    // and Enter would answer Yes to questions whose Yes loses work.
    velorin::MsgResult MessageBox(const std::string &text, const std::string &caption, velorin::MsgButtons buttons,
                                  velorin::MsgIcon icon, velorin::MsgResult defaultButton) override {
        if (auto answer = Unattended(text, caption, buttons)) return *answer;
        return inner_->MessageBox(text, caption, buttons, icon, defaultButton);
    }
    std::vector<std::string> OpenFiles(const velorin::FileDialogRequest &request) override {
        return ending_() ? std::vector<std::string>{} : inner_->OpenFiles(request);
    }
    std::string SaveFile(const velorin::FileDialogRequest &request) override {
        return ending_() ? std::string() : inner_->SaveFile(request);
    }
    std::string SelectFolder(const std::string &title, const std::string &start) override {
        return ending_() ? std::string() : inner_->SelectFolder(title, start);
    }
    bool ShellOpen(const std::string &pathOrUrl) override { return !ending_() && inner_->ShellOpen(pathOrUrl); }
    bool ShowDocument(const std::string &path) override { return !ending_() && inner_->ShowDocument(path); }

private:
    // The answer when nobody is there to give one; empty: ask the user.
    std::optional<velorin::MsgResult> Unattended(const std::string &text, const std::string &caption,
                                                 velorin::MsgButtons buttons) {
        platform::SignalPoint("message-before");
        if (ending_()) {
            report_(caption + ": " + text + "\n");
            return Unanswered(buttons);
        }
        // A signal from here on finds the box up: the shutdown closes it.
        platform::SignalPoint("message-gap");
        QTimer::singleShot(0, [] { platform::SignalPoint("message-open"); });
        return std::nullopt;
    }
    // What the box answers to Escape: the answer that changes nothing.
    static velorin::MsgResult Unanswered(velorin::MsgButtons buttons) {
        switch (buttons) {
        case velorin::MsgButtons::Ok: return velorin::MsgResult::Ok;
        case velorin::MsgButtons::YesNo: return velorin::MsgResult::No;
        case velorin::MsgButtons::OkCancel:
        case velorin::MsgButtons::YesNoCancel: break;
        }
        return velorin::MsgResult::Cancel;
    }
    velorin::DialogService *inner_;
    EndingFn ending_;
    ReportFn report_;
};

}  // namespace velorin_app
