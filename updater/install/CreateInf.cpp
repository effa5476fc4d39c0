#include "install/CreateInf.h"

#include "core/LogFile.h"
#include "core/Updater.h"
#include "install/MD5Driver.h"
#include "install/RunTempFiles.h"
#include "platform/Ansi.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/WaitWithEvents.h"

namespace {

// Every failure while the file is made is logged the same way, and the next step still runs.
void reportFailure(Updater& updater, const platform::Error& e, const QString& target) {
    updater.state.unitReady = false;
    AppendLogLine(updater, QStringLiteral(" Error in CreateInf ") + QString::number(e.number) +
                               QStringLiteral(" : ") + e.description);
    AppendLogLine(updater, QStringLiteral(" Error in CreateInf FileName: ") + target);
}

// The processed file and the serial number, as the step that wrote the file digested them;
// read from the file only when that step left no digest for it or for this serial number.
QString digestOf(Updater& updater, const QString& source) {
    const UpdaterState& state = updater.state;
    const CleanedAnswer& cleaned = state.cleanedAnswer;
    if (cleaned.path == source && !cleaned.digestWithSerial.isEmpty() &&
        cleaned.serialNumber == state.serialNumber)
        return cleaned.digestWithSerial;
    return MD5Driver::DigestFileAndText(updater.platform, source, state.serialNumber);
}

} // namespace

QString DatabaseVersion(const QDate& date) {
    return QStringLiteral("1.%1.%2.%3")
        .arg(date.year() % 100, 2, 10, QLatin1Char('0'))
        .arg(date.month())
        .arg(date.day());
}

void CreateInf(Updater& updater) {
    CreateInf(updater, [] { return QDate::currentDate(); });
}

void CreateInf(Updater& updater, const std::function<QDate()>& today) {
    UpdaterState& state = updater.state;
    platform::Platform& p = updater.platform;
    platform::Files& files = p.files();
    platform::Clock& clock = p.clock();
    const QString source = state.tempFolder + QLatin1String(kProcessedFileName);
    const QString root = state.unitDrive + QStringLiteral(":\\");
    const QString target = root + QStringLiteral("warn.inf");
    const QString temp = root + QLatin1String(kInfoTempName);

    QString digest;
    bool digested = true;
    try {
        digest = digestOf(updater, source);
    } catch (const platform::Error& e) {
        // Without a digest there is nothing to certify the database with: no file is written.
        digested = false;
        clock.letEventsRun();
        if (!state.unitReady)
            return;
        reportFailure(updater, e, target);
    }

    if (digested) {
        clock.letEventsRun();
        // The unit was pulled out while the digest was made.
        if (!state.unitReady)
            return;

        try {
            files.setAttributes(target, platform::attr::Normal);
        } catch (const platform::Error&) {
        }
        try {
            files.remove(target);
        } catch (const platform::Error&) {
        }
        WaitWithEvents(clock, 1000);
        clock.letEventsRun();
        WaitWithEvents(clock, 1000);

        // The file is made under a name of its own and renamed into place once it is on the
        // device: warn.inf is never seen empty or half-written, and a failure leaves none.
        files.removeQuietly(temp);
        bool complete = true;
        int number = 0;
        try {
            number = files.nextFileNumber();
            files.open(temp, platform::OpenMode::Output, number);
        } catch (const platform::Error& e) {
            number = 0;
            complete = false;
            reportFailure(updater, e, target);
        }
        // Without the file every later step fails as a write to a file that is not open; the
        // number is not used again, since another file may have taken it meanwhile.
        auto notOpen = [] { return platform::makeError(platform::err::BadFileName); };

        clock.letEventsRun();
        const QString version = DatabaseVersion(today());
        const QByteArray lines[] = {
            platform::toAnsi(QStringLiteral("version     ") + version),
            platform::toAnsi(QStringLiteral("md5sum      ") + digest),
        };
        for (const QByteArray& line : lines) {
            try {
                if (number == 0)
                    throw notOpen();
                files.writeLine(number, line);
            } catch (const platform::Error& e) {
                complete = false;
                reportFailure(updater, e, target);
            }
        }
        bool renamed = false;
        try {
            if (number == 0)
                throw notOpen();
            files.close(number);
            if (complete) {
                // The unit is dismounted and unplugged soon after: the file must be on the
                // device before its name is, and its name before the run says it is done.
                files.syncFile(temp);
                files.rename(temp, target);
                renamed = true;
                files.syncFolder(root);
            }
        } catch (const platform::Error& e) {
            complete = false;
            reportFailure(updater, e, target);
        }
        if (!complete) {
            files.removeQuietly(temp);
            // A name whose flush failed may still reach the device: it goes too.
            if (renamed)
                files.removeQuietly(target);
        }
    }

    const QString size = FileSizeText(updater, target, SizeText::SpaceAfter);
    const int logNumber = NextFileNumber(updater);
    AppendLogLineAlways(updater, QStringLiteral(" Inf File written to Tovrin: ") + target +
                                     QStringLiteral(" : ") + size + QStringLiteral("LogFN ") +
                                     QString::number(logNumber));
}
