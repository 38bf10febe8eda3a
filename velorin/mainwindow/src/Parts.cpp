// The small parts of the main window: geometry and text helpers, the list
// header, the slider parts, the loading and splash windows, drawn icons.
#include "mainwindow/MainWindow.h"
#include "Icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "platform/module.h"
#include "platform/paths.h"

namespace velorin {

// ---- helpers ---------------------------------------------------------------
namespace {
// Nearest integer, halves to even (the default rounding mode).
long long RoundEven(long double value) { return std::llrint(value); }
}  // namespace

// Fits an a×b picture into a W×H panel, keeping its shape. The branch depends only on the source's
// shape compared with 4:3. Up to 4:3, the picture takes the full panel height and is centred
// across. Wider than 4:3, it takes the full width and is centred down. The division is done in
// long double and rounded half to even.
VideoRect FitVideoRect(int W, int H, int a, int b) {
    VideoRect r;
    if (a <= 0 || b <= 0 || W <= 0 || H <= 0) {
        // Nothing to fit (audio-only source): the picture area is the panel.
        r = VideoRect{0, 0, W, H};
    } else if (static_cast<long double>(a) / b <= 1.3333333333333333334L) {
        // The width at full height is a·H/b. For example, a 320×240 panel and a 720×576 source
        // give 576/240 = 2.4, so w = 720/2.4 = 300 and left = (320−300)/2 = 10.
        const long long w = RoundEven(static_cast<long double>(a) / (static_cast<long double>(b) / H));
        r.left = static_cast<int>(RoundEven(static_cast<long double>(W - w) / 2));
        r.top = 0;
        r.width = static_cast<int>(w);
        r.height = H;
    } else {
        // The height at full width is b·W/a. For example, a 320×240 panel and a 1920×1080 source
        // give 1920/320 = 6, so h = 180 and top = (240−180)/2 = 30.
        const long long h = RoundEven(static_cast<long double>(b) / (static_cast<long double>(a) / W));
        r.top = static_cast<int>(RoundEven(static_cast<long double>(H - h) / 2));
        r.left = 0;
        r.width = W;
        r.height = static_cast<int>(h);
    }
    // Every result, including the whole-panel one, moves one pixel right and one down and loses
    // three pixels of width. The 1920×1080 example ends as {1, 31, 317, 180}.
    return VideoRect{r.left + 1, r.top + 1, r.width - 3, r.height};
}

// Each field is exactly two characters at a fixed place, so the separators are never checked. A
// text shorter than eight characters reads as blanks at the end.
int TimeBoxSeconds(const QString &text) {
    // Positions 1-2, 4-5, 7-8 hold the digits; anything else there is a blank.
    auto field = [&](int at) {
        int value = 0;
        for (int i = at; i < at + 2; ++i) {
            const QChar c = i < text.size() ? text[i] : QChar(' ');
            // A blank or a non-digit counts as a zero in its place rather than being skipped, so
            // "01:2_:00" reads the minutes as 20.
            value = value * 10 + (c.isDigit() ? c.digitValue() : 0);
        }
        return value;
    };
    // For example, "12:34:56" gives 12·3600 + 34·60 + 56 = 45296, and the largest value, 99:99:99,
    // gives 362439.
    return field(0) * 3600 + field(3) * 60 + field(6);
}

// These characters are refused in file names, and RefusedNameMessage lists them in this same
// order, followed by a trailing space.
const char *const kRefusedNameChars = "\\/:\"?*<>|";

std::string RefusedNameMessage() { return std::string("File name can not contain: ") + kRefusedNameChars + " "; }

// The fields alternate between a description and its patterns, separated by '|', and patterns
// within one field are separated by ';'. The first pair covers every listed extension and the last
// pair covers any file.
const char *const kDefaultOpenFilter =
    "All Supported Files|*.avi;*.divx;*.div;*.wmv;*.xvid;*.dat;*.mpeg;*.mpg;*.rm;*.rmvb;*.asf;*.mov;*.swf;"
    "*.mp4;*.m4v;*.mkv;*.webm;*.ts;*.m2ts;*.mts;*.3gp;*.3g2;*.flv;*.vob;*.ogv;"
    "*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.oga;*.opus;*.wav;*.wma|"
    "AVI(*.avi)|*.avi|Divx(*.divx,*.div)|*.divx;*.div|wmv(*.wmv)|*.wmv|xvid(*.xvid)|*.xvid|"
    "Mpeg1(*.dat)|*.dat|Mpeg2(*.mpeg,*.mpg)|*.mpeg;*.mpg|real(*.rm,*.rmvb)|*.rm;*.rmvb|Asf(*.asf)|*.asf|"
    "Mov(*.mov)|*.mov|swf(*.swf)|*.swf|*.*|*.*";

// Stretches the picture to exactly width×height without keeping its shape and saves it as a 32-bit
// RGB BMP. It returns false for a non-positive size, an unreadable source or a failed save. The
// source is loaded in full before the save, so source and destination may be the same file.
bool ResizeBitmapFile(const std::string &source, const std::string &destination, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    QImage picture;
    if (!picture.load(QString::fromStdString(source), "BMP")) return false;
    QImage copy(width, height, QImage::Format_RGB32);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(copy.rect(), picture);
    painter.end();
    return copy.save(QString::fromStdString(destination), "BMP");
}

// Works like ResizeBitmapFile but keeps the picture's shape by centring it on black. It also fails
// for an empty source picture.
bool FitBitmapFile(const std::string &source, const std::string &destination, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    QImage picture;
    if (!picture.load(QString::fromStdString(source), "BMP") || picture.width() <= 0 || picture.height() <= 0)
        return false;
    QImage copy(width, height, QImage::Format_RGB32);
    copy.fill(Qt::black);
    // For example, 320×180 fitted into 160×120 scales to 160×90 and is drawn at (0, 15), leaving
    // 15-pixel black bars. The max(1, …) keeps a very thin result at least one pixel wide and
    // high.
    const QSize fitted = picture.size().scaled(width, height, Qt::KeepAspectRatio);
    const QRect target((width - fitted.width()) / 2, (height - fitted.height()) / 2, std::max(1, fitted.width()),
                       std::max(1, fitted.height()));
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    painter.end();
    return copy.save(QString::fromStdString(destination), "BMP");
}

// Draws a note character in the upper seven tenths of the picture and the file's name below it. A
// size under one pixel becomes one.
QImage AudioCardPicture(const std::string &path, int width, int height) {
    QImage card(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    card.fill(QColor(58, 66, 80));
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(236, 240, 246));
    QFont note = painter.font();
    // The font sizes follow the height argument, with a floor. A height of 120 gives a 54-pixel
    // note (120·9/20) and a 10-pixel name (120/11).
    note.setPixelSize(std::max(8, height * 9 / 20));
    painter.setFont(note);
    const QRect upper(0, 0, card.width(), card.height() * 7 / 10);
    painter.drawText(upper, Qt::AlignCenter, QString(QChar(0x266A)));
    QFont name = painter.font();
    name.setPixelSize(std::max(7, height / 11));
    painter.setFont(name);
    // At 160×120 the name's box is (4, 84, 152, 34), and a longer name is cut in the middle with
    // an ellipsis.
    const QRect lower(4, card.height() * 7 / 10, card.width() - 8, card.height() * 3 / 10 - 2);
    const QString file = QString::fromStdString(platform::FileNamePart(path));
    painter.drawText(lower, Qt::AlignHCenter | Qt::AlignTop,
                     painter.fontMetrics().elidedText(file, Qt::ElideMiddle, lower.width()));
    painter.end();
    return card;
}

// ---- header -------------------------------------------------------------------
namespace {
const QColor kLineColour(174, 174, 174);
}

// If the picture does not load, m_picture stays null and both paint passes skip it.
THackVirtualTreeview::THackVirtualTreeview(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    setObjectName("THackVirtualTreeview");
    m_picture.load(":/mainwindow/HeaderBit.png");
    setFixedHeight(18);
    setSectionsMovable(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setHighlightSections(false);
}

void THackVirtualTreeview::paintEvent(QPaintEvent *event) {
    // Background of the whole header, also right of the last column.
    {
        // This painter sits in its own block so that it ends before the base class paints the same
        // viewport, because Qt allows only one active painter on a device at a time.
        QPainter painter(viewport());
        if (!m_picture.isNull()) painter.drawPixmap(viewport()->rect(), m_picture);
        painter.setPen(kLineColour);
        painter.drawLine(0, viewport()->height() - 1, viewport()->width(), viewport()->height() - 1);
    }
    QHeaderView::paintEvent(event);
}

// Draws one section: the picture, a bottom line, a right-hand separator inset by two pixels, and
// the model's title in bold, or no title when there is no model.
void THackVirtualTreeview::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    // save/restore keeps this section's pen and font from carrying over to the next section.
    painter->save();
    if (!m_picture.isNull()) painter->drawPixmap(rect, m_picture);
    painter->setPen(kLineColour);
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->drawLine(rect.right(), rect.top() + 2, rect.right(), rect.bottom() - 2);
    const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->setPen(QColor(40, 48, 60));
    QFont font = painter->font();
    font.setPointSizeF(8.5);
    font.setBold(true);
    painter->setFont(font);
    painter->drawText(rect.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter->restore();
}

// ---- slider parts -----------------------------------------------------------------
TSliderPart::TSliderPart(Look look, QWidget *parent) : QWidget(parent), m_look(look) {
    // The track is only for show; the other parts are dragged and get the hand cursor.
    setCursor(look == Look::Track ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void TSliderPart::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel antialiased outline on pixel centres, so the widget
    // edge does not cut it.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    switch (m_look) {
    case Look::Track: {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(196, 203, 212));
        g.setColorAt(1, QColor(232, 236, 241));
        p.setPen(QColor(150, 160, 172));
        p.setBrush(g);
        p.drawRoundedRect(r, 4, 4);
        break;
    }
    case Look::Bar: {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(168, 214, 92));
        g.setColorAt(1, QColor(98, 160, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRect(rect());
        break;
    }
    case Look::StartHandle:
    case Look::EndHandle: {
        // An upward arrow pointing at the range end it moves.
        QPainterPath path;
        // The shape has its tip at the top centre, sides that rise to 55% of the height, and a
        // flat bottom; the knob below uses the same shape upside down.
        path.moveTo(width() / 2.0, 0.5);
        path.lineTo(width() - 0.5, height() * 0.55);
        path.lineTo(width() - 0.5, height() - 0.5);
        path.lineTo(0.5, height() - 0.5);
        path.lineTo(0.5, height() * 0.55);
        path.closeSubpath();
        const QColor base = m_look == Look::StartHandle ? QColor(60, 130, 200) : QColor(210, 90, 60);
        p.setPen(base.darker(140));
        p.setBrush(base);
        p.drawPath(path);
        break;
    }
    case Look::Knob: {
        QPainterPath path;
        path.moveTo(0.5, 0.5);
        path.lineTo(width() - 0.5, 0.5);
        path.lineTo(width() - 0.5, height() * 0.6);
        path.lineTo(width() / 2.0, height() - 0.5);
        path.lineTo(0.5, height() * 0.6);
        path.closeSubpath();
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(250, 250, 250));
        g.setColorAt(1, QColor(170, 178, 190));
        p.setPen(QColor(90, 98, 110));
        p.setBrush(g);
        p.drawPath(path);
        break;
    }
    }
}

void TSliderPart::mousePressEvent(QMouseEvent *event) {
    // Callbacks receive x in the part's own coordinates, rounded to whole pixels. Each callback is
    // optional.
    if (event->button() == Qt::LeftButton && onMouseDown) onMouseDown(qRound(event->position().x()));
}
void TSliderPart::mouseMoveEvent(QMouseEvent *event) {
    // Moves are passed on for any button. Qt sends them only while a button is held, unless mouse
    // tracking is on.
    if (onMouseMove) onMouseMove(qRound(event->position().x()));
}
void TSliderPart::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && onMouseUp) onMouseUp();
}

// ---- loading window ----------------------------------------------------------------
TfrmLoadingMedia::TfrmLoadingMedia(QWidget *owner) : QDialog(owner) {
    setObjectName("frmLoadingMedia");
    setWindowTitle("Loading");
    // The window has a title bar without the usual buttons and stays on top. It is non-modal, so
    // the caller keeps working while it shows.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel("Loading media file, please wait...", this);
    Label1->setObjectName("Label1");
    LoadBar = new QProgressBar(this);
    LoadBar->setObjectName("LoadBar");
    // A range of 0..1000 lets the caller report progress in tenths of a percent, while the text
    // shows whole percents.
    LoadBar->setRange(0, 1000);
    LoadBar->setValue(0);
    LoadBar->setTextVisible(true);
    LoadBar->setFormat("%p%");
    layout->addWidget(Label1);
    layout->addWidget(LoadBar);
    setFixedSize(320, 90);
    if (owner) move(owner->geometry().center() - rect().center());
}

// ---- splash -----------------------------------------------------------------------------
TfrmSplash::TfrmSplash(QWidget *parent) : QDialog(parent) {
    setObjectName("frmSplash");
    // The splash closes itself through accept() after three seconds, or sooner on a click or a
    // double-click.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(350, 200);
    lblBuild = new QLabel(this);
    lblBuild->setObjectName("lblBuild");
    lblBuild->setGeometry(16, 170, 200, 18);
    lblBuild->setStyleSheet("color: rgba(255,255,255,200); font-size: 11px;");
    // The build line appears only when a program version is known.
    if (platform::HasProgramVersion()) {
        lblBuild->setText(QString::fromStdString(platform::FormatBuildLabel(platform::ProgramVersion())));
    } else {
        lblBuild->hide();
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(3000);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &QDialog::accept);
    Timer1->start();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TfrmSplash::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(24, 58, 104));
    g.setColorAt(0.6, QColor(36, 100, 160));
    g.setColorAt(1, QColor(70, 160, 190));
    p.fillRect(rect(), g);
    // A film strip sweeping across the picture.
    p.save();
    // The strip is drawn in a frame moved to (250, 40) and turned 18° anticlockwise. save/restore
    // undoes this transform before the play mark is drawn.
    p.translate(250, 40);
    p.rotate(-18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(-40, 0, 200, 56), 6, 6);
    p.setBrush(QColor(255, 255, 255, 70));
    for (int i = 0; i < 10; ++i) {
        p.drawRect(QRectF(-34 + i * 19, 5, 9, 7));
        p.drawRect(QRectF(-34 + i * 19, 44, 9, 7));
    }
    p.restore();
    // Play mark and product name.
    QPainterPath play;
    play.moveTo(30, 62);
    play.lineTo(30, 106);
    play.lineTo(68, 84);
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(198, 226, 82));
    p.drawPath(play);
    QFont font = p.font();
    font.setPixelSize(44);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(80, 52, 260, 64), Qt::AlignVCenter | Qt::AlignLeft, "Velorin");
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 210));
    p.drawText(QRect(82, 112, 260, 20), Qt::AlignLeft, "Batch video converter");
    p.setPen(QColor(255, 255, 255, 60));
    p.setBrush(Qt::NoBrush);
    // Adjusting the rectangle by −1 keeps the frame's right and bottom sides inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfrmSplash::mousePressEvent(QMouseEvent *) { accept(); }
void TfrmSplash::mouseDoubleClickEvent(QMouseEvent *) { accept(); }

}  // namespace velorin
