// tessory-icon-export DIR: writes the program icon, as the program draws
// it (skin.cc), into DIR/hicolor/NxN/apps/tessory.png for every size the
// package installs. Run at build time on Qt's offscreen platform.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/desktop/skin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessory-icon-export DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder =
        QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
    if (!QDir().mkpath(folder) ||
        !tessory::desktop::ProgramPixmap(size).save(folder + "/tessory.png")) {
      std::fprintf(stderr, "tessory-icon-export: cannot write %s\n",
                   qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
