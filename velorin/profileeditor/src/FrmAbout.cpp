/*
 * Builds and runs the modal, frameless about dialog. It shows a skinned title bar, a painted
 * product tile, the program name and version, a read-only notice, and homepage and email lines
 * that open through the dialog service. QLabel has no click signal, so the dialog's own event
 * filter catches left-button releases on the four link labels and routes them to lblHomepageClick
 * and lblEmailClick. OK and the title bar's close button both accept. ShowAboutBox builds the
 * dialog on the stack, settles its layout, centres it on the owner and runs it until it closes.
 */
#include "profileeditor/FrmAbout.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/DialogService.h"
#include "platform/module.h"
#include "settings/Placement.h"
#include "SkinTitleBar.h"
#include <QToolButton>

namespace velorin {

const char *const kProjectHomepage = "https://velorin.example.org";
const char *const kProjectEmail = "support@velorin.example.org";

namespace {

const char *const kNotice =
    "Velorin converts video and audio files in batches for portable players, phones and "
    "the common file formats.\n\n"
    "Decoding and encoding are done with the FFmpeg libraries, which are licensed under "
    "the GNU Lesser General Public License. The user interface is built with Qt.\n\n"
    "This program is provided as is, without warranty of any kind.";

// Sets the Qt object name and returns the same pointer, so a widget can be created, named and
// stored in one expression.
template <class W>
W *Named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The blue underline and hand cursor only make the label look like a link; the click itself
// arrives through TfrmAbout::eventFilter.
QLabel *LinkLabel(const char *name, const QString &text, QWidget *parent) {
    auto *label = Named(new QLabel(text, parent), name);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: #1f5fa8; text-decoration: underline;"));
    return label;
}

// The product mark at the top: a drawn tile, as on the category buttons.
class ProductMark : public QWidget {
public:
    // A fixed 56 by 56 size keeps the layout from stretching the tile.
    explicit ProductMark(QWidget *parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from the top edge to the bottom edge of the widget, light blue to dark
        // blue.
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x5a, 0xa6, 0xe0));
        g.setColorAt(1, QColor(0x1d, 0x5c, 0x99));
        p.setPen(QPen(QColor(0x15, 0x45, 0x72), 1.5));
        p.setBrush(g);
        // Inset by 2 on every side so the 1.5-pixel border is not clipped at the widget's edges;
        // 12 is the corner radius.
        p.drawRoundedRect(QRectF(2, 2, width() - 4, height() - 4), 12, 12);
        // Two arrows: one file turned into another.
        p.setPen(QPen(QColor(250, 250, 250), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The upper arrow points right: a shaft at y 22 from x 14 to 40, with one barb from
        // (33,15) into its tip. The lower arrow mirrors it at y 34 and points left.
        p.drawLine(QPointF(14, 22), QPointF(40, 22));
        p.drawLine(QPointF(33, 15), QPointF(40, 22));
        p.drawLine(QPointF(42, 34), QPointF(16, 34));
        p.drawLine(QPointF(23, 41), QPointF(16, 34));
    }
};

}  // namespace

// The build number is padded to at least two digits with zeros. For example, major 2 and build 5
// give "Version: 2.05", while build 123 stays "123".
QString AboutVersionText() {
    const platform::ModuleVersion v = platform::ProgramVersion();
    return QStringLiteral("Version: %1.%2").arg(v.major).arg(v.build, 2, 10, QLatin1Char('0'));
}

TfrmAbout::TfrmAbout(QWidget *owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    // Frameless, so the skin title bar is the only caption; the dialog also stays above other
    // windows.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(SkinWindowStyle(objectName()));
    setModal(true);
    auto *titleBar = new SkinTitleBar(this, windowTitle(), "suiImageButton1", "suiImageButton2");
    suiImageButton1 = titleBar->MinimiseButton();
    suiImageButton2 = titleBar->CloseButton();
    connect(suiImageButton1, &QToolButton::clicked, this, [this] { showMinimized(); });
    // The title bar's close button runs the same path as OK, so closing this way accepts the
    // dialog rather than rejecting it.
    connect(suiImageButton2, &QToolButton::clicked, this, [this] { btnOKClick(); });

    auto *mark = new ProductMark(this);
    lblProduct = Named(new QLabel(QStringLiteral("Velorin"), this), "lblProduct");
    QFont big = lblProduct->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.8);
    lblProduct->setFont(big);
    lblVersion = Named(new QLabel(AboutVersionText(), this), "lblVersion");
    // The version label is always created, so the layout is the same either way; it is only hidden
    // when no program version is available.
    lblVersion->setVisible(platform::HasProgramVersion());

    Memo1 = Named(new QPlainTextEdit(QString::fromUtf8(kNotice), this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMinimumHeight(110);

    lblHomepage = Named(new QLabel(QStringLiteral("Homepage: "), this), "lblHomepage");
    lblHomepageLink = LinkLabel("lblHomepageLink", QString::fromLatin1(kProjectHomepage), this);
    lblEmail = Named(new QLabel(QStringLiteral("Email: "), this), "lblEmail");
    lblEmailLink = LinkLabel("lblEmailLink", QString::fromLatin1(kProjectEmail), this);
    // The filter goes on the captions as well as the links, so clicking "Homepage: " acts like
    // clicking the address. The two captions get the hand cursor just below to match.
    for (QLabel *l : {lblHomepage, lblHomepageLink, lblEmail, lblEmailLink}) {
        l->installEventFilter(this);
    }
    lblHomepage->setCursor(Qt::PointingHandCursor);
    lblEmail->setCursor(Qt::PointingHandCursor);

    btnOK = Named(new QPushButton(QStringLiteral("OK"), this), "btnOK");
    // As the default button, OK is what Enter presses.
    btnOK->setDefault(true);
    btnOK->setMinimumWidth(80);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    auto *head = new QHBoxLayout;
    head->addWidget(mark);
    head->addSpacing(8);
    auto *names = new QVBoxLayout;
    names->addWidget(lblProduct);
    names->addWidget(lblVersion);
    head->addLayout(names, 1);

    auto *links = new QGridLayout;
    links->addWidget(lblHomepage, 0, 0);
    links->addWidget(lblHomepageLink, 0, 1);
    links->addWidget(lblEmail, 1, 0);
    links->addWidget(lblEmailLink, 1, 1);
    links->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);

    // A one-pixel margin and zero spacing keep the title bar flush with the window border; the
    // content gets its own margins in the inner layout.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);
    frame->addWidget(titleBar);
    auto *outer = new QVBoxLayout;
    frame->addLayout(outer);
    outer->setContentsMargins(16, 14, 16, 12);
    outer->setSpacing(10);
    outer->addLayout(head);
    // Stretch 1 gives the notice all the extra height when the dialog grows.
    outer->addWidget(Memo1, 1);
    outer->addLayout(links);
    outer->addLayout(buttons);
    resize(400, 360);
}

void TfrmAbout::lblHomepageClick() { Dialogs().ShellOpen(kProjectHomepage); }

// The mailto: prefix makes the shell hand the address to a mail handler rather than treat it as a
// file or page.
void TfrmAbout::lblEmailClick() { Dialogs().ShellOpen(std::string("mailto:") + kProjectEmail); }

void TfrmAbout::btnOKClick() { accept(); }

// Only a left-button release on one of the four labels counts as a click, and returning true
// swallows it. Every other event and watched object goes to the base filter.
bool TfrmAbout::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == lblHomepage || watched == lblHomepageLink) {
            lblHomepageClick();
            return true;
        }
        if (watched == lblEmail || watched == lblEmailLink) {
            lblEmailClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(QWidget *owner) {
    TfrmAbout box(owner);
    // The box is built on the stack, so it is destroyed as soon as exec returns.
    box.layout()->activate();  // the final size, so the centre is right
    settings::CentreOn(&box, owner);
    box.exec();
}

}  // namespace velorin
