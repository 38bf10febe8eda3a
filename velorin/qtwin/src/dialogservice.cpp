// Qt implementation of the dialog service.
#include "core/DialogService.h"
#include "qtwin/qtwin.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

#include "platform/shell.h"

namespace qtwin {

QString ConvertFileFilter(const std::string &filter) {
    const QStringList fields = QString::fromStdString(filter).split('|');
    QStringList entries;
    // Fields are taken two at a time; an odd last field has no partner and is ignored.
    for (int i = 0; i + 1 < fields.size(); i += 2) {
        QString description = fields[i].trimmed();
        QStringList patterns;
        for (const QString &p : fields[i + 1].split(';', Qt::SkipEmptyParts)) {
            QString pattern = p.trimmed();
            // "*.*" means every file; on Linux names need not have a dot.
            if (pattern == "*.*") pattern = "*";
            if (!pattern.isEmpty()) patterns << pattern;
        }
        // A pair whose pattern field holds only separators or blanks adds no entry at all.
        if (patterns.isEmpty()) continue;
        if (description.isEmpty()) description = patterns.join(' ');
        // QFileDialog reads the patterns from the last brackets of the entry.
        // A description that already ends with the same list in brackets
        // keeps it, written the way Qt reads it ("Divx(*.divx,*.div)" becomes
        // "Divx(*.divx *.div)"); otherwise the list is appended.
        const qsizetype open = description.lastIndexOf('(');
        if (open >= 0 && description.endsWith(')')) {
            // The text between the last '(' and the closing ')', with commas and semicolons turned
            // into spaces so it splits the same way as the pattern list.
            QString inner = description.mid(open + 1, description.size() - open - 2);
            inner.replace(',', ' ').replace(';', ' ');
            // The match is exact and in order; "Movies (all)" with patterns "*.avi" does not match
            // and becomes "Movies (all) (*.avi)", which still works because Qt reads the last
            // brackets.
            if (inner.split(' ', Qt::SkipEmptyParts) == patterns) {
                entries << description.left(open) + "(" + patterns.join(' ') + ")";
                continue;
            }
        }
        // The usual case: a plain description such as "Video" gets " (patterns)" appended.
        entries << description + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

namespace {

// Prefers the active modal widget so a dialog opened from another dialog stacks above it; may
// return null, and the dialog then has no parent.
QWidget *DialogParent() {
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    return parent;
}

// None, and any value not listed, fall through to NoIcon.
QMessageBox::Icon ToQt(velorin::MsgIcon icon) {
    switch (icon) {
    case velorin::MsgIcon::Information: return QMessageBox::Information;
    case velorin::MsgIcon::Warning: return QMessageBox::Warning;
    case velorin::MsgIcon::Error: return QMessageBox::Critical;
    case velorin::MsgIcon::Question: return QMessageBox::Question;
    case velorin::MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// filterIndex counts from 1; 0 or a number past the list leaves Qt's own choice of filter.
// Example: filterIndex 2 selects list[1].
void PrepareDialog(QFileDialog &dialog, const velorin::FileDialogRequest &request) {
    dialog.setWindowTitle(QString::fromStdString(request.title));
    if (!request.folder.empty()) dialog.setDirectory(QString::fromStdString(request.folder));
    const QString filters = ConvertFileFilter(request.filter);
    if (!filters.isEmpty()) {
        const QStringList list = filters.split(";;");
        dialog.setNameFilters(list);
        const int index = request.filterIndex - 1;
        if (index >= 0 && index < list.size()) dialog.selectNameFilter(list[index]);
    }
}

// Only one instance exists, made by QtDialogService; its only state is the reader window.
class DialogServiceQt : public velorin::DialogService {
public:
    velorin::MsgResult MessageBox(const std::string &text, const std::string &caption,
                                  velorin::MsgButtons buttons, velorin::MsgIcon icon) override {
        return Ask(text, caption, buttons, icon, std::nullopt);
    }
    velorin::MsgResult MessageBox(const std::string &text, const std::string &caption, velorin::MsgButtons buttons,
                                  velorin::MsgIcon icon, velorin::MsgResult defaultButton) override {
        return Ask(text, caption, buttons, icon, defaultButton);
    }

    // Both MessageBox overloads land here; an empty optional keeps Qt's default button.
    velorin::MsgResult Ask(const std::string &text, const std::string &caption, velorin::MsgButtons buttons,
                           velorin::MsgIcon icon, std::optional<velorin::MsgResult> defaultButton) {
        QMessageBox box(ToQt(icon), QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::NoButton, DialogParent());
        switch (buttons) {
        case velorin::MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case velorin::MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case velorin::MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case velorin::MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // Only Yes, No, Ok and Cancel can be made the default; any other result is ignored.
        if (defaultButton) {
            switch (*defaultButton) {
            case velorin::MsgResult::Yes: box.setDefaultButton(QMessageBox::Yes); break;
            case velorin::MsgResult::No: box.setDefaultButton(QMessageBox::No); break;
            case velorin::MsgResult::Ok: box.setDefaultButton(QMessageBox::Ok); break;
            case velorin::MsgResult::Cancel: box.setDefaultButton(QMessageBox::Cancel); break;
            default: break;
            }
        }
        switch (box.exec()) {
        case QMessageBox::Yes: return velorin::MsgResult::Yes;
        case QMessageBox::No: return velorin::MsgResult::No;
        case QMessageBox::Ok: return velorin::MsgResult::Ok;
        default:
            // Escape or the close button: the answer that changes nothing.
            if (buttons == velorin::MsgButtons::YesNo) return velorin::MsgResult::No;
            if (buttons == velorin::MsgButtons::Ok) return velorin::MsgResult::Ok;
            return velorin::MsgResult::Cancel;
        }
    }

    // Returns an empty vector when the dialog is cancelled; a selected URL whose conversion yields
    // an empty string is skipped.
    std::vector<std::string> OpenFiles(const velorin::FileDialogRequest &request) override {
        QFileDialog dialog(DialogParent());
        PrepareDialog(dialog, request);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        std::vector<std::string> result;
        if (dialog.exec() != QDialog::Accepted) return result;
        // Taken from the URLs: they keep names that are not UTF-8 as they are.
        for (const QUrl &url : dialog.selectedUrls())
            if (std::string file = qtwin::LocalFileBytes(url); !file.empty()) result.push_back(std::move(file));
        return result;
    }

    std::string SaveFile(const velorin::FileDialogRequest &request) override {
        QFileDialog dialog(DialogParent());
        PrepareDialog(dialog, request);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
        // The default extension follows the first pattern of the chosen filter.
        const QString filters = ConvertFileFilter(request.filter);
        if (!filters.isEmpty()) {
            // The suffix comes from the first entry of the converted list. Example: "Video (*.avi
            // *.mkv)" gives "*.avi *.mkv)" after the '(', then "*.avi", so the suffix is "avi";
            // "All (*)" gives "*", which sets no suffix.
            const QString first = filters.section(";;", 0, 0);
            const int open = first.lastIndexOf('(');
            QString pattern = first.mid(open + 1).section(' ', 0, 0).remove(')');
            if (pattern.startsWith("*.") && pattern.size() > 2) dialog.setDefaultSuffix(pattern.mid(2));
        }
        // An empty string means cancelled or nothing chosen; the path is converted as UTF-8 text.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().first().toStdString();
    }

    std::string SelectFolder(const std::string &title, const std::string &start) override {
        // As a URL, so that a folder whose name is not UTF-8 keeps its bytes.
        return qtwin::LocalFileBytes(QFileDialog::getExistingDirectoryUrl(
            DialogParent(), QString::fromStdString(title), QUrl::fromLocalFile(QFile::decodeName(start.c_str()))));
    }

    bool ShellOpen(const std::string &pathOrUrl) override {
        // xdg-open's exit status says whether a handler took the document;
        // QDesktopServices reports success as soon as xdg-open starts.
        return platform::ShellOpen(pathOrUrl);
    }

    // Returns false for an empty path or a file that cannot be opened for reading, before any
    // window is made.
    bool ShowDocument(const std::string &path) override {
        const QString file = QString::fromStdString(path);
        QFile probe(file);
        if (file.isEmpty() || !probe.open(QIODevice::ReadOnly)) return false;
        probe.close();
        // One reader window: asking again brings it to the front on the page asked.
        if (!reader_) {
            auto *window = new QDialog(DialogParent(), Qt::Window);
            // Closing deletes the window, and reader_ then becomes null, so the next call builds a
            // new one.
            window->setAttribute(Qt::WA_DeleteOnClose);
            auto *browser = new QTextBrowser(window);
            // The name lets findChild find this browser again on later calls.
            browser->setObjectName("documentBrowser");
            browser->setOpenExternalLinks(true);  // web links still go to the desktop
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
            QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
            auto *layout = new QVBoxLayout(window);
            layout->addWidget(browser);
            layout->addWidget(buttons);
            // The title follows each page shown: the document's own title, or the file name when
            // it has none.
            QObject::connect(browser, &QTextBrowser::sourceChanged, window, [window, browser] {
                const QString title = browser->documentTitle();
                window->setWindowTitle(title.isEmpty() ? browser->source().fileName() : title);
            });
            window->resize(760, 560);
            reader_ = window;
        }
        auto *browser = reader_->findChild<QTextBrowser *>("documentBrowser");
        browser->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
        reader_->show();
        reader_->raise();
        reader_->activateWindow();
        return true;
    }

private:
    // Tracks the single reader window; QPointer clears itself when the window is deleted.
    QPointer<QDialog> reader_;
};

}  // namespace

// A function-local static, built on the first call; every call returns the same pointer.
velorin::DialogService *QtDialogService() {
    static DialogServiceQt service;
    return &service;
}

}  // namespace qtwin
