/*
 * Builds the frameless end-of-batch dialog by hand and fills its caption with the output folder
 * each time it is shown. Upload sets UploadRequested before accepting. Cancel and the small close
 * button reject, and Open Folder leaves the dialog open. RunFinishDialog runs it modally and hands
 * back the flag.
 */
#include "conversion/TfrmFinish.h"

#include <QLabel>
#include <QPushButton>

#include "TitleStrip.h"
#include "conversion/TfrmStart.h"
#include "core/SysConfigure.h"
#include "settings/Placement.h"

namespace velorin::conv {

QString TfrmFinish::CaptionFormat() {
    // The literal %s is replaced by FormShow through QString::replace; the text is never passed to
    // a formatting function.
    return QStringLiteral(
        "All process finish!\r\n"
        "Output video folder: %s\r\n"
        "Next step: Connect your PSP to your PC via USB cable, \r\n"
        "and then click \"Upload to PSP\" button.");
}

TfrmFinish::TfrmFinish(QWidget *parent) : QDialog(parent) {
    setObjectName("frmFinish");
    setWindowTitle(QString::fromStdString(ApplicationTitle()));
    setFixedSize(420, 200);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(FramedWindowStyle(objectName()));

    // The template shown here is replaced on every show by FormShow.
    lblMain = new QLabel(CaptionFormat(), this);
    lblMain->setObjectName("lblMain");
    lblMain->setGeometry(16, 32, 388, 104);
    lblMain->setWordWrap(true);

    btnUploadToPSP = new QPushButton("Upload to PSP", this);
    btnUploadToPSP->setObjectName("btnUploadToPSP");
    btnUploadToPSP->setGeometry(16, 150, 120, 30);
    btnOpenFolder = new QPushButton("Open Folder", this);
    btnOpenFolder->setObjectName("btnOpenFolder");
    btnOpenFolder->setGeometry(150, 150, 120, 30);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(284, 150, 120, 30);
    suiImageButton1 = new QPushButton("_", this);
    suiImageButton1->setObjectName("suiImageButton1");
    suiImageButton1->setGeometry(370, 0, 24, 16);
    suiImageButton2 = new QPushButton("x", this);
    suiImageButton2->setObjectName("suiImageButton2");
    suiImageButton2->setGeometry(396, 0, 24, 16);
    // Parented to the dialog, so Qt deletes it together with the dialog.
    new TitleStrip(this, windowTitle(), suiImageButton1, suiImageButton2);

    connect(btnUploadToPSP, &QPushButton::clicked, this, [this] { btnUploadToPSPClick(); });
    connect(btnOpenFolder, &QPushButton::clicked, this, [this] { btnOpenFolderClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // The minimise button only minimises. The close button behaves exactly like Cancel, leaving
    // UploadRequested false.
    connect(suiImageButton1, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(suiImageButton2, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmFinish::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Runs after the base show, so the caption and the focus on the upload button are set on every
    // show, not only the first.
    FormShow();
}

void TfrmFinish::FormShow() {
    QString caption = CaptionFormat();
    caption.replace("%s", QString::fromStdString(OutputFolder));
    lblMain->setText(caption);
    btnUploadToPSP->setFocus();
}

void TfrmFinish::btnUploadToPSPClick() {
    UploadRequested = true;
    accept();
}

void TfrmFinish::btnOpenFolderClick() { OpenInShell(OutputFolder, 0); }

void TfrmFinish::btnCancelClick() { reject(); }

bool RunFinishDialog(const std::string &folder, const QWidget *mainWindow) {
    // It has no parent, so it is not tied to the conversion window, and CentreOn places it over
    // the main window instead. exec blocks until a button closes the dialog, and the flag is read
    // before the stack object goes away.
    TfrmFinish finish(nullptr);
    finish.OutputFolder = folder;
    settings::CentreOn(&finish, mainWindow);
    finish.exec();
    return finish.UploadRequested;
}

}  // namespace velorin::conv
