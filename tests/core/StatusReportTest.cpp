/*
 * Checks how BackToWaiting and ShowUpdating treat the run flags and the user's report. A recording
 * StatusReport, placed in updater.status, writes down the flags at the moment it is called, so one
 * string proves both that the report came and what the state was by then. A last test runs both
 * functions with no recorder set.
 */
#include "core/StatusReport.h"
#include "core/Updater.h"
#include "support/TestPlatform.h"

#include <QStringList>
#include <gtest/gtest.h>

using testing_support::TestPlatform;

namespace {

// Notes each report with the run flags as they stood when it came.
class RecordedStatus final : public StatusReport {
public:
    // Refers to the test's list because the recorder itself is given away to updater.status.
    explicit RecordedStatus(QStringList& calls) : calls_(calls) {}
    void updating(Updater& updater) override { calls_ << "updating" + flags(updater); }
    void waiting(Updater& updater) override { calls_ << "waiting" + flags(updater); }

private:
    static QString flags(const Updater& updater) {
        const UpdaterState& s = updater.state;
        // Each bool prints as 0 or 1, in this order: with unitReady alone set the text is " 1000".
        return QStringLiteral(" %1%2%3%4")
            .arg(s.unitReady)
            .arg(s.unitConnected)
            .arg(s.ejectStarted)
            .arg(s.serverError);
    }
    QStringList& calls_;
};

void setRunFlags(UpdaterState& state) {
    state.unitReady = state.unitConnected = state.ejectStarted = state.serverError = true;
}

} // namespace

TEST(StatusReport, BackToWaitingClearsTheRunBeforeTheUserIsTold) {
    TestPlatform tp;
    Updater updater(tp.platform());
    QStringList calls;
    updater.status = std::make_unique<RecordedStatus>(calls);
    setRunFlags(updater.state);
    // Set as well, to show that the clearing stops at the four flags.
    updater.state.runActive = true;
    updater.state.unitUpdated = true;

    BackToWaiting(updater);

    EXPECT_EQ(calls, QStringList{"waiting 0000"});
    EXPECT_TRUE(updater.state.runActive) << "the run under way ends itself";
    EXPECT_TRUE(updater.state.unitUpdated) << "the outcome stays for whoever reads it";
}

TEST(StatusReport, ShowUpdatingOnlyTellsTheUser) {
    TestPlatform tp;
    Updater updater(tp.platform());
    QStringList calls;
    updater.status = std::make_unique<RecordedStatus>(calls);
    setRunFlags(updater.state);

    ShowUpdating(updater);

    EXPECT_EQ(calls, QStringList{"updating 1111"});
}

TEST(StatusReport, WithoutAReportTheRunIsStillCleared) {
    TestPlatform tp;
    Updater updater(tp.platform());
    // All four start true, so the checks below cannot pass on default values.
    setRunFlags(updater.state);
    ShowUpdating(updater);
    BackToWaiting(updater);
    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.state.ejectStarted);
    EXPECT_FALSE(updater.state.serverError);
}
