// The desktop program from its command line to the end of its event loop.
#pragma once

#include <QString>
#include <QStringList>

namespace tessory::desktop {

struct ProgramArguments {
  // "/AutoStart" somewhere in the arguments (a case-sensitive substring
  // test, so that the switch counts wherever a launcher puts it in an
  // argument): start hidden and connect.
  bool autoStart = false;
  QString configPath;  // --config FILE; empty: the default, may be missing
  QString mountRoot;   // --mount-root DIR; empty: ~/Tessory
};

// `arguments` without the program's own path. False with *error for an
// option it does not know or one without its value.
bool ParseProgramArguments(const QStringList& arguments,
                           ProgramArguments* parsed, QString* error);

// The application-wide look: the Fusion style with "●" as the password
// character, and the label font.
void ApplyLook();

// Qt's own Korean texts (qtbase_ko from the qt6-translations-l10n package),
// so that the standard buttons and dialogs speak the program's language
// whatever the locale. False when they are not installed.
bool LoadQtTranslations();

// The whole program (a QApplication exists); the exit status.
int RunProgram();

}  // namespace tessory::desktop
