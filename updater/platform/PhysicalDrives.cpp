/*
 * Supplies the parts of the physical drive interface that need no backend. Names are parsed and
 * codes worded from their arguments alone, with no shared state to set up first. The info helper's
 * default writes nothing and answers false until a backend overrides it.
 */
#include "platform/PhysicalDrives.h"

#include <QRegularExpression>

namespace platform {

bool PhysicalDrives::runInfoHelper(Files&, QChar, const QString&) {
    return false;
}

// The digits admit no leading zero and at most nine places, so the largest number, 999999999, fits
// an int and toInt() cannot overflow. "\\.\physicaldrive12" gives 12, while "\\.\PHYSICALDRIVE01"
// gives nothing.
std::optional<int> PhysicalDrives::driveNumber(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\\\\\\\\\.\\\\PHYSICALDRIVE(0|[1-9][0-9]{0,8})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

std::optional<QString> PhysicalDrives::systemMessage(std::uint32_t code) {
    // Windows' own wording for the codes the layer can give, each with its CR LF.
    static const struct {
        std::uint32_t code;
        const char* text;
    } kTexts[] = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough storage is available to process this command."},
        {15, "The system cannot find the drive specified."},
        {19, "The media is write protected."},
        {21, "The device is not ready."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {87, "The parameter is incorrect."},
        {122, "The data area passed to a system call is too small."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {1117, "The request could not be performed because of an I/O device error."},
    };
    // The line end is added here, so a new row holds the bare sentence. A code without a row, such
    // as 4, gives nothing rather than an empty text.
    for (const auto& row : kTexts)
        if (row.code == code)
            return QString::fromLatin1(row.text) + QStringLiteral("\r\n");
    return std::nullopt;
}

} // namespace platform
