/*
 * Paints the pictures with QPainter onto transparent pixmaps, so a QGuiApplication has to exist
 * before any of these functions is called. The square pictures express their shapes as fractions
 * of the requested edge, which lets one routine serve small icons and the large About picture
 * alike. AppIcon builds on ProductPicture; the others stand alone, and nothing is cached between
 * calls.
 */
#include "gui/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

QPixmap ProductPicture(int iSize) {
    QPixmap pm(iSize, iSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = iSize;
    // A hub: one node in the middle, six around it, every spoke a connection.
    QLinearGradient bg(0, 0, s, s);
    bg.setColorAt(0, QColor(40, 90, 160));
    bg.setColorAt(1, QColor(15, 40, 90));
    p.setBrush(bg);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(s * 0.02, s * 0.02, s * 0.96, s * 0.96));
    const QPointF c(s / 2, s / 2);
    // The spokes are 3 % of the edge wide but at least 1 px: at size 16 the share would be only
    // 0.48.
    p.setPen(QPen(QColor(190, 220, 255), qMax<qreal>(1, s * 0.03), Qt::SolidLine, Qt::RoundCap));
    QPointF outer[6];
    for (int i = 0; i < 6; i++) {
        // Starting at -90 degrees puts the first node on top, as y grows downwards: at size 200 it
        // lies at (100, 36), 64 above the centre.
        const qreal a = qDegreesToRadians(60.0 * i - 90.0);
        outer[i] = QPointF(c.x() + std::cos(a) * s * 0.32, c.y() + std::sin(a) * s * 0.32);
        p.drawLine(c, outer[i]);
    }
    // Nodes come after the spokes so that they cover the line ends.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 60));
    p.drawEllipse(c, s * 0.12, s * 0.12);
    p.setBrush(QColor(235, 245, 255));
    for (const QPointF &o : outer) p.drawEllipse(o, s * 0.07, s * 0.07);
    return pm;
}

QPixmap DonatePicture() {
    QPixmap pm(62, 31);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 196, 57));
    p.setPen(QPen(QColor(160, 110, 0), 1));
    // Inset by half a pixel, the 1 px outline fills whole pixels and stays inside the pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, 61, 30), 8, 8);
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 40, 100));
    p.drawText(QRect(0, 0, 62, 31), Qt::AlignCenter, "Donate");
    return pm;
}

QPixmap LuaPicture(int iSize) {
    QPixmap pm(iSize, iSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = iSize;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    QFont f("Arial");
    // Size 64 gives 19 px; size 16 would give 4 and is raised to 8.
    f.setPixelSize(qMax(8, int(s * 0.3)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, "Lua");
    return pm;
}

QIcon AppIcon() {
    QIcon icon;
    for (int iSize : {16, 32, 48, 64}) icon.addPixmap(ProductPicture(iSize));
    return icon;
}
