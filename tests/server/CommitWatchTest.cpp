// Telling from SQLite's shared index whether anything was committed, without reading the
// database: every commit of any connection or process must show, nothing else may.
#include "CommitWatch.h"
#include "Database.h"
#include "ServerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

using namespace updateserver;
using namespace servertest;

namespace {

constexpr std::uint32_t kVersion = 3007000;

// Two copies of a header as SQLite lays them out: version, unused, change counter, then the
// initialised byte.
std::array<std::uint32_t, 24> index(std::uint32_t firstChange, std::uint32_t secondChange,
                                    unsigned char initialised = 1,
                                    std::uint32_t version = kVersion) {
    std::array<std::uint32_t, 24> words{};
    for (size_t copy = 0; copy < 2; ++copy) {
        // Each copy is 12 words, or 48 bytes, so the second begins at word 12.
        words[copy * 12] = version;
        words[copy * 12 + 2] = copy == 0 ? firstChange : secondChange;
        // The flag is a single byte at offset 12 of its copy, the first byte of word 3. Copying
        // one byte puts it there whatever the byte order of the machine.
        std::memcpy(reinterpret_cast<unsigned char*>(&words[copy * 12]) + 12, &initialised, 1);
    }
    return words;
}

} // namespace

// header() gives a value only if both copies agree, the flag is set and the version is the known
// one. Copies that differ, as 7 and 8 here, mean a writer is between the two.
TEST(CommitWatch, OnlyAWholeHeaderOfAnIndexInUseCounts) {
    struct Case {
        const char* what;
        std::array<std::uint32_t, 24> words;
        bool whole;
    };
    const Case cases[] = {
        {"both copies alike", index(7, 7), true},
        {"a commit writing the header", index(7, 8), false},
        {"not built from the log yet", index(7, 7, 0), false},
        {"another index version", index(7, 7, 1, 3007001), false},
    };
    for (const Case& c : cases) {
        const CommitWatch watch(reinterpret_cast<const unsigned char*>(c.words.data()));
        EXPECT_EQ(watch.header().has_value(), c.whole) << c.what;
    }
    EXPECT_FALSE(CommitWatch(nullptr).header()) << "no index";
    const auto seven = index(7, 7), eight = index(8, 8);
    EXPECT_NE(*CommitWatch(reinterpret_cast<const unsigned char*>(seven.data())).header(),
              *CommitWatch(reinterpret_cast<const unsigned char*>(eight.data())).header());
}

TEST(CommitWatch, EveryCommitShowsAndNothingElseDoes) {
    TempDir dir;
    const std::string path = dir.file("server.db");
    { Database create(path); }
    // Stays open through all steps. SQLite removes the shared index when the last connection
    // closes, and each step below closes its own.
    Database held(path, Database::Open::Existing);
    // A read makes SQLite map the shared index, which opening a connection alone need not do.
    held.stamp();
    const CommitWatch watch(held.connection().sharedIndex());
    ASSERT_TRUE(watch.header()) << "no shared index for a database in WAL mode";

    struct Step {
        const char* what;
        std::function<void(Database&)> run;
        bool commits;
    };
    // The order matters: the unit is added before it is looked up and removed last, so the removal
    // deletes a row that exists and really commits.
    const Step steps[] = {
        {"the stamp read", [](Database& db) { db.stamp(); }, false},
        {"a unit added", [](Database& db) { db.addUnit("TVR0000001"); }, true},
        {"a lookup", [](Database& db) { db.hasUnit("TVR0000001"); }, false},
        {"a region imported",
         [](Database& db) {
             std::istringstream text("a0 line\n");
             db.importRegion(0, "Small Region", text);
         },
         true},
        {"the regions read", [](Database& db) { db.regions(); }, false},
        {"a request recorded",
         [](Database& db) {
             RequestRecord record;
             record.time = "2026-01-01T00:00:00Z";
             record.script = "KerrowList.cfm";
             db.logRequest(record);
         },
         true},
        {"the unit removed", [](Database& db) { db.removeUnit("TVR0000001"); }, true},
    };
    for (const Step& step : steps) {
        const auto before = watch.header();
        ASSERT_TRUE(before) << step.what;
        {
            // Another connection, as another thread, a command or a second server has.
            Database other(path, Database::Open::Existing);
            step.run(other);
        }
        // Read after the other connection has closed, so opening and closing one must not show as
        // a commit either.
        const auto after = watch.header();
        ASSERT_TRUE(after) << step.what;
        EXPECT_EQ(*after != *before, step.commits) << step.what;
    }
}

TEST(CommitWatch, ADatabaseOutsideWalModeHasNoIndexToWatch) {
    TempDir dir;
    const std::string path = dir.file("server.db");
    { Database create(path); }
    Database db(path, Database::Open::Existing);
    // Leaving WAL mode needs the database to itself, so the creating connection was closed in its
    // own scope first.
    db.connection().execute("PRAGMA journal_mode = DELETE");
    // A null pointer is what CommitWatch takes as "no index": its header() is then empty, as
    // tested above.
    EXPECT_EQ(db.connection().sharedIndex(), nullptr);
}
