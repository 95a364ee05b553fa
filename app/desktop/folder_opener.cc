/*
 * Tries each opener in order, skips any not found on PATH, and returns at the first one that
 * starts detached, without waiting for or checking its exit. On failure *why holds one of two user
 * messages, either that no opener was found or one naming the openers that were found but did not
 * start (say "xdg-open, gio"), followed by a newline and the folder.
 */
#include "app/desktop/folder_opener.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace tessory::desktop {

bool OpenFolderOnDesktop(const QString& folder, QString* why) {
  struct Opener {
    const char* program;
    QStringList arguments;
  };
  const Opener openers[] = {
      {"xdg-open", {folder}},
      {"gio", {QStringLiteral("open"), folder}},
  };
  QStringList tried;
  for (const Opener& opener : openers) {
    const QString name = QString::fromLatin1(opener.program);
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) continue;
    tried.append(name);
    // True here only means the process started, not that the folder opened. The next opener is
    // tried only when this one fails to start.
    if (QProcess::startDetached(path, opener.arguments)) return true;
  }
  *why = (tried.isEmpty()
              ? QStringLiteral("폴더를 열 프로그램(xdg-open, gio)이 이 PC에 "
                               "없습니다.\nxdg-utils 패키지를 설치하거나 파일 "
                               "관리자에서 직접 여시기 바랍니다.")
              : QStringLiteral("폴더를 열 프로그램(%1)을 실행하지 "
                               "못했습니다.\n파일 관리자에서 직접 여시기 "
                               "바랍니다.")
                    .arg(tried.join(QStringLiteral(", ")))) +
         QStringLiteral("\n") + folder;
  return false;
}

}  // namespace tessory::desktop
