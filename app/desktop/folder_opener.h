// Opens a folder in the desktop's own file manager: through xdg-open, else
// gio (GLib's opener); says why when neither is there or starts.
#pragma once

#include <QString>

namespace tessory::desktop {

// True once an opener has been started on `folder`. False with *why (for
// the user, in Korean) when no opener is found on PATH or none starts.
bool OpenFolderOnDesktop(const QString& folder, QString* why);

}  // namespace tessory::desktop
