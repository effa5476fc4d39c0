/*
 * Fetches the list of regions from the server into a temporary file and turns its lines into the
 * captions, sizes and visibility of the download options. UpdateDownloadOptions drives it:
 * DownloadListFile stores the answer and tells whether it is complete, then ApplyRegionList reads
 * it back and counts the entries. Only a count above zero leads on to hiding the leftover rows and
 * saving the settings. The steps share the temporary file and the settings form, so the file must
 * be closed after writing before it is read.
 */
#include "run/RegionListRefresh.h"

#include "core/LogFile.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "install/RunTempFiles.h"
#include "platform/Ansi.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Internet.h"
#include "platform/MessageBoxes.h"
#include "run/DataDownload.h"
#include "run/ServerRequest.h"
#include "settings/DownloadSettings.h"

namespace {

constexpr int kOptionCount = frmDownloadSettings::kOptionCount;
constexpr int kBufferSize = 4096;
const QString kMarker = QStringLiteral("**");

// Caption, then optionally "**" size, then optionally "**" and anything. Positions count from
// 1 as the list format is defined; a space before the first marker stays in the caption.
void applyEntry(Updater& updater, int index, const QString& line) {
    frmDownloadSettings& form = updater.downloadSettings();
    const int pos = line.indexOf(kMarker) + 1;
    if (pos > 0) {
        // The 1-based pos is also the 0-based index of the marker's second star, so pos + 1 is the
        // first character after the marker. For "Spain**120**x", pos is 6 and the search from 7
        // finds the next marker at 10.
        const int next = line.indexOf(kMarker, pos + 1);
        // In that example end is 11 and the size is 11 - 6 - 2 = 3 characters from index 7, "120".
        // Without a second marker, "Spain**120" gives end 13 and asks for 5 characters; mid stops
        // at the 3 there are.
        const int end = next >= 0 ? next + 1 : line.size() + 3;
        form.lblSize[index].setCaption(TrimSpaces(line.mid(pos + 1, end - pos - 2)));
        form.chkOptions[index].setCaption(line.left(pos - 1));
    } else {
        form.chkOptions[index].setCaption(line);
    }
    // An earlier, shorter list may have hidden this row.
    form.chkOptions[index].setVisible(true);
}

// What the procedure opened, closed on every way out.
struct OpenList {
    platform::Files& files;
    platform::Internet& internet;
    int fileNumber = 0;
    platform::Internet::Handle request = 0;
    platform::Internet::Handle session = 0;

    // A zero means nothing is open. The request goes before the session it was opened from.
    ~OpenList() {
        if (fileNumber != 0)
            files.close(fileNumber);
        if (request != 0)
            internet.closeHandle(request);
        if (session != 0)
            internet.closeHandle(session);
    }
};

} // namespace

QString ClearListLine(const QString& line) {
    QString cleared = TrimSpaces(line);
    cleared.remove(QLatin1Char('\t'));
    return cleared;
}

bool IsRejectionLine(const QString& line) {
    // Matching is case-sensitive and looks anywhere in the line, so one region name containing
    // "Error" would reject the whole list. A line with "<" counts as markup unless that is its
    // only character.
    return line.contains(QStringLiteral("Serial")) || line.contains(QStringLiteral("Error")) ||
           (line.contains(QLatin1Char('<')) && line.size() > 1);
}

// Returns the number of rows filled, or nullopt for a rejected or unreadable list. Rows are filled
// while reading, so entries ahead of a rejected line are already on the form by then.
std::optional<int> ApplyRegionList(Updater& updater, const QString& listFile) {
    platform::Files& files = updater.platform.files();
    platform::Clock& clock = updater.platform.clock();
    int index = 0;
    int number = 0;
    try {
        number = files.open(listFile, platform::OpenMode::Input);
        QByteArray raw;
        for (;;) {
            clock.letEventsRun();
            if (!files.readLine(number, raw))
                break;
            // Keeps index inside the form's rows. Further lines are read and dropped without the
            // rejection test, but a read error among them still gives nullopt.
            if (index >= kOptionCount)
                continue;
            const QString line = ClearListLine(platform::fromAnsi(raw));
            // Blank lines take no row, so the filled rows run from 0 without gaps.
            if (line.isEmpty())
                continue;
            if (IsRejectionLine(line)) {
                files.close(number);
                return std::nullopt;
            }
            applyEntry(updater, index, line);
            ++index;
        }
        files.close(number);
    } catch (const platform::Error&) {
        // A list that cannot be read to its end is treated as an error answer.
        if (number != 0)
            files.close(number);
        return std::nullopt;
    }
    return index;
}

bool DownloadListFile(Updater& updater, const QString& address, const QString& target) {
    platform::Clock& clock = updater.platform.clock();
    platform::Files& files = updater.platform.files();
    platform::Internet& internet = updater.platform.internet();
    OpenList open{files, internet};

    clock.letEventsRun();
    open.session = internet.openSession(kAgentName);
    clock.letEventsRun();
    AppendLogLine(updater, QStringLiteral(" List InternetOpen: ") + QString::number(open.session));
    // A handle of 0 is not checked: its reads fail, and the list stays empty.
    open.request = internet.openUrl(open.session, address);
    clock.letEventsRun();
    AppendLogLine(updater,
                  QStringLiteral(" List InternetOpenURL: ") + QString::number(open.request));

    try {
        if (files.exists(target))
            files.remove(target);
    } catch (const platform::Error&) {
        // Opening it for writing below reports what matters.
    }
    open.fileNumber = files.open(target, platform::OpenMode::Binary);
    clock.letEventsRun();

    bool ok = true;
    std::int64_t total = 0;
    QByteArray block;
    for (;;) {
        clock.letEventsRun();
        ok = internet.readFile(open.request, block, kBufferSize);
        clock.letEventsRun();
        AppendLogLine(updater, QStringLiteral(" Download List: (ok) ") +
                                   (ok ? QStringLiteral("True") : QStringLiteral("False")) +
                                   QStringLiteral(" : (read) ") + QString::number(block.size()));
        // An empty block with ok still true is the normal end of the answer.
        if (block.isEmpty() || !ok)
            break;
        total += block.size();
        // Tested before the write, so the file never grows past the bound.
        if (total > kListAnswerLimit) {
            ok = false;
            AppendLogLine(updater, QStringLiteral(" List beyond its bound of ") +
                                       QString::number(kListAnswerLimit) +
                                       QStringLiteral(" bytes"));
            break;
        }
        files.write(open.fileNumber, block);
    }
    AppendLogLine(updater,
                  QStringLiteral(" End or Error: ") + QString::number(internet.lastError()));
    // Cleared before closing, so that if the close throws, the destructor does not close the same
    // number again.
    const int number = open.fileNumber;
    open.fileNumber = 0;
    files.close(number);
    clock.letEventsRun();
    // False only when some bytes came and the answer then broke off or outgrew its bound. A
    // failure on the first read gives true with an empty file, which the caller sees as a list of
    // 0 entries.
    return ok || total == 0;
}

void UpdateDownloadOptions(Updater& updater) {
    platform::Files& files = updater.platform.files();
    const QString listFile = updater.state.tempFolder + QLatin1String(kDownloadFileName);
    const QString query = BuildRequestQuery(updater);
    const QString script = listScriptAddress(updater);
    AppendLogLine(updater, QStringLiteral(" ") + ShownAddress(script));
    AppendLogLine(updater, QStringLiteral(" URL Params ") + query);

    bool complete = false;
    try {
        complete = DownloadListFile(updater, script + query, listFile);
    } catch (const platform::Error& e) {
        // Only thrown errors, such as those of the file operations, reach the user; a failed read
        // is just logged.
        updater.platform.messageBoxes().show(
            QString::number(e.number) + QStringLiteral(" ") + e.description,
            errorTitle(updater.state.languageId), platform::MsgIcon::Critical);
        return;
    }

    // A list cut short would hide and forget the regions after the cut: it counts as no list.
    int index = 0;
    if (complete) {
        const std::optional<int> applied = ApplyRegionList(updater, listFile);
        if (!applied)
            return;
        index = *applied;
    }

    // Reached with 0 by an incomplete download as well as by a list without entries; the rows and
    // the saved settings stay as they were.
    if (index == 0) {
        AppendLogLine(updater, QStringLiteral(" Download Options Unchanged"));
        return;
    }
    try {
        if (files.exists(listFile))
            files.remove(listFile);
    } catch (const platform::Error&) {
        // The next run replaces it anyway.
    }
    // With 12 entries applied, rows 0 to 11 keep their new captions and those from 12 on are
    // hidden and emptied, so no region of a longer, earlier list lingers.
    for (int i = index; i < kOptionCount; ++i) {
        frmDownloadSettings& form = updater.downloadSettings();
        form.chkOptions[i].setVisible(false);
        form.chkOptions[i].setCaption(QString());
    }
    // Saving waits until the leftover rows are cleared.
    SaveToRegistry(updater);
}
