#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct Updater;

// The region options from the server's list script: each entry line renames (and may resize)
// the next option of the download settings dialog, options beyond the list are hidden with
// empty captions, and the result is stored. An error text or a web page stops the refresh at
// its first such line and stores nothing; a list without any entry line changes nothing.
void UpdateDownloadOptions(Updater& updater);

// The entry lines of a downloaded list file, applied in order to the dialog's options (nothing
// hidden, nothing stored). How many were applied; nothing when the list is an error text or a
// web page, or cannot be read to its end.
std::optional<int> ApplyRegionList(Updater& updater, const QString& listFile);

// Twelve entry lines of a caption and a size fit many times over: a list beyond this is not a
// list, and stops there as one that broke off.
constexpr std::int64_t kListAnswerLimit = 256 * 1024;

// The plain download of `address` into `target` (a Windows path), replacing it. True when the
// answer came to its end; false when the transfer broke off or outgrew kListAnswerLimit (what
// arrived is in the file). A file that cannot be written throws platform::Error; an unreachable
// server leaves an empty file.
bool DownloadListFile(Updater& updater, const QString& address, const QString& target);

// One line of the list as the refresh reads it: spaces cleared at both ends, then every TAB.
QString ClearListLine(const QString& line);
// An error text or a web page rather than an entry.
bool IsRejectionLine(const QString& line);
