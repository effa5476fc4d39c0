#include "run/ServerRequest.h"

#include "core/Version.h"

#include "common/Digest.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "platform/Ansi.h"
#include "platform/Config.h"

#include <QLocale>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

const QString kServerSection = QStringLiteral("Server");
const QString kBaseAddressKey = QStringLiteral("BaseAddress");
const QString kTokenTextKey = QStringLiteral("TokenText");
// The settings' defaults: the stand-in server on this machine and its default token text.
const QString kDefaultBaseAddress = QStringLiteral("http://127.0.0.1:8642/");
const QString kDefaultTokenText = QString::fromLatin1(common::kDefaultTokenText);

// Used when no ticked option has a size.
constexpr std::int32_t kUnknownDownloadBytes = 500000;

QString setting(Updater& updater, const QString& key, const QString& fallback) {
    const QString value = updater.platform.config().value(kServerSection, key).trimmed();
    return value.isEmpty() ? fallback : value;
}

QString tokenText(Updater& updater) {
    return setting(updater, kTokenTextKey, kDefaultTokenText);
}

// A single between 0 (included) and 1 (excluded), from the generator reseeded by the time of day.
float freshRandomNumber() {
    std::mt19937 generator(static_cast<std::uint32_t>(QTime::currentTime().msecsSinceStartOfDay()));
    return static_cast<float>(generator() >> 8) / 16777216.0f;
}

double roundHalfToEven(double x) {
    const double down = std::floor(x);
    const double rest = x - down;
    if (rest > 0.5)
        return down + 1;
    if (rest < 0.5)
        return down;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

} // namespace

QString updateServerBase(Updater& updater) {
    QString base = setting(updater, kBaseAddressKey, kDefaultBaseAddress);
    // The script names are appended directly: an address written without its final "/" would
    // otherwise run into them.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QString checkScriptAddress(Updater& updater) {
    return updateServerBase(updater) + QStringLiteral("KerrowCheck.cfm?");
}

QString listScriptAddress(Updater& updater) {
    return updateServerBase(updater) + QStringLiteral("KerrowList.cfm?");
}

QString ProgramVersionText() {
    return QString::number(kAppMajor) + QString::number(kAppMinor) + QString::number(kAppRevision);
}

QString QueryValue(const QString& value) {
    return QString::fromLatin1(platform::toAnsi(value).toPercentEncoding());
}

QString GeneralNumberText(float value, const QString& decimalPoint) {
    // The shortest text that reads back as the same single, cut at seven significant digits.
    QString text;
    for (int digits = 1; digits <= 7; ++digits) {
        text = QString::asprintf("%.*g", digits, static_cast<double>(value));
        if (static_cast<float>(text.toDouble()) == value)
            break;
    }
    text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

std::optional<double> SizeCaptionValue(const QString& caption) {
    const QString text = caption.trimmed();
    bool ok = false;
    double value = QLocale::system().toDouble(text, &ok);
    if (!ok)
        value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString BuildRequestQuery(Updater& updater) {
    const float random = freshRandomNumber();
    const QString serial = updater.state.serialNumber;
    const QString requestToken = QString::fromLatin1(
        common::requestToken(platform::toAnsi(serial).toStdString(),
                             platform::toAnsi(tokenText(updater)).toStdString()));
    return QStringLiteral("z=") + QueryValue(requestToken) + QStringLiteral("&s=") +
           QueryValue(serial) + QStringLiteral("&v=") + QueryValue(ProgramVersionText()) +
           QStringLiteral("&b=") +
           QueryValue(GeneralNumberText(random, QLocale::system().decimalPoint())) +
           QStringLiteral("&o=") + QueryValue(QString::number(updater.state.languageId));
}

QString BuildOptionsQuery(Updater& updater) {
    frmDownloadSettings& form = updater.downloadSettings();
    QString text = QStringLiteral("&c=");
    double sumKb = 0; // whole after every addition
    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i) {
        const int tick = form.chkOptions[i].value();
        if (tick != 1 && tick != 2)
            continue;
        // The indices are our own digits; the commas between them are the list's separators.
        text += QString::number(i) + QLatin1Char(',');
        const QString caption = form.lblSize[i].caption();
        if (caption.isEmpty())
            continue;
        // A size that is not a number (left by a region list cut short) adds nothing.
        if (const auto kb = SizeCaptionValue(caption))
            sumKb = roundHalfToEven(sumKb + *kb);
    }
    text.chop(1);

    constexpr double kMaxBytes = std::numeric_limits<std::int32_t>::max();
    if (sumKb > 0)
        updater.state.expectedDownloadBytes =
            static_cast<std::int32_t>(std::min(sumKb * 1024.0, kMaxBytes));
    else
        updater.state.expectedDownloadBytes = kUnknownDownloadBytes;
    return text;
}
