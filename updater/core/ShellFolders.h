#pragma once

#include <QString>

struct Updater;

namespace SpecialFolders {

// The shell's file-system desktop directory.
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;

// The folder's path in its Windows form (the desktop through the prefix, e.g.
// "Z:\home\alice\Desktop"); the empty text when it cannot be determined or for any other id.
QString GetSpecialFolderPath(Updater& updater, int folderId);

} // namespace SpecialFolders
