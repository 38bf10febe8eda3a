/*
 * Draws the pictures of the category buttons. CategoryPixmap renders H264, HEVC, AV1, WebM and
 * Share from SVG resources, registering them on first use; every other category is painted in code
 * as a coloured rounded tile with a glyph on top, all in 64-unit grid coordinates scaled to the
 * requested size. CategoryIcon bundles such pixmaps at 32, 48 and 64 pixels into one icon. The
 * drawing helpers share nothing but the QPainter they are handed, and each sets the pen and brush
 * it needs before drawing.
 */
#include "settings/CategoryIcons.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

// Outside any namespace, as the resource macro requires.
static void InitCategoryResources() { Q_INIT_RESOURCE(categories); }

namespace velorin {

namespace {

// Everything is drawn on a 64-unit grid and scaled.
constexpr qreal kGrid = 64.0;

// Tile base colour, grouped by kind: devices share blue, Music and VOB have their own, and every
// other category falls to the green of the plain formats; VOB and WMV glyphs reuse it for their
// cut-outs.
QColor TileColour(OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP:
    case OutputCategory::iPod:
    case OutputCategory::iPhone:
    case OutputCategory::ThreeGP:
    case OutputCategory::Zune:
    case OutputCategory::PDA:
        return QColor(0x2f, 0x7d, 0xc0);  // devices
    case OutputCategory::Music:
        return QColor(0xe0, 0x7b, 0x22);
    case OutputCategory::VOB:
        return QColor(0x7a, 0x4f, 0xb5);
    default:
        return QColor(0x2a, 0x9d, 0x78);  // plain formats
    }
}

// Light device outline with a dark edge; the radius is in grid units, so 11 on the PSP body gives
// the fully rounded ends of its 24-unit height.
void DrawDeviceBody(QPainter &p, const QRectF &body, qreal radius) {
    p.setPen(QPen(QColor(20, 28, 36), 1.5));
    p.setBrush(QColor(245, 247, 250));
    p.drawRoundedRect(body, radius, radius);
}

// Diagonal light-to-dark blue fill standing for a lit display, drawn without an outline over the
// device body.
void DrawScreen(QPainter &p, const QRectF &screen) {
    QLinearGradient g(screen.topLeft(), screen.bottomRight());
    g.setColorAt(0, QColor(120, 190, 240));
    g.setColorAt(1, QColor(30, 80, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(screen);
}

// Film strip for AVI, MPEG4 and MPEG2: five sprocket holes on top and bottom at x = 15 + 7.6·i (15
// up to 45.4, the last ending at 49.4 inside the strip's 52), with a light frame carrying the
// label.
void DrawFilmStrip(QPainter &p, const QString &label) {
    const QRectF strip(12, 14, 40, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 32, 38));
    p.drawRoundedRect(strip, 3, 3);
    p.setBrush(QColor(245, 247, 250));
    for (int i = 0; i < 5; ++i) {
        p.drawRect(QRectF(15 + i * 7.6, 16.5, 4, 3.5));
        p.drawRect(QRectF(15 + i * 7.6, 44, 4, 3.5));
    }
    p.setBrush(QColor(235, 240, 245));
    p.drawRect(QRectF(14, 22, 36, 20));
    QFont font(QStringLiteral("Sans"));
    // Labels longer than three letters get the smaller 9-pixel font so they fit the 36-unit frame;
    // the shown callers pass three-letter labels and get 11.
    font.setPixelSize(label.size() > 3 ? 9 : 11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(20, 60, 50));
    p.drawText(QRectF(14, 22, 36, 20), Qt::AlignCenter, label);
}

// Glyph for one category, drawn over the tile in grid units; the categories of SvgOf reach the
// default branch and draw nothing.
void DrawGlyph(QPainter &p, OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP: {
        DrawDeviceBody(p, QRectF(8, 20, 48, 24), 11);
        DrawScreen(p, QRectF(20, 24, 24, 16));
        p.setBrush(QColor(60, 70, 80));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(14, 32), 2.6, 2.6);
        // Four small discs in a cross around (50, 32), 3.5 units from its centre, standing for the
        // face buttons.
        for (QPointF d : {QPointF(50, 28.5), QPointF(50, 35.5), QPointF(46.5, 32), QPointF(53.5, 32)})
            p.drawEllipse(d, 1.6, 1.6);
        break;
    }
    case OutputCategory::iPod: {
        DrawDeviceBody(p, QRectF(20, 8, 24, 48), 5);
        DrawScreen(p, QRectF(24, 12, 16, 14));
        p.setPen(QPen(QColor(90, 100, 110), 1.2));
        p.setBrush(QColor(225, 229, 234));
        p.drawEllipse(QPointF(32, 42), 8.5, 8.5);
        p.setBrush(QColor(245, 247, 250));
        p.drawEllipse(QPointF(32, 42), 3, 3);
        break;
    }
    case OutputCategory::iPhone: {
        DrawDeviceBody(p, QRectF(19, 6, 26, 52), 6);
        DrawScreen(p, QRectF(22, 13, 20, 36));
        p.setPen(QPen(QColor(90, 100, 110), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(32, 53.5), 2.3, 2.3);
        p.drawLine(QPointF(29, 9.5), QPointF(35, 9.5));
        break;
    }
    case OutputCategory::ThreeGP: {
        p.setPen(QPen(QColor(20, 28, 36), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(40, 12), QPointF(40, 5));
        DrawDeviceBody(p, QRectF(22, 12, 22, 46), 5);
        DrawScreen(p, QRectF(25, 16, 16, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 70, 80));
        // A keypad of 4 rows by 3 keys under the screen.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) p.drawRoundedRect(QRectF(26 + k * 5, 33 + r * 5.5, 3.6, 3.2), 1, 1);
        break;
    }
    case OutputCategory::Zune: {
        DrawDeviceBody(p, QRectF(18, 7, 28, 50), 7);
        DrawScreen(p, QRectF(21, 11, 22, 27));
        p.setPen(QPen(QColor(90, 100, 110), 1.2));
        p.setBrush(QColor(225, 229, 234));
        p.drawRoundedRect(QRectF(26, 42, 12, 11), 4, 4);
        break;
    }
    case OutputCategory::PDA: {
        DrawDeviceBody(p, QRectF(14, 8, 32, 48), 4);
        DrawScreen(p, QRectF(18, 12, 24, 30));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 70, 80));
        for (int k = 0; k < 4; ++k) p.drawEllipse(QPointF(20 + k * 6.7, 49), 2, 2);
        p.setPen(QPen(QColor(20, 28, 36), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(51, 14), QPointF(51, 52));
        break;
    }
    case OutputCategory::Music: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(QPointF(22, 46), 7, 5.5);
        p.drawEllipse(QPointF(44, 41), 7, 5.5);
        p.drawRect(QRectF(26.5, 16, 3.5, 30));
        p.drawRect(QRectF(48.5, 11, 3.5, 30));
        QPainterPath beam;
        beam.moveTo(26.5, 16);
        beam.lineTo(52, 11);
        beam.lineTo(52, 18);
        beam.lineTo(26.5, 23);
        beam.closeSubpath();
        p.drawPath(beam);
        break;
    }
    // A disc whose centre is filled with the tile colour, so it reads as the hole showing the tile
    // beneath.
    case OutputCategory::VOB: {
        QRadialGradient g(QPointF(28, 28), 26);
        g.setColorAt(0, QColor(250, 250, 255));
        g.setColorAt(0.6, QColor(200, 210, 235));
        g.setColorAt(1, QColor(230, 200, 240));
        p.setPen(QPen(QColor(40, 30, 60), 1.2));
        p.setBrush(g);
        p.drawEllipse(QPointF(32, 32), 23, 23);
        p.setBrush(TileColour(c));
        p.drawEllipse(QPointF(32, 32), 6, 6);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(QPointF(32, 32), 2.2, 2.2);
        break;
    }
    case OutputCategory::WMV: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(QPointF(32, 32), 20, 20);
        QPainterPath play;
        play.moveTo(26, 21);
        play.lineTo(44, 32);
        play.lineTo(26, 43);
        play.closeSubpath();
        // The play triangle takes the tile colour, so it looks cut out of the white disc.
        p.setBrush(TileColour(c));
        p.drawPath(play);
        break;
    }
    case OutputCategory::SWF: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 250));
        p.drawRoundedRect(QRectF(14, 14, 36, 36), 6, 6);
        QFont font(QStringLiteral("Serif"));
        font.setPixelSize(30);
        font.setBold(true);
        font.setItalic(true);
        p.setFont(font);
        p.setPen(QColor(180, 40, 40));
        p.drawText(QRectF(14, 12, 36, 38), Qt::AlignCenter, QStringLiteral("f"));
        break;
    }
    case OutputCategory::MOV: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(25, 32, 38));
        p.drawRect(QRectF(12, 28, 40, 24));
        QPainterPath clapper;
        clapper.moveTo(12, 26);
        clapper.lineTo(50, 16);
        clapper.lineTo(52, 22);
        clapper.lineTo(13.5, 32);
        clapper.closeSubpath();
        p.drawPath(clapper);
        p.setBrush(QColor(250, 250, 250));
        // Four stripes on the clapper, each 9 units right and 2.3 up from the last, which follows
        // the clapper's slope of 10 up over 38 across (about 0.26 per unit).
        for (int k = 0; k < 4; ++k) {
            QPainterPath stripe;
            const qreal x = 17 + k * 9;
            stripe.moveTo(x, 24.6 - k * 2.3);
            stripe.lineTo(x + 4.5, 23.4 - k * 2.3);
            stripe.lineTo(x + 1.5, 29.6 - k * 2.3);
            stripe.lineTo(x - 3, 30.8 - k * 2.3);
            stripe.closeSubpath();
            p.drawPath(stripe);
        }
        QFont font(QStringLiteral("Sans"));
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(250, 250, 250));
        p.drawText(QRectF(12, 32, 40, 18), Qt::AlignCenter, QStringLiteral("MOV"));
        break;
    }
    case OutputCategory::AVI:
        DrawFilmStrip(p, QStringLiteral("AVI"));
        break;
    case OutputCategory::MPEG4:
        DrawFilmStrip(p, QStringLiteral("MP4"));
        break;
    case OutputCategory::MPEG2:
        DrawFilmStrip(p, QStringLiteral("MPG"));
        break;
    // The remaining categories are the SVG ones, which never reach this function.
    default:  // drawn from their SVG resources
        break;
    }
}

}  // namespace

namespace {

// The categories added later are drawn from SVG resources.
const char *SvgOf(OutputCategory category) {
    // A resource path for the categories drawn from SVG, null for those painted in code; the null
    // chooses the painted path in CategoryPixmap.
    switch (category) {
    case OutputCategory::H264: return ":/categories/h264.svg";
    case OutputCategory::HEVC: return ":/categories/hevc.svg";
    case OutputCategory::AV1: return ":/categories/av1.svg";
    case OutputCategory::WebM: return ":/categories/webm.svg";
    case OutputCategory::Share: return ":/categories/share.svg";
    default: return nullptr;
    }
}

}  // namespace

// The pixmap starts transparent so the rounded tile corners and SVG backgrounds show what lies
// behind the button.
QPixmap CategoryPixmap(OutputCategory category, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    if (const char *svg = SvgOf(category)) {
        // A static library's resources are registered by hand.
        static const bool registered = (InitCategoryResources(), true);
        (void)registered;
        QSvgRenderer renderer{QString::fromLatin1(svg)};
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, size, size));
        return pixmap;
    }
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Scales grid units to pixels: for size 32 the factor is 0.5, so the tile rect from 2 to 62
    // lands at 1 to 31 pixels.
    p.scale(size / kGrid, size / kGrid);
    const QColor base = TileColour(category);
    QLinearGradient tile(0, 0, 0, kGrid);
    tile.setColorAt(0, base.lighter(135));
    tile.setColorAt(1, base.darker(115));
    p.setPen(QPen(base.darker(150), 1.5));
    p.setBrush(tile);
    // The tile is inset by 2 units so its 1.5-wide edge stays inside the pixmap instead of being
    // clipped.
    p.drawRoundedRect(QRectF(2, 2, kGrid - 4, kGrid - 4), 12, 12);
    DrawGlyph(p, category);
    return pixmap;
}

QIcon CategoryIcon(OutputCategory category) {
    QIcon icon;
    // The same picture at three sizes lets Qt pick the closest match for the button's icon size
    // instead of scaling one image.
    for (int size : {32, 48, 64}) {
        const QPixmap pixmap = CategoryPixmap(category, size);
        icon.addPixmap(pixmap, QIcon::Normal);
        // Giving a Disabled pixmap stops Qt from greying the icon, so the disabled button of the
        // selected category keeps its colours.
        icon.addPixmap(pixmap, QIcon::Disabled);
        icon.addPixmap(pixmap, QIcon::Active);
    }
    return icon;
}

}  // namespace velorin
