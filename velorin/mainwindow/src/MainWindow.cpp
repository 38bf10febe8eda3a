// The main window: construction, layout, the form events, the job list and
// its commands, the name box, the start command and the small buttons.
#include "mainwindow/MainWindow.h"
#include "Icons.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <unistd.h>

#include "core/DialogService.h"
#include "core/SysConfigure.h"
#include "platform/paths.h"
#include "qtwin/qtwin.h"
#include "profileeditor/FrmOption.h"
#include "settings/OutputSettings.h"

#ifdef VELORIN_HAVE_CONVERSION
#include "conversion/Conversion.h"
#endif
#if __has_include("profileeditor/FrmAbout.h")
#include "profileeditor/FrmAbout.h"
// Defined only when the about header exists; the about button and the website button test it to
// choose between ShowAboutBox with kProjectHomepage and the fallbacks below.
#define VELORIN_HAVE_ABOUT 1
#endif

namespace velorin {

namespace {

// Our own pages go to the desktop's browser; where no handler answers they
// are shown in a window of the program.
bool OpenBundledDocument(const std::string &path) {
    // ShowDocument is tried only when ShellOpen returns false, so a page opens in at most one
    // place. A false result means both failed, and each caller then shows its own message naming
    // the page.
    return Dialogs().ShellOpen(path) || Dialogs().ShowDocument(path);
}

// Every job is one file; the table behind the list has this many slots.
constexpr int kJobLimit = TVideoFileList::kCapacity;

// Rows 0, 2, 4 and so on get this lighter grey and odd rows get kOddRow. RowDelegate::paint
// chooses between them by row parity.
const QColor kEvenRow(238, 238, 238);
const QColor kOddRow(204, 204, 204);

// Row background in the alternating greys, row height 22.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the height is forced to 22. The width stays what the base delegate computes, and
    // because the list uses uniform row heights one row's hint serves for all of them.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(22);
        return size;
    }
    // Column 0 uses middle elision, and the other columns keep the list's own mode. FittedText has
    // already shortened column 0 so that its file name survives; the style's elision acts only if
    // that result is still too wide.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Paths keep both their start and their file name visible.
        if (index.column() == 0) option->textElideMode = Qt::ElideMiddle;
    }
    // The background is filled first, then the style draws the cell from a copy whose text the
    // column rule has fitted. The option passed in is left unchanged.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // VTBeforeItemErase: the background by row parity.
        painter->fillRect(option.rect, index.row() % 2 == 0 ? kEvenRow : kOddRow);
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.text = FittedText(cell, index);
        const QWidget *widget = cell.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
    // The text the cell shows: fitted by the column's rule, and what the
    // style still elides of it.
    QString ShownText(QStyleOptionViewItem cell, const QModelIndex &index) const {
        // Repeats paint's steps on the copy taken by value, then applies the style's own elision
        // at the same width. ShownCellText therefore gets the text exactly as the cell draws it.
        initStyleOption(&cell, index);
        const QString fitted = FittedText(cell, index);
        return cell.fontMetrics.elidedText(fitted, cell.textElideMode, TextWidth(cell));
    }

private:
    // The room the style draws the text in: the text rectangle less its
    // margins on both sides.
    static int TextWidth(const QStyleOptionViewItem &cell) {
        const QWidget *widget = cell.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // The margin is the style's focus frame margin plus one, taken off each side. For example,
        // if the style reports 2, a 150-pixel text rectangle leaves 150 - 2 * 3 = 144 pixels for
        // the text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).width() - 2 * margin;
    }
    // Column 0 keeps its file name through ElideFolder, and column 2 drops its labels through
    // FitRangeText. Column 1 is passed whole and only the style elides it.
    static QString FittedText(const QStyleOptionViewItem &cell, const QModelIndex &index) {
        const int width = TextWidth(cell);
        if (index.column() == 0) return ElideFolder(cell.fontMetrics, cell.text, width);
        if (index.column() == 2) return FitRangeText(cell.fontMetrics, cell.text, width);
        return cell.text;
    }
};

// FormShow measures this text in the list's font to size the range column, so that both times of a
// range text fit.
const char kWidestRange[] = "Begin: 00:00:00 End: 00:00:00";

// A button made with text shows it beside its 18-pixel icon; one made without text shows only the
// icon and its tooltip. The object name lets style sheets and tests find the button.
QToolButton *MakeToolButton(QWidget *parent, const char *name, IconKind icon, const QString &hint,
                            const QString &text = {}) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(DrawnIcon(icon));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    if (!text.isEmpty()) {
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Job paths are compared with m_previewPath, and passed to the graph, only in this trimmed form.
// The path text shown in the list rows is not trimmed.
std::string Trimmed(const std::string &text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The job's chosen sound track and subtitles as tooltip lines.
std::string ChoiceLines(const FileInfo &job) {
    // Each line starts with a newline so the result can be appended straight onto a tooltip. The
    // result is empty when the job has chosen neither a sound track nor subtitles.
    std::string lines;
    if (!job.AudioTrackText.empty()) lines += "\nSound track " + job.AudioTrackText;
    if (!job.SubtitleText.empty()) lines += "\nSubtitles " + job.SubtitleText;
    return lines;
}

// Pasted and dropped text passes the rule typing obeys: the refused
// characters are dropped (a pasted "../../x" must not reach the output
// path as folders). Typed ones never get here: the key filter refuses
// them with a message first.
class NameCharsFilter final : public QValidator {
public:
    using QValidator::QValidator;
    // Removes every refused character and moves the cursor back one place for each removed
    // character that stood before it. For example, "a/b" with pos 3 becomes "ab" with pos 2. It
    // always returns Acceptable, so an edit is cleaned but never blocked.
    State validate(QString &input, int &pos) const override {
        const QString refused = QString::fromLatin1(kRefusedNameChars);
        QString kept;
        kept.reserve(input.size());
        int cursor = pos;
        for (int i = 0; i < input.size(); ++i) {
            if (refused.contains(input[i])) {
                if (i < pos) --cursor;
            } else {
                kept += input[i];
            }
        }
        input = kept;
        pos = cursor;
        return Acceptable;
    }
};

}  // namespace

// A command that may run nested event loops (dialogs, the loading loop)
// holds a BusyScope; a close that arrives meanwhile runs when the last ends.
void TfrmMain::EndBusy() {
    // Busy scopes can nest, so a deferred close waits until the count is back to zero. It is
    // posted through a zero timer, so close() runs after the command's stack has unwound and not
    // inside the scope's destructor.
    if (--m_busy == 0 && m_closePending) {
        m_closePending = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

// Default options: the library graph, a splash, an empty program folder and filter modules
// registered.
TfrmMain::TfrmMain() : TfrmMain(Options{}) {}

// m_graph is set in the initialiser list, before BuildWindow and FormCreate run, so no later call
// needs a null check. A test's double is never deleted by this window.
TfrmMain::TfrmMain(const Options &options)
    : QWidget(nullptr), m_options(options), m_graph(options.graph ? options.graph : &BrantelGraph()) {
    setObjectName("frmMain");
    BuildWindow();
    FormCreate();
}

// A window destroyed without ever receiving a close event still releases the graph and runs
// ShutDown through FormClose. The guard here, and the one inside FormClose, keep that teardown to
// a single run.
TfrmMain::~TfrmMain() {
    if (!m_formClosed) FormClose();
}

// ---- layout ------------------------------------------------------------------------
void TfrmMain::BuildWindow() {
    // The window has no system frame, so paintEvent draws the title bar and eventFilter turns
    // drags on TitleBar into window moves.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // Every child below is placed at absolute coordinates that assume exactly 840 x 600.
    setFixedSize(840, 600);
    // Closing does not delete the window, so the object stays alive after FormClose and its
    // destructor finds m_formClosed already set.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setStyleSheet(
        "QWidget#frmMain { background: #eef1f5; }"
        "QToolButton { color: #28303c; }"
        "QToolButton:hover { background: #dde6f0; border-radius: 4px; }"
        "QLineEdit { background: rgb(235, 246, 255); border: 1px solid #a9b6c6; border-radius: 3px; padding: 1px 3px; }"
        "QPushButton#btnStart { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6cb33f, stop:1 #3f8a22);"
        " color: white; font-weight: bold; font-size: 15px; border: 1px solid #2f6b18; border-radius: 6px; }"
        "QPushButton#btnStart:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7cc54d, stop:1 #4a9a2a); }"
        "QPushButton#btnStart:pressed { background: #3f8a22; }");

    // Title bar with the product name and the two title-bar buttons.
    TitleBar = new QWidget(this);
    TitleBar->setObjectName("TitleBar");
    TitleBar->setGeometry(0, 0, 840, 30);
    TitleBar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Mouse presses, moves and releases on the title bar reach eventFilter, which moves the window
    // while the left button is held.
    TitleBar->installEventFilter(this);
    lblTitle = new QLabel(TitleBar);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setGeometry(12, 0, 400, 30);
    lblTitle->setStyleSheet("color: white; font-weight: bold; font-size: 14px;");
    // Clicks on the title text fall through to TitleBar, so dragging works over the text as well.
    lblTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    suiImageButton1 = MakeToolButton(TitleBar, "suiImageButton1", IconKind::Minimise, "Minimize");
    suiImageButton1->setGeometry(776, 3, 26, 24);
    suiImageButton2 = MakeToolButton(TitleBar, "suiImageButton2", IconKind::Close, "Close");
    suiImageButton2->setGeometry(806, 3, 26, 24);
    // A lighter, translucent hover than the window-wide rule, because these two buttons sit on the
    // dark title gradient.
    for (QToolButton *b : {suiImageButton1, suiImageButton2})
        b->setStyleSheet("QToolButton:hover { background: rgba(255,255,255,60); border-radius: 4px; }");
    connect(suiImageButton1, &QToolButton::clicked, this, &TfrmMain::suiImageButton1Click);
    connect(suiImageButton2, &QToolButton::clicked, this, &TfrmMain::suiImageButton2Click);

    // Category bar and output settings (the settings panel owns both).
    Settings = new TOutputSettings(this);
    Settings->setObjectName("OutputSettings");
    TCategoryBar *bar = Settings->CategoryBar();
    // The settings panel owns the category bar, but here it is reparented to the window so it can
    // span the full width under the title. The panel itself sits lower down, at the bottom left.
    bar->setParent(this);
    bar->setGeometry(0, 30, 840, 70);
    // A widget given a new parent stays hidden until it is shown.
    bar->show();
    // A category change rewrites the name box and its label, because PSP categories edit a job's
    // Title while the others edit its OutputName.
    Settings->SetCategoryChangedHandler([this](OutputCategory) { SetNameBoxFor(CurrentJob()); });
    // The panel asks for the selected row's job only when it needs it, and gets null while no row
    // is selected.
    Settings->SetSelectedJobProvider([this]() -> const FileInfo * { return SelectedJob(); });
    Settings->SetProfileEditorRunner([](QWidget *owner, OutputCategory category) { RunProfileEditor(owner, category); });

    // List commands.
    btnAdd = MakeToolButton(this, "btnAdd", IconKind::Add, "Add Files", "Add");
    btnDel = MakeToolButton(this, "btnDel", IconKind::Remove, "Remove File", "Remove");
    btnClear = MakeToolButton(this, "btnClear", IconKind::Clear, "Clear Files", "Clear");
    btnUp = MakeToolButton(this, "btnUp", IconKind::Up, "Move File Up", "Up");
    btnDown = MakeToolButton(this, "btnDown", IconKind::Down, "Move File Down", "Down");
    // Five buttons 86 pixels wide, placed 90 apart, start at x = 8, 98, 188, 278 and 368.
    int x = 8;
    for (QToolButton *b : {btnAdd, btnDel, btnClear, btnUp, btnDown}) {
        b->setGeometry(x, 104, 86, 28);
        x += 90;
    }
    connect(btnAdd, &QToolButton::clicked, this, &TfrmMain::btnAddClick);
    connect(btnDel, &QToolButton::clicked, this, &TfrmMain::btnDelClick);
    connect(btnClear, &QToolButton::clicked, this, &TfrmMain::btnClearClick);
    connect(btnUp, &QToolButton::clicked, this, &TfrmMain::btnUpClick);
    connect(btnDown, &QToolButton::clicked, this, &TfrmMain::btnDownClick);

    // The job list.
    VT = new QTreeWidget(this);
    VT->setObjectName("VT");
    VT->setGeometry(8, 136, 534, 282);
    VT->setColumnCount(3);
    VT->setHeaderLabels({"Clip Name", "Clip Information", "Clip Duration"});
    VT->setRootIsDecorated(false);
    VT->setItemsExpandable(false);
    VT->setUniformRowHeights(true);
    VT->setSelectionMode(QAbstractItemView::SingleSelection);
    VT->setSelectionBehavior(QAbstractItemView::SelectRows);
    VT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // RowDelegate sets the row height, background and text fitting. ShownCellText later casts the
    // list's delegate back to this type.
    VT->setItemDelegate(new RowDelegate(VT));
    VT->setContextMenuPolicy(Qt::CustomContextMenu);
    VT->setStyleSheet("QTreeWidget { border: 1px solid #a9b6c6; background: rgb(238,238,238); }"
                      "QTreeWidget::item:selected { background: rgb(92, 140, 200); color: white; }");
    // FormShow checks for null here, so the owner-drawn header is installed only once, on the
    // first show.
    VTHeader = nullptr;  // owner-drawn header comes with FormShow
    // Mouse releases on the rows reach eventFilter, which queues VTMouseUp so it runs after the
    // view has handled the release.
    VT->viewport()->installEventFilter(this);
    // Files and folders dropped on the window join the job list.
    setAcceptDrops(true);

    VTPM = new QMenu(this);
    VTPM->setObjectName("VTPM");
    VTPM->addAction("Add", this, &TfrmMain::btnAddClick);
    VTPM->addSeparator();
    VTPM->addAction("Remove", this, &TfrmMain::btnDelClick);
    VTPM->addAction("Clear", this, &TfrmMain::btnClearClick);
    VTPM->addSeparator();
    VTPM->addAction("Move Up", this, &TfrmMain::btnUpClick);
    VTPM->addAction("Move Down", this, &TfrmMain::btnDownClick);
    VTPM->addSeparator();
    mnuSoundTrack = VTPM->addMenu("Sound track");
    mnuSoundTrack->setObjectName("mnuSoundTrack");
    // Both submenus are rebuilt each time the context menu opens, so they always reflect the row
    // selected at that moment.
    connect(VTPM, &QMenu::aboutToShow, this, &TfrmMain::FillSoundTrackMenu);
    mnuSubtitles = VTPM->addMenu("Subtitles");
    mnuSubtitles->setObjectName("mnuSubtitles");
    connect(VTPM, &QMenu::aboutToShow, this, &TfrmMain::FillSubtitleMenu);
    // The menu opens at the click point, mapped from viewport coordinates to the screen. Its
    // commands act on SelectedRow, not on whatever row lies under the pointer.
    connect(VT, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { VTPM->popup(VT->viewport()->mapToGlobal(at)); });

    // Preview panel: the video surface is a child of Panel1.
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(573, 136, 238, 160);
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setStyleSheet("QWidget#Panel1 { background: black; border: 1px solid #46505e; }");
    // The panel stays hidden until a job is added or adopted. ResetPreviewArea hides it again once
    // no job is current.
    Panel1->hide();

    BuildSlider();

    btnPlay = MakeToolButton(this, "btnPlay", IconKind::Play, "Play");
    btnStopPlay = MakeToolButton(this, "btnStopPlay", IconKind::Stop, "Stop");
    btnPSPPreview = MakeToolButton(this, "btnPSPPreview", IconKind::Camera, "Grab PSP thumbnail image.");
    btnPlay->setGeometry(566, 344, 28, 26);
    btnStopPlay->setGeometry(596, 344, 28, 26);
    btnPSPPreview->setGeometry(626, 344, 28, 26);
    connect(btnPlay, &QToolButton::clicked, this, &TfrmMain::btnPlayClick);
    connect(btnStopPlay, &QToolButton::clicked, this, &TfrmMain::btnStopPlayClick);
    connect(btnPSPPreview, &QToolButton::clicked, this, &TfrmMain::btnPSPPreviewClick);
    lblCurrent = new QLabel("00:00:00", this);
    lblCurrent->setObjectName("lblCurrent");
    lblCurrent->setGeometry(740, 344, 78, 26);
    lblCurrent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCurrent->setStyleSheet("font-family: monospace; font-size: 13px; color: #1d2733;");

    lblStart = new QLabel("Start:", this);
    lblStart->setObjectName("lblStart");
    lblStart->setGeometry(566, 376, 36, 22);
    medtStart = new QLineEdit(this);
    medtStart->setObjectName("medtStart");
    medtStart->setGeometry(602, 376, 72, 22);
    lblEnd = new QLabel("End:", this);
    lblEnd->setObjectName("lblEnd");
    lblEnd->setGeometry(690, 376, 30, 22);
    medtEnd = new QLineEdit(this);
    medtEnd->setObjectName("medtEnd");
    medtEnd->setGeometry(720, 376, 72, 22);
    for (QLineEdit *box : {medtStart, medtEnd}) {
        // Two digits per field, colons fixed; a blank shows as the 0 it
        // counts as, so an erased digit reads as what the box will apply.
        box->setInputMask("99:99:99;0");
        box->setMaxLength(8);
        box->setText("00:00:00");
        // Key presses and focus loss reach eventFilter, which applies a box on Enter or when an
        // edited box loses focus.
        box->installEventFilter(this);
    }
    Label16 = new QLabel("Current Length: 00:00:00", this);
    Label16->setObjectName("Label16");
    Label16->setGeometry(566, 400, 250, 18);

    timPlay = new QTimer(this);
    timPlay->setObjectName("timPlay");
    // Runs only while the preview plays. Sound-track and subtitle changes read whether it is
    // active, stop it, and restart it after reopening the file.
    timPlay->setInterval(1000);
    connect(timPlay, &QTimer::timeout, this, &TfrmMain::timPlayTimer);

    // Empty-list cover over the list, the preview and the trim area.
    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    // The cover occupies the same area as the list, the preview and the trim controls. FormShow,
    // AddFiles and AfterListShrank show or hide it according to whether the list is empty.
    Panel2->setGeometry(8, 136, 824, 284);
    Panel2->setAttribute(Qt::WA_StyledBackground);
    Panel2->setStyleSheet("QWidget#Panel2 { background: white; border: 1px solid #a9b6c6; }");
    Image3 = new QLabel(Panel2);
    Image3->setObjectName("Image3");
    Image3->setGeometry(1, 1, 822, 282);
    {
        // The cover picture is drawn once into a pixmap of the label's size, so it needs no paint
        // handler of its own.
        QPixmap picture(822, 282);
        picture.fill(Qt::white);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, 282);
        g.setColorAt(0, QColor(250, 252, 255));
        g.setColorAt(1, QColor(226, 234, 244));
        p.fillRect(picture.rect(), g);
        // A film frame with a plus sign.
        p.setPen(QPen(QColor(150, 168, 190), 3));
        p.setBrush(QColor(255, 255, 255));
        p.drawRoundedRect(QRectF(351, 60, 120, 90), 10, 10);
        p.setBrush(QColor(150, 168, 190));
        p.setPen(Qt::NoPen);
        // Six holes along the frame's top edge and six along its bottom edge, 18 pixels apart and
        // starting at x 361.
        for (int i = 0; i < 6; ++i) {
            p.drawRect(QRectF(361 + i * 18, 66, 8, 8));
            p.drawRect(QRectF(361 + i * 18, 136, 8, 8));
        }
        p.setPen(QPen(QColor(76, 160, 70), 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(411, 86), QPointF(411, 124));
        p.drawLine(QPointF(392, 105), QPointF(430, 105));
        QFont font = p.font();
        font.setPixelSize(18);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(60, 72, 90));
        p.drawText(QRect(0, 166, 822, 28), Qt::AlignCenter, "Click [Add] to add video or audio files");
        font.setPixelSize(13);
        font.setBold(false);
        p.setFont(font);
        p.setPen(QColor(110, 122, 140));
        p.drawText(QRect(0, 196, 822, 22), Qt::AlignCenter,
                   "Then choose an output format above, trim each file and press Start to Convert.");
        p.end();
        Image3->setPixmap(picture);
    }
    // Raised last, so it stays above VT and Panel1, which were created before it.
    Panel2->raise();

    // Output settings, name box, start.
    Settings->setGeometry(8, 424, 592, 144);
    Label10 = new QLabel("Output File Name:", this);
    Label10->setObjectName("Label10");
    Label10->setGeometry(612, 428, 220, 20);
    txtVideoTitle = new QLineEdit(this);
    txtVideoTitle->setObjectName("txtVideoTitle");
    txtVideoTitle->setGeometry(612, 450, 220, 24);
    // Typed keys go to txtVideoTitleKeyPress through eventFilter, while pasted or dropped text
    // meets NameCharsFilter instead.
    txtVideoTitle->installEventFilter(this);
    txtVideoTitle->setValidator(new NameCharsFilter(txtVideoTitle));
    // textChanged fires for setText as well, which is why SetNameBoxFor raises m_settingNameBox
    // around its own writes.
    connect(txtVideoTitle, &QLineEdit::textChanged, this, &TfrmMain::txtVideoTitleChange);
    btnStart = new QPushButton("Start to Convert", this);
    btnStart->setObjectName("btnStart");
    btnStart->setGeometry(612, 500, 220, 52);
    btnStart->setCursor(Qt::PointingHandCursor);
    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);

    suiImageButton5 = MakeToolButton(this, "suiImageButton5", IconKind::Help, "Help", "Help");
    suiImageButton3 = MakeToolButton(this, "suiImageButton3", IconKind::About, "About", "About");
    suiImageButton7 = MakeToolButton(this, "suiImageButton7", IconKind::Web, "Website", "Website");
    suiImageButton5->setGeometry(8, 570, 80, 26);
    suiImageButton3->setGeometry(92, 570, 80, 26);
    suiImageButton7->setGeometry(176, 570, 90, 26);
    connect(suiImageButton5, &QToolButton::clicked, this, &TfrmMain::suiImageButton5Click);
    connect(suiImageButton3, &QToolButton::clicked, this, &TfrmMain::suiImageButton3Click);
    connect(suiImageButton7, &QToolButton::clicked, this, &TfrmMain::suiImageButton7Click);

    // The window is centred on the primary screen's available area. Without a primary screen it
    // stays wherever Qt placed it.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Paints a gradient under the transparent TitleBar, divider lines at y 421 and y 566 between the
// bands of controls, and a one-pixel border just inside the window's edge.
void TfrmMain::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    QLinearGradient g(0, 0, 0, 30);
    g.setColorAt(0, QColor(40, 78, 128));
    g.setColorAt(1, QColor(24, 52, 92));
    p.fillRect(QRect(0, 0, width(), 30), g);
    p.setPen(QColor(190, 200, 214));
    p.drawLine(8, 421, 832, 421);
    p.drawLine(8, 566, 832, 566);
    p.setPen(QColor(24, 52, 92));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    // The title bar moves the frameless window.
    if (watched == TitleBar) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The pointer's offset from the window's top-left corner is stored at the press. Each move
        // then places the window so that the pointer stays on the same point of the title bar.
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            m_windowDrag = true;
            m_dragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_windowDrag) {
            move(mouse->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        // A release ends the drag but is not consumed; it still reaches the title bar.
        if (event->type() == QEvent::MouseButtonRelease) m_windowDrag = false;
        return false;
    }
    // Returns false, so the list handles the release itself and updates its selection. VTMouseUp
    // runs afterwards from the zero timer.
    if (watched == VT->viewport() && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            QTimer::singleShot(0, this, &TfrmMain::VTMouseUp);
        return false;
    }
    if (watched == txtVideoTitle && event->type() == QEvent::KeyPress) {
        // A true result swallows the key, so a refused character never reaches the box.
        return txtVideoTitleKeyPress(static_cast<QKeyEvent *>(event)->text());
    }
    if (watched == medtStart || watched == medtEnd) {
        const bool enter = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
        // Leaving a box the user did not edit keeps the job's exact range.
        const bool left = event->type() == QEvent::FocusOut && static_cast<QLineEdit *>(watched)->isModified();
        if (enter || left) {
            if (watched == medtStart)
                medtStartExit();
            else
                medtEndExit();
            // Enter is consumed once the box has been applied. Focus loss is passed on, so the box
            // still loses focus in the normal way.
            return enter;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- form events ------------------------------------------------------------------------
void TfrmMain::FormCreate() {
    StartUpOptions startUp;
    startUp.programFolder = m_options.programFolder;
    startUp.registerFilterModules = m_options.registerFilterModules;
    // Core start-up receives the test's folder and its module choice, when a test passes them,
    // before any settings are read.
    StartUp(startUp);
    SetApplicationTitle("Velorin");
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName("Velorin");
    setWindowTitle(QString::fromStdString(ApplicationTitle()));
    lblTitle->setText(windowTitle());

    // The built-in filter is replaced only when LoadOpenFileFilter returns non-empty text.
    m_openFilter = kDefaultOpenFilter;
    const std::string filter = LoadOpenFileFilter();
    if (!filter.empty()) m_openFilter = filter;

    // The splash runs modally here, still inside the constructor, before the window has ever been
    // shown.
    if (m_options.showSplash) {
        TfrmSplash splash;
        splash.exec();
    }
}

void TfrmMain::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // FormShow runs on the first show only. Later shows, such as restoring from minimised, do not
    // clear the list or reload the settings.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    // The list is refilled in this fixed order, so SysConfigure->VideoResolution is matched
    // against these indices; index 0 is the original size and index 1 the custom size.
    Settings->cbbResolution->clear();
    Settings->cbbResolution->addItems({"Original Size", "Costom Size", "320 X 240", "480 X 320", "640 X 480",
                                       "800 X 600", "1024 X 768", "1280 X 1024"});
    Settings->cbbResolution->setCurrentIndex(0);
    // The AVI category is set first, and the remembered settings below are then applied on top of
    // it.
    Settings->BtnAVIClick();
    if (VideoFileList) {
        // The list is bound to this window as its view and then emptied, so its rows come only
        // from this session's adds.
        VideoFileList->BindView(this);
        VideoFileList->ClearJobs();
    }
    // No job is current until one is added; CurrentJob returns null for -1.
    CurrentIndex = -1;
    if (SysConfigure) {
        QComboBox *profiles = Settings->cbProfiles;
        const int remembered = SysConfigure->iPSPConfigCount;
        // A remembered profile index beyond the end falls back to the last profile. For example, 7
        // with 5 profiles selects index 4.
        profiles->setCurrentIndex(remembered < profiles->count() ? remembered : profiles->count() - 1);
        Settings->cbProfilesSelect();

        // A remembered index outside the box's range leaves the box as it is rather than clearing
        // its selection.
        auto select = [](QComboBox *box, int index) {
            if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
        };
        select(Settings->cbbResolution, SysConfigure->VideoResolution);
        select(Settings->cbbFrameRate, SysConfigure->VideoFrameRate);
        Settings->edtVideoBit->setValue(SysConfigure->VideoQuality);
        Settings->edtAudioBit->setValue(SysConfigure->AudioQuality);
        Settings->trckbrVolume->setValue(SysConfigure->Volume);
        select(Settings->cbbChannels, SysConfigure->AudioChannels);
        select(Settings->cbbKeepAspect, SysConfigure->Addletterboxtokeepaspectratio ? 1 : 0);
        select(Settings->cbbVideoCode, SysConfigure->VideoCode);
        select(Settings->cbbOutoutType, SysConfigure->OutoutType);
        // "Costom Size" starts from the remembered size, not from 0 x 0.
        Settings->WidthBit->setValue(SysConfigure->VideoWidth);
        Settings->HeightBit->setValue(SysConfigure->VideoHeight);
    }
    Settings->trckbrVolumeChange();
    // The size boxes follow the remembered resolution from the start.
    Settings->cbbResolutionChange();

    if (!VTHeader) {
        VTHeader = new THackVirtualTreeview(VT);
        VT->setHeader(VTHeader);
        // The range column is as wide as its text in the list's font, so
        // both times show; the information column gives up the room.
        const int columns = 150 + 178 + 188;
        const int margin = VT->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, VT) + 1;
        const int range = std::clamp(VT->fontMetrics().horizontalAdvance(kWidestRange) + 2 * margin + 2, 188, 260);
        VTHeader->resizeSection(0, 150);
        VTHeader->resizeSection(1, columns - 150 - range);
        VTHeader->resizeSection(2, range);
        VTHeader->setStretchLastSection(false);
        // Made after the list was shown: a new child starts hidden.
        VTHeader->show();
    }
    // The cover shows when there is no job list or when it is empty.
    Panel2->setVisible(VideoFileList == nullptr || VideoFileList->Count() == 0);
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    // Ignoring the event keeps the window open; EndBusy posts a new close once the last busy scope
    // ends.
    if (m_busy > 0) {
        // A command is inside a nested loop (a dialog, the loading loop): let
        // it finish first, then close.
        m_closePending = true;
        event->ignore();
        return;
    }
    // Playback stops before teardown. FormClose stops it again for the path through the
    // destructor.
    timPlay->stop();
    FormClose();
    event->accept();
}

void TfrmMain::FormClose() {
    // The second and later calls return at once, so the graph is deleted and ShutDown runs only
    // once.
    if (m_formClosed) return;
    m_formClosed = true;
    timPlay->stop();
    // The graph is deleted before the settings are kept, and m_previewPath is cleared so no later
    // call takes the old file as still open.
    m_graph->DeleteFilterGraph();
    m_previewPath.clear();
    // Controls that were never loaded (closed before the first show, e.g. by a
    // signal during the splash) would overwrite the settings with blanks.
    // Only a plain category's own controls are its remembered settings: a
    // device or Music category shown at the close leaves them as they were.
    if (SysConfigure && ConfigSetting && m_shown) Settings->KeepPlainSettings();
    // The list is unbound only while this window is still its view, so any other view bound since
    // then is left in place.
    if (VideoFileList && VideoFileList->View() == this) VideoFileList->BindView(nullptr);
    ShutDown();
}

bool TfrmMain::event(QEvent *event) {
    // Native window messages arrive as this event type and are always consumed. Only the graph's
    // notify message reaches the graph, and only until FormClose.
    if (event->type() == qtwin::WindowMessageEvent::EventType()) {
        auto *message = static_cast<qtwin::WindowMessageEvent *>(event);
        if (message->message == kGraphNotifyMessage && !m_formClosed) m_graph->HandleEvent(message->wparam, message->lparam);
        return true;
    }
    return QWidget::event(event);
}

void TfrmMain::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // WMMove: the video window follows its owner.
    if (m_formClosed) return;
    const QPoint at = pos();
    // Packs the position like a native move message, with x in the low 16 bits and y in the high
    // 16. For example, (100, 50) gives 0x00320064, and a negative coordinate keeps only its low 16
    // bits.
    const LPARAM lparam = static_cast<LPARAM>((static_cast<std::uint32_t>(at.y() & 0xFFFF) << 16) |
                                              static_cast<std::uint32_t>(at.x() & 0xFFFF));
    m_graph->NotifyOwnerMessage(qtwin::HandleOf(this), kMoveMessage, 0, lparam);
}

// ---- the list view seam ---------------------------------------------------------------
QString ElideFolder(const QFontMetrics &metrics, const QString &path, int width) {
    // A path that already fits is returned unchanged.
    if (metrics.horizontalAdvance(path) <= width) return path;
    // cut is one past the last slash or backslash, or 0 when there is neither. For example,
    // "/v/a.mp4" gives cut 3 and the name "a.mp4".
    const int cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
    const QString name = path.mid(cut);
    if (cut > 0) {
        // The folder gives way in its middle (keeping its start and the
        // nearest folder's end); the separator before the name stays.
        const QString separator = path.mid(cut - 1, 1);
        const int room = width - metrics.horizontalAdvance(separator + name);
        const QString folder = metrics.elidedText(path.left(cut - 1), Qt::ElideMiddle, room);
        // A negative room means the separator and name alone are too wide. An empty elided folder
        // is accepted only when cut is 1, as in "/a.mp4", where the folder part is empty anyway.
        if (room >= 0 && (!folder.isEmpty() || cut == 1)) return folder + separator + name;
    }
    // Not even the name fits: it keeps both of its ends.
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

QString FitRangeText(const QFontMetrics &metrics, const QString &text, int width) {
    // For example, "Begin: 00:00:10 End: 00:01:00" becomes "00:00:10 – 00:01:00" when too wide. A
    // text that does not match the pattern is returned as it is, and the style elides it.
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The labels go before either time does: "Begin: a End: b" reads "a – b".
    static const QRegularExpression range(QStringLiteral("^Begin: (\\S+) End: (\\S+)$"));
    const QRegularExpressionMatch match = range.match(text);
    if (!match.hasMatch()) return text;
    return match.captured(1) + QStringLiteral(" ") + QChar(0x2013) + QStringLiteral(" ") + match.captured(2);
}

void TfrmMain::ClearRows() { VT->clear(); }

// Builds the style option the view would give that cell, using its current visual rectangle, so
// the result changes as columns are resized. A row or column that does not exist gives an empty
// string.
QString TfrmMain::ShownCellText(int row, int column) const {
    const QModelIndex index = VT->model()->index(row, column);
    if (!index.isValid()) return {};
    QStyleOptionViewItem cell;
    cell.initFrom(VT->viewport());
    cell.widget = VT;
    cell.textElideMode = VT->textElideMode();
    cell.rect = VT->visualRect(index);
    return static_cast<const RowDelegate *>(VT->itemDelegate())->ShownText(cell, index);
}

void TfrmMain::AppendRow(const std::string &sourceFile, const std::string &infoText, const std::string &rangeText) {
    auto *item = new QTreeWidgetItem(VT);
    item->setText(0, QString::fromStdString(sourceFile));
    item->setText(1, QString::fromStdString(infoText));
    item->setText(2, QString::fromStdString(rangeText));
    // The columns are narrower than their texts: each shows its whole text
    // on hover.
    // A chosen sound track and subtitles show under the file name and the
    // information.
    const int row = VT->topLevelItemCount() - 1;
    std::string track;
    if (VideoFileList && row <= VideoFileList->LastIndex) track = ChoiceLines(VideoFileList->Jobs[row]);
    item->setToolTip(0, QString::fromStdString(sourceFile + track));
    item->setToolTip(1, QString::fromStdString(infoText + track));
    // The range tooltip never carries the choice lines.
    item->setToolTip(2, QString::fromStdString(rangeText));
}

void TfrmMain::FillSoundTrackMenu() {
    mnuSoundTrack->clear();
    const int row = SelectedRow();
    const FileInfo *job = SelectedJob();
    // The tracks are read from the graph for the selected job's trimmed path. With no selected job
    // the menu stays empty and is disabled below.
    const std::vector<std::string> tracks = job ? m_graph->AudioTracks(Trimmed(job->SourceFile)) : std::vector<std::string>{};
    // The track that plays now: the chosen one, else the default rule's.
    int current = job && job->AudioTrack >= 1 && job->AudioTrack <= int(tracks.size()) ? job->AudioTrack : 0;
    for (std::size_t i = 0; current == 0 && i < tracks.size(); ++i) {
        const std::string flag = " (default)";
        const std::string &t = tracks[i];
        // The first entry ending in " (default)" is checked. For example, "1: eng" and "2: deu
        // (default)" check track 2; with no flag at all, track 1 is checked.
        if (t.size() >= flag.size() && t.compare(t.size() - flag.size(), flag.size(), flag) == 0) current = int(i) + 1;
    }
    if (current == 0 && !tracks.empty()) current = 1;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const int track = int(i) + 1;
        QAction *action = mnuSoundTrack->addAction(QString::fromStdString(tracks[i]));
        action->setCheckable(true);
        action->setChecked(track == current);
        const std::string text = tracks[i];
        // The row is captured when the menu is filled, so the choice goes to the job that was
        // selected when the menu opened.
        connect(action, &QAction::triggered, this, [this, row, track, text] { ChooseSoundTrack(row, track, text); });
    }
    // Nothing to choose with one track or none.
    mnuSoundTrack->setEnabled(tracks.size() > 1);
}

void TfrmMain::ChooseSoundTrack(int row, int track, const std::string &text) {
    // A row outside the list or a track below 1 is ignored; nothing is stored.
    if (!VideoFileList || row < 0 || row > VideoFileList->LastIndex || track < 1) return;
    FileInfo &job = VideoFileList->Jobs[row];
    job.AudioTrack = track;
    job.AudioTrackText = text;
    if (QTreeWidgetItem *item = VT->topLevelItem(row)) {
        const std::string lines = ChoiceLines(job);
        // The tooltips are rebuilt from the source path and the item's own text, so old choice
        // lines are replaced rather than stacked.
        item->setToolTip(0, QString::fromStdString(job.SourceFile + lines));
        item->setToolTip(1, item->text(1) + QString::fromStdString(lines));
    }
    // The preview of this job plays the new track from where it was.
    const std::string path = Trimmed(job.SourceFile);
    // The preview is reopened only for the current job, only when the graph holds its file, and
    // only when the track actually differs. Otherwise the new track is just stored on the job.
    if (row != CurrentIndex || m_previewPath != path || m_previewTrack == track) return;
    double at = 0;
    // A failed read, a negative position or NaN all restart the preview from 0.
    if (!m_graph->GetCurrentPosition(&at) || !(at >= 0)) at = 0;
    // Whether the timer runs stands for whether the preview is playing. If the reopen fails,
    // playback is not resumed and the timer stays stopped.
    const bool playing = timPlay->isActive();
    timPlay->stop();
    if (OpenPreviewSource(path, track)) {
        ShowPreviewAt(path, at);
        if (playing) {
            m_graph->Run();
            timPlay->start();
        }
    }
}

const FileInfo *TfrmMain::PreviewJobOf(const std::string &path) {
    // Paths are compared after trimming, as m_previewPath holds them. The selected job wins over
    // the current one, and the first job in the list with that file comes last.
    auto of = [&](const FileInfo *job) { return job && Trimmed(job->SourceFile) == path ? job : nullptr; };
    if (const FileInfo *job = of(SelectedJob())) return job;
    if (const FileInfo *job = of(CurrentJob())) return job;
    for (int i = 0; VideoFileList && i <= VideoFileList->LastIndex; ++i)
        if (const FileInfo *job = of(&VideoFileList->Jobs[i])) return job;
    return nullptr;
}

void TfrmMain::FillSubtitleMenu() {
    mnuSubtitles->clear();
    const int row = SelectedRow();
    const FileInfo *job = SelectedJob();
    using Choice = PreviewGraph::SubtitleChoice;
    const std::vector<Choice> choices = job ? m_graph->Subtitles(Trimmed(job->SourceFile)) : std::vector<Choice>{};
    auto add = [&](const Choice &c) {
        QAction *action = mnuSubtitles->addAction(QString::fromStdString(c.text));
        action->setCheckable(true);
        // A track entry is checked when the job has that track and no file. A file entry is
        // checked when the job's file matches. "Off" is checked when the job has neither.
        const bool chosen = job && (c.track > 0 ? job->SubtitleTrack == c.track && job->SubtitleFile.empty()
                                                : !c.file.empty() ? job->SubtitleFile == c.file
                                                                  : job->SubtitleTrack == 0 && job->SubtitleFile.empty());
        action->setChecked(chosen);
        // Picture subtitles and files that are not subtitles are shown but
        // cannot be taken.
        action->setEnabled(c.drawable);
        // "Off" passes an empty text, so the job's subtitle text is cleared by ChooseSubtitles.
        const std::string text = c.track > 0 || !c.file.empty() ? c.text : std::string();
        connect(action, &QAction::triggered, this, [this, row, c, text] { ChooseSubtitles(row, c.track, c.file, text); });
    };
    // "Off" always comes first. The separator and the file's entries follow only when there are
    // any; with none, the whole submenu is disabled.
    add(Choice{"Off", 0, {}, true});
    if (!choices.empty()) mnuSubtitles->addSeparator();
    for (const Choice &c : choices) add(c);
    mnuSubtitles->setEnabled(!choices.empty());
}

void TfrmMain::ChooseSubtitles(int row, int track, const std::string &file, const std::string &text) {
    if (!VideoFileList || row < 0 || row > VideoFileList->LastIndex) return;
    FileInfo &job = VideoFileList->Jobs[row];
    // A file beats a track: whenever a file is given, the track is stored as 0.
    job.SubtitleTrack = file.empty() && track > 0 ? track : 0;
    job.SubtitleFile = file;
    job.SubtitleText = job.SubtitleTrack > 0 || !file.empty() ? text : std::string();
    if (QTreeWidgetItem *item = VT->topLevelItem(row)) {
        const std::string lines = ChoiceLines(job);
        item->setToolTip(0, QString::fromStdString(job.SourceFile + lines));
        item->setToolTip(1, item->text(1) + QString::fromStdString(lines));
    }
    // The preview of this job shows them from where it was.
    const std::string path = Trimmed(job.SourceFile);
    // The preview is reopened only for the current job whose file the graph holds, and only when
    // the track or file differs from what the graph draws now.
    if (row != CurrentIndex || m_previewPath != path ||
        (m_previewSubtitleTrack == job.SubtitleTrack && m_previewSubtitleFile == job.SubtitleFile))
        return;
    double at = 0;
    if (!m_graph->GetCurrentPosition(&at) || !(at >= 0)) at = 0;
    const bool playing = timPlay->isActive();
    timPlay->stop();
    // Reopened with the job's own sound track, so a subtitle change does not reset the chosen
    // track.
    if (OpenPreviewSource(path, job.AudioTrack)) {
        ShowPreviewAt(path, at);
        if (playing) {
            m_graph->Run();
            timPlay->start();
        }
    }
}

void TfrmMain::SelectRow(int row) { SelectRowAt(row); }

// With single selection, the first selected item is the only one there is.
int TfrmMain::SelectedRow() const {
    const QList<QTreeWidgetItem *> items = VT->selectedItems();
    if (items.isEmpty()) return -1;
    return VT->indexOfTopLevelItem(items.first());
}

// A row out of range clears the selection. Otherwise the row becomes the current item, is selected
// and is scrolled into view.
void TfrmMain::SelectRowAt(int row) {
    QTreeWidgetItem *item = VT->topLevelItem(row);
    if (!item) {
        VT->clearSelection();
        return;
    }
    VT->setCurrentItem(item);
    item->setSelected(true);
    VT->scrollToItem(item);
}

// Returns null when CurrentIndex is -1 or beyond LastIndex, as after ResetPreviewArea.
FileInfo *TfrmMain::CurrentJob() {
    if (!VideoFileList || CurrentIndex < 0 || CurrentIndex > VideoFileList->LastIndex) return nullptr;
    return &VideoFileList->Jobs[CurrentIndex];
}

FileInfo *TfrmMain::SelectedJob() {
    const int row = SelectedRow();
    if (!VideoFileList || row < 0 || row > VideoFileList->LastIndex) return nullptr;
    return &VideoFileList->Jobs[row];
}

bool TfrmMain::IsPSPSelected() const { return Settings->SelectedCategory() == OutputCategory::PSP; }

// ---- name box -------------------------------------------------------------------------------
void TfrmMain::SetNameBoxFor(const FileInfo *job) {
    const bool psp = IsPSPSelected();
    Label10->setText(psp ? "Video Title:" : "Output File Name:");
    // Filling the box is not an edit: nothing is stored back.
    m_settingNameBox = true;
    // A PSP category shows and edits the job's Title; any other category shows and edits its
    // OutputName. With no job the box is emptied.
    txtVideoTitle->setText(job ? QString::fromStdString(psp ? job->Title : job->OutputName) : QString());
    m_settingNameBox = false;
}

void TfrmMain::txtVideoTitleChange() {
    if (m_settingNameBox) return;
    // The write goes to the selected row's job, not necessarily the current one. Adds, clicks and
    // moves keep the two the same.
    FileInfo *job = SelectedJob();
    if (!job) return;
    const bool psp = IsPSPSelected();
    Label10->setText(psp ? "Video Title:" : "Output File Name:");
    (psp ? job->Title : job->OutputName) = txtVideoTitle->text().toStdString();
}

bool TfrmMain::txtVideoTitleKeyPress(const QString &typed) {
    // Only single-character key texts are checked, so arrows, Backspace and shortcuts, whose text
    // is empty or longer, pass through.
    if (typed.size() != 1 || !QString(kRefusedNameChars).contains(typed[0])) return false;
    QApplication::beep();
    Dialogs().MessageBox(RefusedNameMessage(), "Information", MsgButtons::Ok, MsgIcon::Information);
    return true;
}

// ---- list commands ------------------------------------------------------------------------------
void TfrmMain::RefuseFile(const std::string &path, int errorNumber) {
    const std::string text = "Can't add the file " + path +
                             " at this time.\nyou need to install corresponding codec.\r\n"
                             "You can download codec from our homepage.\r\n"
                             "Do you want to download codec now?\r\nError number: " +
                             std::to_string(errorNumber);
    // Only a "Yes" answer goes on to open a help page; any other answer simply ends the refusal.
    if (Dialogs().MessageBox(text, "Confirm", MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes) return;
    // Our own pages say which distribution packages bring the decoders.
    const std::string ext = QString::fromStdString(path).section('.', -1).toLower().toStdString();
    // Only paths containing a dot whose last extension is rm or rmvb, in any case, get the
    // RealMedia page.
    const bool real = path.find('.') != std::string::npos && (ext == "rm" || ext == "rmvb");
    const std::string page = platform::ExecutableFolder() + (real ? "help/codecs-realmedia.html" : "help/codecs.html");
    if (!OpenBundledDocument(page)) ShowAppMessage("The help document " + page + " could not be opened.", true);
}

namespace {
// Marks an add (its dialog included) as running for its lifetime.
struct AddingFlag {
    // The constructor sets the flag and the destructor clears it on every exit, including
    // exceptions.
    explicit AddingFlag(bool &flag) : flag_(flag) { flag_ = true; }
    ~AddingFlag() { flag_ = false; }
    AddingFlag(const AddingFlag &) = delete;
    AddingFlag &operator=(const AddingFlag &) = delete;
private:
    bool &flag_;
};
}  // namespace

void TfrmMain::btnAddClick() {
    // The loading loop lets the window work meanwhile; a second add started
    // from there would interleave its files with the first one's.
    if (m_adding) return;
    std::vector<std::string> files;
    {
        // The flag and busy scope cover only the dialog. AddFiles sets both again for the probing,
        // after this block has cleared them.
        AddingFlag adding(m_adding);
        BusyScope busy(this);
        FileDialogRequest request;
        request.title = "Open";
        request.filter = m_openFilter;
        // The first filter entry is preselected, the same entry FilesFrom takes its patterns from.
        request.filterIndex = 1;
        request.multiSelect = true;
        files = Dialogs().OpenFiles(request);
    }
    AddFiles(files);
}

std::vector<std::string> TfrmMain::FilesFrom(const QStringList &pathsOrUrls) const {
    // The patterns of the filter's first entry ("All Supported Files").
    const QStringList fields = QString::fromStdString(m_openFilter).split('|');
    QStringList patterns;
    if (fields.size() >= 2)
        for (const QString &p : fields[1].split(';', Qt::SkipEmptyParts)) patterns << p.trimmed();
    std::vector<std::string> files;
    for (const QString &item : pathsOrUrls) {
        // Paths stay bytes from here on: a name that is not UTF-8 has no
        // QString that names it, but its URL keeps the bytes.
        const QUrl url(item);
        const std::string path = url.isLocalFile() ? qtwin::LocalFileBytes(url) : QFile::encodeName(item).toStdString();
        if (path.empty()) continue;
        std::error_code ec;
        // Relative paths are resolved against the working folder and then normalised.
        const std::filesystem::path where = std::filesystem::absolute(path, ec).lexically_normal();
        if (std::filesystem::is_directory(where, ec)) {
            std::vector<std::pair<QString, std::string>> inside;
            for (const auto &entry : std::filesystem::directory_iterator(where, ec)) {
                std::error_code fileEc;
                // Only regular files that this process can read are kept, and subfolders are not
                // entered.
                if (!entry.is_regular_file(fileEc) || ::access(entry.path().c_str(), R_OK) != 0) continue;
                const QString name = QString::fromUtf8(entry.path().filename().native());
                if (QDir::match(patterns, name)) inside.emplace_back(name, entry.path().native());
            }
            // Sorts by name ignoring case, with the raw path bytes breaking ties, so the order is
            // the same on every run.
            std::sort(inside.begin(), inside.end(), [](const auto &a, const auto &b) {
                const int order = a.first.compare(b.first, Qt::CaseInsensitive);
                return order != 0 ? order < 0 : a.second < b.second;
            });
            for (auto &file : inside) files.push_back(std::move(file.second));
        } else {
            // Anything that is not a folder is passed on, including paths that do not exist;
            // AddFiles' probe refuses those. If either filesystem call reported an error, the path
            // is used as given.
            files.push_back(ec ? path : where.native());
        }
    }
    return files;
}

void TfrmMain::dragEnterEvent(QDragEnterEvent *event) {
    // Drops are refused while an add is running or after the close. Only drags that carry URLs are
    // offered.
    if (!m_adding && !m_formClosed && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent *event) {
    QStringList urls;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) urls << url.toString();
    event->acceptProposedAction();
    // Added once the drop is over: the source of the drag is not kept
    // waiting while the files are probed.
    const std::vector<std::string> files = FilesFrom(urls);
    // The file list is copied into the lambda. If another add is already running when it fires,
    // AddFiles returns without adding anything.
    QTimer::singleShot(0, this, [this, files] { AddFiles(files); });
}

void TfrmMain::AddFiles(const std::vector<std::string> &files) {
    if (m_adding) return;
    AddingFlag adding(m_adding);
    BusyScope busy(this);
    // With no files, no list or a closed window, only the resolution refresh at the end runs.
    if (!files.empty() && VideoFileList && !m_formClosed) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        auto loading = std::make_unique<TfrmLoadingMedia>(this);
        loading->show();
        emit loadingWindowShown(loading.get());
        // Lets the loading window paint before the first probe blocks the event loop.
        QCoreApplication::processEvents();
        // Restores the wait cursor on every exit from this block, the early breaks included.
        struct Restore {
            ~Restore() { QApplication::restoreOverrideCursor(); }
        } restore;
        const int n = static_cast<int>(files.size());
        for (int k = 1; k <= n; ++k) {
            const std::string &path = files[k - 1];
            // A close request (window button, signal) ends the add early.
            if (m_formClosed || m_closePending) break;
            // The full-list check comes before probing. The bar jumps to its end, the message
            // names the first file left out, and the remaining files are skipped.
            if (VideoFileList->Count() >= kJobLimit) {
                loading->LoadBar->setValue(1000);
                Dialogs().MessageBox("The job list is full: it holds at most " + std::to_string(kJobLimit) +
                                         " files. " + path + " and the files after it were not added.",
                                     "Information", MsgButtons::Ok, MsgIcon::Information);
                break;
            }
            int refused = 0;
            bool damaged = false;
            bool hasVideo = true, hasAudio = true;
            // As used here, rewiring with 0 succeeding marks a file with pictures, and with 1 a
            // file with sound. Refusal 1 is a failed open; refusal 2 is a file that opened but
            // neither rewiring accepted.
            try {
                // A picture converts in the video categories; sound alone
                // (a song) in Music. Each probe rewires a graph of its own.
                if (!OpenPreviewSource(path)) {
                    refused = 1;
                } else if (m_graph->ReplaceRenderWithMpeg2Enc(0)) {
                    if (!OpenPreviewSource(path)) refused = 1;
                    else hasAudio = m_graph->ReplaceRenderWithMpeg2Enc(1);
                } else if (!OpenPreviewSource(path)) {
                    refused = 1;
                } else if (m_graph->ReplaceRenderWithMpeg2Enc(1)) {
                    hasVideo = false;
                } else {
                    refused = 2;
                }
                // A last open leaves the graph on the plain file after the rewiring probes, ready
                // for the preview.
                if (refused == 0 && !OpenPreviewSource(path)) refused = 1;
                // Every refusal of number 1 is a failed open: the graph
                // still tells whether the file itself could not be read.
                damaged = refused == 1 && m_graph->SourceUnreadable();
            } catch (...) {
                // An exception keeps any number already set; otherwise it counts as a failed open,
                // number 1.
                refused = refused ? refused : 1;
            }
            if (refused == 0) {
                try {
                    // The stream flags are stored on the new job before RefreshJobInfo and
                    // RefreshView, so the row drawn next reflects them.
                    const int index = VideoFileList->AddJob(path);
                    VideoFileList->Jobs[index].HasVideo = hasVideo;
                    VideoFileList->Jobs[index].HasAudio = hasAudio;
                    RefreshJobInfo(VideoFileList->Jobs[index], true, true);
                    VideoFileList->RefreshView();
                    // The new last row becomes both selected and current, and its file goes into
                    // the preview, in keeping with the current-job rule.
                    SelectRowAt(VT->topLevelItemCount() - 1);
                    VT->setFocus();
                    CurrentIndex = VT->topLevelItemCount() - 1;
                    SetNameBoxFor(CurrentJob());
                    lblCurrent->setText("00:00:00");
                    Panel1->setVisible(true);
                    ShowPreviewAt(path, 0);
                    GrabThumbnail(path);
                    QCoreApplication::processEvents();
                } catch (const std::exception &error) {
                    // A failure after acceptance ends the command; the loading
                    // window and the cursor are restored on the way out.
                    ShowAppMessage(std::string("Adding ") + path + " failed: " + error.what(), true);
                    break;
                }
            } else {
                // The failed probe may have left a half-built graph behind.
                ClosePreviewGraph();
                // No codec helps a damaged file: it is named as such.
                if (damaged)
                    Dialogs().MessageBox(path + " is damaged or incomplete.", "Information", MsgButtons::Ok,
                                         MsgIcon::Warning);
                else
                    RefuseFile(path, refused);
                // The preview goes back to the current job's file.
                if (FileInfo *job = CurrentJob()) {
                    // The refused file replaced the current job's file in the graph, so that file
                    // is reopened with its sound track and shown at 0.
                    if (OpenPreviewSource(job->SourceFile, job->AudioTrack)) ShowPreviewAt(job->SourceFile, 0);
                }
            }
            // The bar runs to 1000. For example, with 3 files it reads 333 and 667, then 1000,
            // which is held for 100 ms.
            if (k == n) {
                loading->LoadBar->setValue(1000);
                QThread::msleep(100);
            } else {
                loading->LoadBar->setValue(static_cast<int>(std::nearbyint(k * 1000.0 / n)));
            }
            // The cover goes once the list holds at least one job, and stays hidden for the rest
            // of the add.
            if (VideoFileList->Count() >= 1) {
                Panel2->hide();
                QCoreApplication::processEvents();
            }
        }
        if (!m_formClosed) ShowJobRange();
        loading->close();
    }
    // Runs even when nothing was added or the command ended early, provided the window is still
    // open.
    if (!m_formClosed) Settings->cbbResolutionChange();
}

void TfrmMain::btnDelClick() {
    const int row = SelectedRow();
    if (row < 0 || !VideoFileList) return;
    BusyScope busy(this);
    if (Dialogs().MessageBox("Are you sure to remove selected file from the list?", "Confirm", MsgButtons::YesNo,
                             MsgIcon::Question) != MsgResult::Yes)
        return;
    // The confirmation runs a nested loop. If a close arrived during it, the list is left
    // untouched.
    if (m_formClosed) return;
    const int removed = row;
    VideoFileList->DeleteJob(removed);
    txtVideoTitle->clear();
    if (VideoFileList->Count() == 0) {
        AfterListShrank();
        return;
    }
    // The row now at the removed place (or the new last row) is selected and
    // becomes the current job, with its file in the preview.
    SelectRowAt(std::min(removed, VideoFileList->LastIndex));
    AfterListShrank();
}

void TfrmMain::btnClearClick() {
    if (!VideoFileList || VideoFileList->Count() == 0) return;
    BusyScope busy(this);
    if (Dialogs().MessageBox("Are you sure to remove all files from the list?", "Confirm", MsgButtons::YesNo,
                             MsgIcon::Question) != MsgResult::Yes)
        return;
    if (m_formClosed) return;
    // Every job goes, and the selection with it, so AfterListShrank resets the preview and shows
    // the cover.
    VideoFileList->ClearJobs();
    txtVideoTitle->clear();
    AfterListShrank();
}

void TfrmMain::AfterListShrank() {
    // With no selected row, the preview area resets. Otherwise the selected row is adopted, even
    // when it was already current.
    const int row = SelectedRow();
    if (row < 0) {
        ResetPreviewArea();
        if (VideoFileList->Count() == 0) Panel2->show();
        return;
    }
    AdoptJob(row);
}

// Playback stops and the graph closes before CurrentIndex becomes -1, so ShowJobRange then sees no
// current job.
void TfrmMain::ResetPreviewArea() {
    timPlay->stop();
    ClosePreviewGraph();
    CurrentIndex = -1;
    Panel1->hide();
    SetNameBoxFor(nullptr);
    lblCurrent->setText("00:00:00");
    ShowJobRange();
}

void TfrmMain::AdoptJob(int index) {
    if (!VideoFileList || index < 0 || index > VideoFileList->LastIndex) return;
    FileInfo &job = VideoFileList->Jobs[index];
    CurrentIndex = index;
    SetNameBoxFor(&job);
    const std::string path = Trimmed(job.SourceFile);
    bool opened = true;
    // The file is reopened only when its path, sound track, subtitle track or subtitle file
    // differs from what the graph holds, or when no graph exists. Otherwise the preview keeps its
    // position.
    if (m_previewPath != path || m_previewTrack != job.AudioTrack || m_previewSubtitleTrack != job.SubtitleTrack ||
        m_previewSubtitleFile != job.SubtitleFile || !m_graph->IsGraphCreated()) {
        timPlay->stop();
        lblCurrent->setText("00:00:00");
        opened = OpenPreviewSource(path, job.AudioTrack);
        if (opened) ShowPreviewAt(path, 0);
    }
    // The preview panel is shown even when the file failed to open; the warning follows after the
    // trim controls are updated.
    Panel1->setVisible(true);
    ShowJobRange();
    if (!opened) SayCannotOpen(path);
}

void TfrmMain::btnUpClick() {
    const int row = SelectedRow();
    if (row < 0 || !VideoFileList) return;
    VideoFileList->MoveJobUp(row);
    const int selected = SelectedRow();
    // The list moves the selection along with the job, so the current job follows the selected
    // row, falling back to 0 when none is selected.
    CurrentIndex = selected >= 0 ? selected : 0;
    // The preview keeps up with the job that became current.
    AdoptJob(CurrentIndex);
}

void TfrmMain::btnDownClick() {
    const int row = SelectedRow();
    if (row < 0 || !VideoFileList) return;
    VideoFileList->MoveJobDown(row);
    const int selected = SelectedRow();
    CurrentIndex = selected >= 0 ? selected : 0;
    AdoptJob(CurrentIndex);
}

void TfrmMain::VTMouseUp() {
    const int row = SelectedRow();
    if (row < 0 || m_formClosed) return;
    // Clicking the current row again does nothing, so playback and position are kept.
    if (CurrentIndex >= 0 && CurrentIndex == row) return;
    FileInfo *job = SelectedJob();
    if (!job) return;
    SetNameBoxFor(job);
    CurrentIndex = row;
    // The path comes from the row's text, which AppendRow set from the job's SourceFile.
    const std::string path = Trimmed(VT->topLevelItem(row)->text(0).toStdString());
    // The trim controls show this job's own range whether or not its file
    // opens: left on the previous job's length, a typed time would be
    // measured against the wrong file.
    const bool opened = OpenPreviewSource(path, job->AudioTrack);
    if (opened)
        ShowPreviewAt(path, 0);
    else
        lblCurrent->setText("00:00:00");
    ShowJobRange();
    // The warning comes last, after the trim controls already show this job's range.
    if (!opened) SayCannotOpen(path);
}

void TfrmMain::SayCannotOpen(const std::string &path) {
    // The file was readable when it was added: most likely it was moved,
    // renamed or deleted since.
    Dialogs().MessageBox("The file " + path +
                             " cannot be opened.\nIt may have been moved, renamed or deleted since it was added.",
                         "Information", MsgButtons::Ok, MsgIcon::Warning);
}

void TfrmMain::btnStartClick() {
    // Starting with an empty list or no list only shows the hint; no busy scope is taken.
    if (!VideoFileList || VideoFileList->Count() == 0) {
        Dialogs().MessageBox("Please click [Add] button to add a file before this operation.", "Information",
                             MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    BusyScope busy(this);
    // Playback stops before the conversion run takes over the graph.
    btnStopPlayClick();
#ifdef VELORIN_HAVE_CONVERSION
    ShowConversionWindow(this);
#endif
    // A close that arrived during the run ends the command here; the deferred close follows when
    // the busy scope ends.
    if (m_formClosed) return;
    update();
    QCoreApplication::processEvents();
    const int row = SelectedRow();
    if (row >= 0) {
        // The run used the graph; the selected job becomes the preview again.
        lblCurrent->setText("00:00:00");
        const std::string path = Trimmed(VT->topLevelItem(row)->text(0).toStdString());
        // Cleared because the run used the graph, so the job's file is not taken as still open.
        m_previewPath.clear();
        // A row beyond LastIndex falls back to the file's default sound track.
        const int track = row <= VideoFileList->LastIndex ? VideoFileList->Jobs[row].AudioTrack : 0;
        if (OpenPreviewSource(path, track)) ShowPreviewAt(path, 0);
        CurrentIndex = row;
        SetNameBoxFor(CurrentJob());
        ShowJobRange();
        QCoreApplication::processEvents();
    }
}

void TfrmMain::suiImageButton1Click() { showMinimized(); }
// This goes through closeEvent, which defers the close while a busy command is running.
void TfrmMain::suiImageButton2Click() { close(); }

void TfrmMain::suiImageButton3Click() {
    // The about box may run a nested loop, so a close that arrives meanwhile waits until it ends.
    BusyScope busy(this);
#ifdef VELORIN_HAVE_ABOUT
    ShowAboutBox(this);
#endif
}

void TfrmMain::suiImageButton5Click() {
    const std::string help = platform::ExecutableFolder() + "help/index.html";
    // A missing help file gets the message at once, without an attempt to open it.
    if (!platform::FileExists(help) || !OpenBundledDocument(help))
        ShowAppMessage("The help document " + help + " could not be opened.", true);
}

void TfrmMain::suiImageButton7Click() {
#ifdef VELORIN_HAVE_ABOUT
    // The homepage is opened without checking the result, and no message is shown if it fails.
    Dialogs().ShellOpen(kProjectHomepage);
#else
    Dialogs().ShellOpen("https://velorin.example.org");
#endif
}

}  // namespace velorin
