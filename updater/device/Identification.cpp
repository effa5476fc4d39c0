/*
 * Recognises a plugged-in unit by one of two routes and arms the update run for it.
 * ProbePhysicalDrives walks the physical drives and, at a suitable disk, reads serial.inf from the
 * volume named by unitDrive; IdentifyByInfoFile lets a helper describe that volume in a small file
 * and parses it. Both routes finish alike: the serial number is stored and shown, unitConnected is
 * set, tmrGo is started and unitReady is set. Both also wait with events running, so device
 * messages can change the shared state in the middle of a call.
 */
#include "device/Identification.h"

#include "core/StatusReport.h"
#include "core/TempFolder.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "platform/Ansi.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/WaitWithEvents.h"

using platform::PhysicalDrives;

namespace {

constexpr LanguageText kNotDetected[] = {
    {1, "Le Tovrin n'a pas été détecté."}, {2, "Tovrin niet gevonden."},
    {3, "Tovrinta ei havaittu."},          {4, "Tovrin inte funnits."},
    {5, "Tovrin no detectado."},           {7, "Tovrin não detectado."},
    {8, "Tovrin nicht erkannt."},          {kOtherLanguages, "Tovrin Not Detected."},
};

constexpr LanguageText kSerial[] = {
    {1, "Numéro de série Tovrin "},    {2, "Serienummer Tovrin "},
    {3, "Tovrin sarjanumero "},        {4, "Tovrin serienumret "},
    {5, "Número de serie de Tovrin "}, {7, "Nº. de série Tovrin "},
    {8, "Tovrin-Seriennummer "},       {kOtherLanguages, "Tovrin Serial No. "},
};

// Kept apart from kSerial because the wording differs, as in language 2: "Tovrin Serienummer"
// here, "Serienummer Tovrin" there. The closing space matters, since the number is appended
// directly.
constexpr LanguageText kInfoFileSerial[] = {
    {1, "Tovrin numéro de série "},    {2, "Tovrin Serienummer "},
    {3, "Tovrin Sarjanumero "},        {4, "Tovrin Serienummern "},
    {5, "Número de serie de Tovrin "}, {7, "Nº. de série Tovrin "},
    {8, "Tovrin-Seriennummer "},       {kOtherLanguages, "Tovrin Serial No. "},
};

const char* const kProbeErrorFrench = "Erreur de mise à jour:";
const char* const kProbeErrorHeading = "Error while looking for Tovrin";
const char* const kProbeErrorUnplug = "Please unplug Tovrin, restart program ";
const char* const kProbeErrorReconnect = "and reconnect Tovrin.";

const QString kCrLf = QStringLiteral("\r\n");

// IsNumeric for the helper's system type: an optional sign, digits, at most one decimal point.
bool isNumeric(const QString& text) {
    bool ok = false;
    text.toDouble(&ok);
    if (!ok)
        return false;
    for (const QChar c : text)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
              c == QLatin1Char('+')))
            return false;
    return true;
}

// UnitGone is separate from NotRecognised so that the probe stops at once and does not write its
// not-detected text over the removal's message.
enum class Serial { NotRecognised, Recognised, UnitGone };

QString unitRoot(const Updater& updater) {
    return updater.state.unitDrive + QStringLiteral(":\\");
}

// Reads the number and, if there is one, arms the run. A missing file or a folder leaves the
// stored serialNumber as it was; a file that is blank or fails to read empties it.
Serial readSerial(Updater& updater) {
    auto& state = updater.state;
    auto& files = updater.platform.files();
    const QString path = state.unitDrive + QStringLiteral(":\\serial.inf");

    try {
        const int attributes = files.attributes(path);
        if (attributes & platform::attr::Directory)
            return Serial::NotRecognised;
    } catch (const platform::Error&) {
        return Serial::NotRecognised;
    }
    if (files.isFolder(path))
        return Serial::NotRecognised;

    QByteArray line;
    try {
        line = FirstLineOfSerialFile(files, path);
    } catch (const platform::Error&) {
        line.clear();
    }
    state.serialNumber = TrimSpaces(platform::fromAnsi(line));
    if (state.serialNumber.isEmpty())
        return Serial::NotRecognised;

    ShowUpdating(updater);
    // Set before the wait below: a removal handled during that wait resets the run only if
    // unitConnected is already true, and a further arrival is turned away by the same flag.
    state.unitConnected = true;
    updater.main.lblStatus.setFontSize(12);
    updater.main.lblStatus.setAlignment(platform::Label::Alignment::Centre);
    updater.main.lblStatus.setCaption(SerialText(state.languageId) + state.serialNumber);
    WaitWithEvents(updater.platform.clock(), kRecognitionWaitMs);
    // Pulled out during the wait: the removal has already reset the run and told the user; a
    // run armed now would only write to a drive that is gone.
    if (!files.exists(unitRoot(updater)))
        return Serial::UnitGone;
    updater.main.prgb1.setValue(5);
    updater.main.tmrGo.setEnabled(true);
    state.unitReady = true;
    return Serial::Recognised;
}

// The helper's file: "serial" with the number from the 8th character on, "systype" with a
// number, "time".
bool readInfoFile(Updater& updater, const QString& path) {
    auto& files = updater.platform.files();
    int number = 0;
    try {
        number = files.open(path, platform::OpenMode::Input);
        QByteArray bytes[3];
        bool complete = true;
        // All three lines are needed. After the first failed read the && skips the remaining
        // reads, and the file is refused once it is closed.
        for (QByteArray& line : bytes)
            complete = complete && files.readLine(number, line);
        files.close(number);
        if (!complete)
            return false;
        const QString serial = platform::fromAnsi(bytes[0]);
        const QString systype = platform::fromAnsi(bytes[1]);
        const QString time = platform::fromAnsi(bytes[2]);
        if (!serial.startsWith(QStringLiteral("serial")))
            return false;
        // Skips the six letters and one separator, so "serial=123" gives "123". It is stored
        // before the other lines are checked; the return value tells whether to use it.
        updater.state.serialNumber = TrimSpaces(serial.mid(7));
        // "systype" is seven letters long, so the separator stays in the text: "systype 2" trims
        // to "2" and passes, "systype=2" leaves "=2" and fails.
        return systype.startsWith(QStringLiteral("systype")) &&
               isNumeric(TrimSpaces(systype.mid(7))) && time.startsWith(QStringLiteral("time"));
    } catch (const platform::Error&) {
        files.close(number);
        return false;
    }
}

} // namespace

// Reads one byte more than the limit, which tells a file that just fits from one that goes on.
// Only a carriage return ends the line; a lone line feed stays in the result. Errors reach the
// caller.
QByteArray FirstLineOfSerialFile(platform::Files& files, const QString& path) {
    const int number = files.open(path, platform::OpenMode::Input);
    QByteArray head;
    try {
        head = files.read(number, kSerialFileLimit + 1);
    } catch (...) {
        // Closed before the error travels on, so a failed read leaves no file number open.
        files.close(number);
        throw;
    }
    files.close(number);
    const int end = head.indexOf('\r');
    if (end >= 0)
        return head.left(end);
    // A first line that does not end within the limit is no serial number.
    return head.size() > kSerialFileLimit ? QByteArray() : head;
}

QString NotDetectedText(std::int16_t languageId) {
    return pickText(languageId, kNotDetected);
}

QString SerialText(std::int16_t languageId) {
    return pickText(languageId, kSerial);
}

QString InfoFileSerialText(std::int16_t languageId) {
    return pickText(languageId, kInfoFileSerial);
}

QString GetErrorText(std::uint32_t code) {
    // FormatMessageA's buffer holds 256 characters with the terminating zero.
    const std::optional<QString> text = PhysicalDrives::systemMessage(code);
    if (!text || text->size() > 255)
        return QStringLiteral("unknown error");
    return *text;
}

// Language 1 gets a heading and the system's text; every other language gets the English heading,
// the system's text and the advice to unplug and reconnect.
QString ProbeErrorText(std::int16_t languageId, std::uint32_t code) {
    if (languageId == 1)
        return QString::fromUtf8(kProbeErrorFrench) + kCrLf + GetErrorText(code);
    return QString::fromUtf8(kProbeErrorHeading) + kCrLf + GetErrorText(code) + kCrLf +
           QString::fromUtf8(kProbeErrorUnplug) + kCrLf + QString::fromUtf8(kProbeErrorReconnect);
}

platform::DISK_GEOMETRY GetDriveGeometry(Updater& updater, PhysicalDrives::HANDLE handle) {
    platform::DISK_GEOMETRY geometry;
    PhysicalDrives* drives = updater.platform.physicalDrives();
    // A failed query may have filled part of the record, so a fresh one replaces it and the caller
    // never judges a disk by leftovers.
    if (handle != PhysicalDrives::INVALID_HANDLE_VALUE && drives &&
        !drives->geometry(handle, geometry))
        geometry = platform::DISK_GEOMETRY{};
    return geometry;
}

platform::DRIVE_LAYOUT_INFORMATION GetDriveLayout(Updater& updater, PhysicalDrives::HANDLE handle) {
    platform::DRIVE_LAYOUT_INFORMATION layout;
    PhysicalDrives* drives = updater.platform.physicalDrives();
    if (handle != PhysicalDrives::INVALID_HANDLE_VALUE && drives &&
        !drives->layout(handle, kLayoutOutputRoom, layout))
        layout = platform::DRIVE_LAYOUT_INFORMATION{};
    return layout;
}

bool ReadSerialFile(Updater& updater) {
    return readSerial(updater) == Serial::Recognised;
}

// Tries drive 0, 1, 2 and so on until one does not open, so a gap in the numbers ends the walk.
// The drive number decides which disk is tested, but serial.inf is read from unitDrive each time.
void ProbePhysicalDrives(Updater& updater) {
    PhysicalDrives* drives = updater.platform.physicalDrives();
    if (!drives)
        return;
    auto& state = updater.state;
    // The disk an earlier walk stopped at is not needed any more; nothing else closes it.
    drives->closeAll();

    std::uint32_t lastError = 0;
    for (std::uint32_t n = 0;; ++n) {
        const PhysicalDrives::HANDLE handle =
            drives->open(QStringLiteral("\\\\.\\PHYSICALDRIVE") + QString::number(n), lastError);
        state.physicalDriveHandle = handle;
        if (handle == PhysicalDrives::INVALID_HANDLE_VALUE)
            break;

        const platform::DISK_GEOMETRY geometry = GetDriveGeometry(updater, handle);
        if (geometry.MediaType == platform::FixedMedia && geometry.BytesPerSector == 512) {
            const platform::DRIVE_LAYOUT_INFORMATION layout = GetDriveLayout(updater, handle);
            const Serial serial = readSerial(updater);
            // The count covers table entries, unused ones too, so a plain MBR disk with one
            // partition reports 4. On a match the disk stays open, with its handle in
            // physicalDriveHandle.
            if (serial == Serial::Recognised && layout.PartitionCount == 4)
                return;
            if (serial == Serial::UnitGone) {
                drives->close(handle);
                state.physicalDriveHandle = PhysicalDrives::INVALID_HANDLE_VALUE;
                return;
            }
            updater.main.lblStatus.setCaption(NotDetectedText(state.languageId));
        }
        drives->close(handle);
    }

    // File not found is the normal end: with drives 0 and 1 present, opening 2 gives it. Another
    // code, such as access denied, is shown to the user.
    if (lastError == platform::ERROR_FILE_NOT_FOUND)
        return;
    updater.platform.messageBoxes().show(ProbeErrorText(state.languageId, lastError), QString(),
                                         platform::MsgIcon::Critical);
}

void IdentifyByInfoFile(Updater& updater) {
    auto& files = updater.platform.files();
    auto& state = updater.state;
    // Not the program folder: installed, that is /usr/bin, which a user cannot write. The
    // prefix's temporary folder is the user's own and cleared for every start.
    const QString folder = state.tempFolder.isEmpty() ? DefaultTempFolder() : state.tempFolder;
    const QString info = folder + QStringLiteral("qvxinfo.inf");
    const QString log = folder + QStringLiteral("qvxinfo.log");

    // A file left from an earlier identification would otherwise be taken for this unit's answer
    // if the helper wrote nothing.
    files.removeQuietly(info);
    files.removeQuietly(log);
    if (PhysicalDrives* drives = updater.platform.physicalDrives();
        drives && !state.unitDrive.isEmpty())
        drives->runInfoHelper(files, state.unitDrive[0], info);
    // The file is read once after this wait, with no second try.
    WaitWithEvents(updater.platform.clock(), kRecognitionWaitMs);
    const bool read = readInfoFile(updater, info);
    files.removeQuietly(info);
    files.removeQuietly(log);
    if (!read)
        return;

    ShowUpdating(updater);
    // The waiting is already over here, so no event can come between this flag, the timer and
    // unitReady.
    state.unitConnected = true;
    updater.main.lblStatus.setCaption(InfoFileSerialText(state.languageId) + state.serialNumber);
    updater.main.prgb1.setValue(5);
    updater.main.tmrGo.setEnabled(true);
    state.unitReady = true;
}
