// The program's own drawn skin: colours, the label font, the title-bar
// buttons, the expander arrow, the splash and the program icon. Every
// picture is painted here with QPainter; nothing is loaded from files.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

namespace tessory::desktop {

inline const QColor kGround(0xF1, 0xF1, 0xF1);
inline const QColor kLine(0xD2, 0xD2, 0xD2);
inline const QColor kTitleStrip(0xE4, 0xE8, 0xED);
inline const QColor kAccent(0x2F, 0x6F, 0xB5);
inline const QColor kText(0x33, 0x33, 0x33);

inline constexpr char kProductName[] = "Quelta Tessory";
inline constexpr char kVersionText[] = "1.00";

// The labels' font: 12 pixels high, in a Korean face the system has
// (Gulim where present, else the Nanum or Un families).
QFont LabelFont();

enum class TitleButton { kHelp, kMinimise, kHide };

// A 12 x 12 title-bar button at `at`; `hovered` is its second image.
void DrawTitleButton(QPainter& painter, QPoint at, TitleButton button,
                     bool hovered);
// The expander's arrow, 9 pixels wide, at `at`: pointing down while the
// area is closed, up while it is open.
void DrawExpander(QPainter& painter, QPoint at, bool expanded);
// The title strip of a window `width` wide: a band from (1, 1) of
// `height` pixels, the program icon and a line under it.
void DrawTitleStrip(QPainter& painter, int width, int height);
// The splash of the top-level window, 428 x 278.
void DrawSplash(QPainter& painter, const QRect& area);
// A one-pixel frame of the skin's line colour along the edges of `area`.
void DrawFrame(QPainter& painter, const QRect& area);

// The program icon at `size` pixels, and as an icon of several sizes.
QPixmap ProgramPixmap(int size);
QIcon ProgramIcon();

}  // namespace tessory::desktop
