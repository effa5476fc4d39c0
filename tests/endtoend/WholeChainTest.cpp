#include "EndToEnd.h"

#include "core/Updater.h"
#include "platform/Config.h"
#include "platform/Processes.h"
#include "platform/WaitWithEvents.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <sqlite3.h>

using namespace endtoend;

namespace {

// The database's lines of one region, in order, straight from the server's file.
// The region's part of a check answer, as the server stores it: its pieces in order.
QByteArray regionBytes(const QString& databaseFile, int region) {
    QByteArray bytes;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databaseFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << databaseFile.toStdString();
        sqlite3_close(db);
        return bytes;
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM region_chunks WHERE region = ? ORDER BY seq", -1,
                       &query, nullptr);
    sqlite3_bind_int(query, 1, region);
    while (sqlite3_step(query) == SQLITE_ROW)
        bytes += QByteArray(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                            sqlite3_column_bytes(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return bytes;
}

} // namespace

// Plugging the demo unit in, on the simulated devices and the virtual clock, against the real
// server process: the whole road to the closing text and back to waiting.
TEST(WholeChain, PluggedInUnitIsUpdatedFromTheServerAndEjected) {
    testing_support::TestPlatform tp;
    ServerProcess server(tp.dir() + QStringLiteral("/server"));
    ASSERT_NE(server.port(), 0) << "the server did not start";

    platform::Platform& platform = tp.platform();
    platform.config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                          server.baseAddress());
    WiredUpdater updater(platform);
    std::vector<QString> captions;
    QObject::connect(&updater.main.lblStatus, &platform::Control::changed, [&] {
        if (captions.empty() || captions.back() != updater.main.lblStatus.caption())
            captions.push_back(updater.main.lblStatus.caption());
    });
    StartUp events(updater);
    events.Show();
    ASSERT_TRUE(events.started());

    const QString unit = tp.dir() + QStringLiteral("/unit");
    ASSERT_TRUE(makeUnitFolder(unit)) << unit.toStdString();
    const std::optional<QChar> letter = tp.volumes().attach(unit);
    ASSERT_TRUE(letter.has_value());
    // Until the eject has been started and the window is back to waiting.
    ASSERT_TRUE(runUntil(platform.clock(), [&] {
        return !tp.processes().started.empty() &&
               updater.main.lblStatus.caption() == WaitingStatusText(0);
    })) << updater.main.lblStatus.caption().toStdString();

    // Identification and the run.
    EXPECT_EQ(updater.state.serialNumber, QString::fromLatin1(kDemoSerial));
    EXPECT_NE(std::find(captions.begin(), captions.end(),
                        QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC.")),
              captions.end());
    for (const platform::MessageBoxRecord& box : tp.boxes().shown)
        EXPECT_EQ(box.icon, platform::MsgIcon::Information) << box.text.toStdString();

    // The server saw the check and the list, both with their token accepted.
    const QStringList requests = server.command({QStringLiteral("list-requests")})
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(requests.size(), 2) << requests.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression check(
        QStringLiteral("  KerrowCheck\\.cfm  s=TVR0000001 v=\\d+ o=0 c=([0-9,]*)  data"));
    const QRegularExpressionMatch checkLine = check.match(requests[0]);
    ASSERT_TRUE(checkLine.hasMatch()) << requests[0].toStdString();
    EXPECT_TRUE(requests[1].contains(QStringLiteral("  KerrowList.cfm  s=TVR0000001 ")) &&
                requests[1].contains(QStringLiteral("  list")))
        << requests[1].toStdString();

    // The unit's database is the server's data of the regions asked for, with CR LF.
    QByteArray expected = "*\r\n";
    const QStringList regions = checkLine.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_FALSE(regions.isEmpty());
    for (const QString& region : regions)
        expected += regionBytes(server.databaseFile(), region.toInt());
    ASSERT_GT(expected.size(), 1000);
    const QByteArray database = readTestFile(unit + QStringLiteral("/warn.db"));
    EXPECT_EQ(database.size(), expected.size());
    EXPECT_TRUE(database == expected);

    // The information file certifies exactly that database for this unit.
    const QList<QByteArray> info = readTestFile(unit + QStringLiteral("/warn.inf")).split('\n');
    ASSERT_GE(info.size(), 2);
    EXPECT_TRUE(info[0].startsWith("version     ")) << info[0].toStdString();
    EXPECT_EQ(info[1].trimmed(),
              ("md5sum      " + unitDigestText(database + kDemoSerial)).toLatin1());

    // The eject tool was started on the unit's drive, from the program's folder.
    const auto& started = tp.processes().started;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].program.endsWith(QStringLiteral("/KerrowRmv")))
        << started[0].program.toStdString();
    EXPECT_EQ(started[0].arguments, QStringList{QStringLiteral("-Eject:%1:").arg(*letter)});

    // And the window went back to waiting for the next unit.
    EXPECT_EQ(updater.main.lblStatus.caption(), WaitingStatusText(0));
    EXPECT_EQ(updater.main.prgb1.value(), 0);
    EXPECT_EQ(updater.main.tray.picture(), updater.main.Image2.picture());
    EXPECT_FALSE(updater.main.visible());
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_FALSE(updater.main.tmrEndWait.enabled());
    events.Unload(UnloadMode::FormCode);
}
