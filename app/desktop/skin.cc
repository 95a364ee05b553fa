/*
 * Paints every picture of the skin with QPainter. Each helper that takes the caller's painter
 * saves and restores it, so the caller's pen, brush and font come back unchanged. ProgramPixmap
 * draws on its own pixmap in a 64-unit space scaled to the requested size. The title strip, the
 * splash and the icon sets all reuse it. Colours and names come from skin.h.
 */
#include "app/desktop/skin.h"

#include <QPainterPath>
#include <QPixmap>

namespace tessory::desktop {

QFont LabelFont() {
  QFont font;
  // The faces are tried in this order, so Gulim wins wherever it is installed.
  font.setFamilies({QStringLiteral("Gulim"), QStringLiteral("NanumGothic"),
                    QStringLiteral("NanumBarunGothic"),
                    QStringLiteral("UnDotum"),
                    QStringLiteral("Noto Sans CJK KR")});
  // A pixel size rather than a point size keeps the text the same height regardless of the
  // screen's DPI setting.
  font.setPixelSize(12);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

void DrawTitleButton(QPainter& painter, QPoint at, TitleButton button,
                     bool hovered) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box(at.x(), at.y(), 12, 12);
  if (hovered) {
    painter.setPen(Qt::NoPen);
    // The hover background is red for the hide button and the accent colour for the others.
    painter.setBrush(button == TitleButton::kHide ? QColor(0xD9, 0x53, 0x4F)
                                                  : kAccent);
    painter.drawRoundedRect(box, 2, 2);
  }
  // White on the hover background, grey otherwise.
  const QColor ink = hovered ? Qt::white : QColor(0x55, 0x5B, 0x63);
  QPen pen(ink, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (button) {
    case TitleButton::kHelp: {
      QFont font = LabelFont();
      font.setPixelSize(10);
      font.setBold(true);
      painter.setFont(font);
      painter.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TitleButton::kMinimise:
      // A dash across the lower part of the 12-pixel box, from x 3 to 9.
      painter.drawLine(QPointF(at.x() + 3, at.y() + 8.5),
                       QPointF(at.x() + 9, at.y() + 8.5));
      break;
    case TitleButton::kHide:
      // Two diagonals from (3.5, 3.5) to (8.5, 8.5) and back form the cross.
      painter.drawLine(QPointF(at.x() + 3.5, at.y() + 3.5),
                       QPointF(at.x() + 8.5, at.y() + 8.5));
      painter.drawLine(QPointF(at.x() + 8.5, at.y() + 3.5),
                       QPointF(at.x() + 3.5, at.y() + 8.5));
      break;
  }
  painter.restore();
}

void DrawExpander(QPainter& painter, QPoint at, bool expanded) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kAccent);
  QPainterPath arrow;
  // Open: the tip is at y+2, above the base at y+7, so the arrow points up. Closed: the tip is at
  // y+7, so it points down. Both span x+0.5 to x+8.5.
  if (expanded) {
    arrow.moveTo(at.x() + 0.5, at.y() + 7);
    arrow.lineTo(at.x() + 8.5, at.y() + 7);
    arrow.lineTo(at.x() + 4.5, at.y() + 2);
  } else {
    arrow.moveTo(at.x() + 0.5, at.y() + 2);
    arrow.lineTo(at.x() + 8.5, at.y() + 2);
    arrow.lineTo(at.x() + 4.5, at.y() + 7);
  }
  arrow.closeSubpath();
  painter.drawPath(arrow);
  painter.restore();
}

void DrawFrame(QPainter& painter, const QRect& area) {
  painter.save();
  painter.setPen(QPen(kLine, 1));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a QRect one pixel past its right and bottom edges; shrinking by one
  // keeps the frame inside `area`.
  painter.drawRect(area.adjusted(0, 0, -1, -1));
  painter.restore();
}

void DrawTitleStrip(QPainter& painter, int width, int height) {
  painter.save();
  // Starting at (1, 1) leaves the outer pixel row and column to the frame; the line at height+1 is
  // the row just under the band.
  painter.fillRect(QRect(1, 1, width - 2, height), kTitleStrip);
  painter.setPen(QPen(kLine, 1));
  painter.drawLine(1, height + 1, width - 2, height + 1);
  // The 16-pixel icon is centred in the band; for a height of 24 its top is 1 + 4 = 5.
  painter.drawPixmap(11, 1 + (height - 16) / 2, ProgramPixmap(16));
  painter.restore();
}

QPixmap ProgramPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Coordinates below are in 64 units. For size 16 the factor is 0.25, so the case rectangle (4,
  // 22, 56, 30) lands at (1, 5.5, 14, 7.5).
  painter.scale(size / 64.0, size / 64.0);
  // A drive: a rounded case with a slot and a light, under a network
  // link.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kAccent);
  painter.drawRoundedRect(QRectF(4, 22, 56, 30), 7, 7);
  painter.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xE0));
  painter.drawRoundedRect(QRectF(12, 34, 28, 6), 3, 3);
  painter.setBrush(QColor(0x7C, 0xD9, 0x7A));
  painter.drawEllipse(QPointF(50, 37), 4, 4);
  painter.setPen(QPen(kAccent, 5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(32, 22), QPointF(32, 10));
  painter.drawLine(QPointF(20, 8), QPointF(44, 8));
  painter.setPen(QPen(kAccent, 5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(32, 52), QPointF(32, 60));
  painter.drawLine(QPointF(16, 60), QPointF(48, 60));
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  // Several sizes let the platform pick the closest one instead of scaling a single image.
  for (int size : {16, 22, 24, 32, 48, 64, 128})
    icon.addPixmap(ProgramPixmap(size));
  return icon;
}

void DrawSplash(QPainter& painter, const QRect& area) {
  painter.save();
  painter.fillRect(area, kGround);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A band across the middle carries the name.
  const QRect band(area.left() + 1, area.top() + 70, area.width() - 2, 120);
  QLinearGradient gradient(band.topLeft(), band.bottomLeft());
  gradient.setColorAt(0, QColor(0x3A, 0x7D, 0xC4));
  gradient.setColorAt(1, QColor(0x24, 0x5C, 0x9A));
  painter.fillRect(band, gradient);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // The white square is 80 wide at band offset (26, 20). The 64-pixel icon at (34, 28) sits 8
  // pixels in from each of its sides.
  painter.drawRoundedRect(QRectF(band.left() + 26, band.top() + 20, 80, 80), 14,
                          14);
  painter.drawPixmap(band.left() + 34, band.top() + 28, ProgramPixmap(64));
  QFont title = LabelFont();
  title.setPixelSize(30);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  // The text starts at x 116, ten pixels past the square's right edge at 26 + 80 = 106.
  painter.drawText(QRect(band.left() + 116, band.top() + 26, 300, 40),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(kProductName));
  QFont line = LabelFont();
  line.setPixelSize(13);
  painter.setFont(line);
  painter.drawText(QRect(band.left() + 118, band.top() + 66, 300, 24),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("NAS의 공유 폴더를 내 드라이브처럼"));
  painter.setPen(QColor(0x77, 0x77, 0x77));
  painter.setFont(LabelFont());
  // The version (right-aligned) and the status text (left-aligned below) share one rectangle 30
  // pixels above the bottom.
  painter.drawText(
      QRect(area.left() + 12, area.bottom() - 30, area.width() - 24, 20),
      Qt::AlignRight | Qt::AlignVCenter,
      QStringLiteral("v") + QString::fromLatin1(kVersionText));
  painter.drawText(
      QRect(area.left() + 12, area.bottom() - 30, area.width() - 24, 20),
      Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("시작하는 중…"));
  painter.restore();
  // The frame is drawn after restore and last, so the fills cannot cover it.
  DrawFrame(painter, area);
}

}  // namespace tessory::desktop
