/*
 * Checks that regions, units and requests are stored correctly and that an answer leaves as the
 * exact bytes expected. importRegion() cuts a region into pieces, and AnswerStream reads them back
 * over a connection of its own, opened by path, which is why the tests use database files in a
 * temporary directory. An answer is a "*" line followed by the lines of the requested regions in
 * Windows-1252, each ended by CR LF. Input that is refused must leave the stored data as it was.
 */
#include "Database.h"
#include "AnswerStream.h"
#include "DemoData.h"
#include "ServerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

using namespace updateserver;
using servertest::TempDir;

namespace {

ImportResult importText(Database& db, int index, const std::string& caption,
                        const std::string& text) {
    std::istringstream in(text);
    return db.importRegion(index, caption, in);
}

// fill() appends to the string and returns false once nothing is left, so the loop needs no body.
// The stream opens the file itself and therefore sees only what has been committed.
std::string wholeAnswer(const std::string& path, std::vector<int> regions) {
    AnswerStream stream(path, std::move(regions));
    std::string out;
    while (stream.fill(out, 4096)) {
    }
    return out;
}

} // namespace

TEST(ServerDatabase, ImportCountsTheBytesAsSentAndSkipsBlankLines) {
    TempDir dir;
    Database db(dir.file("s.db"));
    // 600 lines of 8 bytes, 10 with CR LF: 6000 bytes, 6 kB rounded up.
    std::string text;
    for (int i = 0; i < 600; ++i) {
        // Odd lines end in CR LF and even ones in LF alone; both count as 10 bytes, since the line
        // end is normalised on import.
        text += "12345678" + std::string(i % 2 ? "\r\n" : "\n");
    }
    // Lines of nothing but spaces and TABs are blank too and add neither a line nor a byte.
    text += " \t \r\n\n";
    const ImportResult result = importText(db, 0, "Test Region", text);
    EXPECT_EQ(result.lines, 600);
    EXPECT_EQ(result.bytes, 6000);
    EXPECT_EQ(result.sizeKb, 6);
    ASSERT_EQ(db.regions().size(), 1u);
    EXPECT_EQ(db.regions()[0].sizeKb, 6);
    EXPECT_EQ(db.regions()[0].caption, "Test Region");

    // A Windows-1252 file is stored as text and goes out as the same bytes.
    importText(db, 1, "Caf\xc3\xa9 Region", "caf\xe9,1\nna\xc3\xafve,2\n");
    // The encoding is judged line by line: the first line of this file is Windows-1252, the second
    // UTF-8, and both come out as single bytes.
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {1}), "*\r\ncaf\xe9,1\r\nna\xefve,2\r\n");
    EXPECT_EQ(db.regions()[1].caption, "Caf\xc3\xa9 Region");
}

TEST(ServerDatabase, RegionIndicesStayGapFreeAndReplaceInPlace) {
    TempDir dir;
    Database db(dir.file("s.db"));
    // An index may be at most the current number of regions: with none stored only 0 is accepted,
    // and with two stored, as below, 3 would leave a gap at 2.
    EXPECT_THROW(importText(db, 1, "Second Region", "x\n"), std::invalid_argument);
    importText(db, 0, "First Region", "a\nb\n");
    importText(db, 1, "Second Region", "c\n");
    importText(db, 0, "First Again", "d\n");
    EXPECT_THROW(importText(db, 3, "Gap Region", "x\n"), std::invalid_argument);
    EXPECT_THROW(importText(db, -1, "Negative", "x\n"), std::invalid_argument);
    ASSERT_EQ(db.regionCount(), 2);
    EXPECT_EQ(db.regions()[0].caption, "First Again");
    // The replaced region keeps its place before region 1, and nothing of its old lines "a" and
    // "b" remains.
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {0, 1}), "*\r\nd\r\nc\r\n");

    // Fills the indices up to kMaxRegions - 1, so the next one leaves no gap and only the upper
    // limit can be the reason for the refusal.
    for (int i = 2; i < Database::kMaxRegions; ++i) {
        importText(db, i, "Region " + std::to_string(i), "x\n");
    }
    EXPECT_THROW(importText(db, Database::kMaxRegions, "One Too Many", "x\n"),
                 std::invalid_argument);
}

TEST(ServerDatabase, CaptionsThatWouldUpsetTheUpdatersListAreRefused) {
    const char* bad[] = {
        "UK",            // the updater does not store two-character captions
        "Serial Region", // rejects the whole list
        "Error Zone",    // rejects the whole list
        "<b>Bold</b>",   // rejects the whole list
        "Half**Size",    // cuts the caption short
        " Leading",      // trimmed away by the updater
        "Trailing ",
        "Tab\tRegion", // TABs are removed by the updater
        "Two\r\nLines",
        "\xe4\xb8\xad\xe5\x9b\xbd Region", // no Windows-1252 form
    };
    for (const char* caption : bad) {
        EXPECT_TRUE(Database::captionProblem(caption).has_value()) << caption;
    }
    // The near misses that must pass: "serial numbers" shows that the word is matched with its
    // case, "UK Cameras" that only the bare two letters are too short, and the last that letters
    // beyond ASCII are fine if Windows-1252 has them.
    for (const char* caption : {"UK Cameras", "serial numbers", "Corsica", "M\xc3\xbcnchen Area"}) {
        EXPECT_FALSE(Database::captionProblem(caption).has_value()) << caption;
    }
    TempDir dir;
    Database db(dir.file("s.db"));
    EXPECT_THROW(importText(db, 0, "Error Zone", "x\n"), std::invalid_argument);
    EXPECT_EQ(db.regionCount(), 0);
}

TEST(ServerDatabase, AFailedImportLeavesTheRegionAsItWas) {
    TempDir dir;
    Database db(dir.file("s.db"));
    importText(db, 0, "Kept Region", "old\n");
    // A line that is valid UTF-8 but has no Windows-1252 form.
    EXPECT_THROW(importText(db, 0, "New Caption", "new\n\xe4\xb8\xad\n"), std::invalid_argument);
    // The good line "new" comes before the bad one, so the refusal arrives in the middle of the
    // import. Caption and lines must both be as before, not just one of them.
    EXPECT_EQ(db.regions()[0].caption, "Kept Region");
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {0}), "*\r\nold\r\n");
}

TEST(ServerDatabase, UnitsAndRequests) {
    TempDir dir;
    Database db(dir.file("s.db"));
    EXPECT_TRUE(db.addUnit("TVR0000009"));
    // Adding a serial twice is no error; the return value tells whether anything changed, as it
    // does for removeUnit().
    EXPECT_FALSE(db.addUnit("TVR0000009"));
    EXPECT_TRUE(db.hasUnit("TVR0000009"));
    EXPECT_FALSE(db.hasUnit("tvr0000009")); // serials match byte for byte
    EXPECT_TRUE(db.addUnit("A&s=B C"));
    // Sorted by serial, not by the order of adding: "A&s=B C" was added last.
    EXPECT_EQ(db.units(), (std::vector<std::string>{"A&s=B C", "TVR0000009"}));
    EXPECT_TRUE(db.removeUnit("A&s=B C"));
    EXPECT_FALSE(db.removeUnit("A&s=B C"));

    for (int i = 0; i < 5; ++i) {
        RequestRecord r;
        r.time = "2026-01-01T00:00:0" + std::to_string(i) + "Z";
        r.script = "KerrowCheck.cfm";
        r.serial = "S" + std::to_string(i);
        // The third record has no language, to show that a missing value comes back as missing and
        // not as 0.
        r.language = i == 2 ? std::optional<int>() : std::optional<int>(i);
        r.outcome = "data";
        db.logRequest(r);
    }
    const auto recent = db.recentRequests(3);
    ASSERT_EQ(recent.size(), 3u);
    // The newest three are picked but listed oldest first: S2, S3, S4.
    EXPECT_EQ(recent[0].serial, "S2");
    EXPECT_FALSE(recent[0].language.has_value());
    EXPECT_EQ(recent[2].serial, "S4");
    EXPECT_EQ(recent[2].language.value_or(-1), 4);
}

TEST(ServerAnswerStream, ChunksAreBoundedAndTheAnswerIsComplete) {
    TempDir dir;
    Database db(dir.file("s.db"));
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    importText(db, 0, "Many Lines", text);

    AnswerStream stream(dir.file("s.db"), {0});
    std::string all;
    int chunks = 0;
    std::string chunk;
    while (true) {
        // fill() appends, so without this the size checked below would be that of all chunks so
        // far.
        chunk.clear();
        if (!stream.fill(chunk, 256)) {
            break;
        }
        ++chunks;
        // Never beyond the wish, whatever the size of the stored pieces.
        EXPECT_LE(chunk.size(), 256u);
        all += chunk;
    }
    // The lines take 10 * 8 + 90 * 9 + 900 * 10 = 9890 bytes with CR LF, 9893 with the "*" line.
    // At 256 bytes a chunk that needs at least 39 calls.
    EXPECT_GT(chunks, 30);
    EXPECT_EQ(all.substr(0, 19), "*\r\nline 0\r\nline 1\r\n");
    EXPECT_EQ(all.size(), stream.bytesProduced());
    // Importing the same text as another region gives its byte count, which leaves out the 3 bytes
    // of the "*" line.
    EXPECT_EQ(all.size(), 3u + static_cast<size_t>(importText(db, 1, "Same Again", text).bytes));
    // A finished stream goes on returning false.
    EXPECT_FALSE(stream.fill(chunk, 256));

    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {}), "*\r\n");
}

TEST(ServerAnswerStream, AnAnswerKeepsTheDataItStartedWith) {
    TempDir dir;
    Database db(dir.file("s.db"));
    importText(db, 0, "Before Region", "old 1\nold 2\nold 3\n");
    AnswerStream stream(dir.file("s.db"), {0});
    std::string out;
    // The first fill() must come before the import: it starts the read, and from then on the
    // stream keeps to the state it found. Asking for one byte leaves nearly all of the answer
    // still to be read.
    ASSERT_TRUE(stream.fill(out, 1));
    // Replaced while the answer is under way, from another connection.
    importText(db, 0, "After Region", "new 1\n");
    while (stream.fill(out, 1)) {
    }
    EXPECT_EQ(out, "*\r\nold 1\r\nold 2\r\nold 3\r\n");
    // A stream opened after the import sees the new lines.
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {0}), "*\r\nnew 1\r\n");
}

TEST(ServerDemoData, ReproducibleRegionsOfTheAdvertisedSize) {
    TempDir dir;
    Database first(dir.file("a.db"));
    Database second(dir.file("b.db"));
    // Two separate files get the same seed, so any dependence on time or chance would show as a
    // difference between their answers below.
    DemoData::seed(first);
    DemoData::seed(second);

    EXPECT_TRUE(first.hasUnit(DemoData::kDemoSerial));
    const auto regions = first.regions();
    ASSERT_EQ(regions.size(), 9u);
    const char* builtIn[] = {"UK Cameras",
                             "UK Schools",
                             "France, Spain, Portugal",
                             "Holland, Belgium, Luxembourg",
                             "Germany, Austria, Switzerland",
                             "Finland, Denmark, Sweden, Norway"};
    const int builtInKb[] = {400, 1400, 100, 250, 250, 100};
    // Captions and sizes are fixed for the first six regions only; the others have to pass just
    // the general checks in the next loop.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(regions[i].caption, builtIn[i]);
        EXPECT_EQ(regions[i].sizeKb, builtInKb[i]);
    }
    const std::regex record(R"(-?\d{1,3}\.\d{5},-?\d{1,2}\.\d{5},[1-5],\d{2,3},\d{1,3})");
    for (const RegionInfo& region : regions) {
        const std::string answer = wholeAnswer(dir.file("a.db"), {region.index});
        EXPECT_EQ(answer, wholeAnswer(dir.file("b.db"), {region.index})) << region.caption;
        // The advertised size is what the updater will download, within a kilobyte.
        EXPECT_NEAR(static_cast<double>(answer.size() - 3), region.sizeKb * 1024.0, 1024.0);
        // A record is about 30 bytes with CR LF (the one pinned below has 28), so even a 100 kB
        // region holds about 3400.
        EXPECT_GT(answer.size() / 30, 2000u) << "a few thousand records in " << region.caption;
        std::istringstream lines(answer.substr(3));
        std::string line;
        int checked = 0;
        while (std::getline(lines, line) && checked < 200) {
            // getline() splits at LF, so the CR must still be at the end; it is removed because
            // regex_match() has to match the whole line.
            ASSERT_EQ(line.back(), '\r');
            line.pop_back();
            EXPECT_TRUE(std::regex_match(line, record)) << line;
            ++checked;
        }
    }
    // Pinned: a changed generator would silently change every new installation's data.
    const std::string uk = wholeAnswer(dir.file("a.db"), {0});
    // The search starts at 3 to skip the CR LF of the "*" line, and the 2 takes in the line end of
    // the first record.
    EXPECT_EQ(uk.substr(0, uk.find("\r\n", 3) + 2), "*\r\n-5.17362,51.98446,2,50,329\r\n");
}

TEST(ServerDatabase, AdministratorsInputTheUpdaterCouldNotUseIsRefused) {
    TempDir dir;
    Database db(dir.file("s.db"));
    importText(db, 0, "Kept Region", "old\n");
    db.addUnit("TVR0000001");
    struct Case {
        const char* why;
        std::function<void()> attempt;
    };
    // The length is given because the string would otherwise end at the NUL.
    const std::string nul("with\0nul", 8);
    // The attempts are only stored here and run in the loop below. Several put a valid caption or
    // a good first line before the bad part, so a half-done import would show in the checks that
    // follow the loop.
    const Case cases[] = {
        {"empty serial", [&] { db.addUnit(""); }},
        {"65-character serial", [&] { db.addUnit(std::string(65, 'S')); }},
        {"serial with a line break", [&] { db.addUnit("TVR\n0000002"); }},
        {"serial with a TAB", [&] { db.addUnit("TVR\t0000002"); }},
        {"serial with DEL", [&] { db.addUnit("TVR\x7f"); }},
        {"serial with a NUL", [&] { db.addUnit(std::string("TVR\0X", 5)); }},
        {"serial beyond ASCII", [&] { db.addUnit("TVR\xc3\xa9"); }},
        {"caption of 65 characters", [&] { importText(db, 0, std::string(65, 'C'), "new\n"); }},
        {"caption of 100,000 characters",
         [&] { importText(db, 0, std::string(100000, 'C'), "new\n"); }},
        {"caption with a NUL", [&] { importText(db, 0, nul, "new\n"); }},
        {"line with a NUL", [&] { importText(db, 0, "New Caption", "new\n" + nul + "\n"); }},
        {"line too long",
         [&] { importText(db, 0, "New Caption", std::string(Database::kMaxLineBytes + 1, 'x')); }},
        {"endless line",
         [&] { importText(db, 0, "New Caption", "new\n" + std::string(1 << 20, 'x')); }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.attempt(), InputRefused) << c.why;
    }
    EXPECT_EQ(db.units(), std::vector<std::string>{"TVR0000001"});
    EXPECT_EQ(db.regions()[0].caption, "Kept Region");
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {0}), "*\r\nold\r\n");
    // The longest that is still fine.
    EXPECT_TRUE(db.addUnit(std::string(64, 'S')));
    // Spaces and punctuation are allowed in a serial as long as they are printable ASCII.
    EXPECT_TRUE(db.addUnit("A&s=B C ~!"));
    importText(db, 0, std::string(64, 'C'), std::string(Database::kMaxLineBytes, 'x') + "\r\n");
    // The limit applies to the line without its CR LF. A size of 5 kB stands for 4097 to 5120
    // bytes sent, so a change of kMaxLineBytes may need another number here.
    EXPECT_EQ(db.regions()[0].sizeKb, 5);
}

TEST(ServerDatabase, PiecesHoldTheAnswerBytesWhateverTheLineLengths) {
    TempDir dir;
    Database db(dir.file("s.db"));
    // Lines of every length up to the limit, so pieces end inside lines and inside CR LF.
    std::string text, expected = "*\r\n";
    // Lengths run 1, 38, 75 and so on, wrapping at the limit, and the letter changes from line to
    // line, so a lost or swapped piece shows. The total passes three full pieces by at least 74
    // bytes of region data, which makes a fourth, partly filled one.
    for (size_t i = 0; expected.size() < 3 * Database::kChunkBytes + 77; ++i) {
        const std::string line(1 + (i * 37) % Database::kMaxLineBytes,
                               static_cast<char>('a' + i % 26));
        text += line + "\n";
        expected += line + "\r\n";
    }
    const ImportResult result = importText(db, 0, "Long Lines", text);
    // The expected text includes the "*" line, the import result does not.
    EXPECT_EQ(static_cast<size_t>(result.bytes) + 3, expected.size());
    EXPECT_EQ(db.regionBytes(0).value_or(-1), result.bytes);
    EXPECT_EQ(wholeAnswer(dir.file("s.db"), {0}), expected);
    std::string piece;
    // Pieces count from 0, so index 3 is the fourth and last; past the end regionChunk() returns
    // false.
    EXPECT_TRUE(db.regionChunk(0, 3, piece));
    EXPECT_FALSE(db.regionChunk(0, 4, piece));
    // size() is known before anything is read. A region asked for twice is sent twice under a
    // single "*" line: 3 + 2 * (n - 3), where n is the size of the answer with one.
    EXPECT_EQ(AnswerStream(dir.file("s.db"), {0, 0}).size(), 3 + 2 * expected.size() - 6);
}

TEST(ServerDatabase, ADatabaseOfTheOldSchemaIsMigratedWithItsAnswersUnchanged) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    {
        // As the earlier server left it: one row per line, UTF-8 text.
        std::unique_ptr<SqlConnection> old = openSqlite(path, true);
        // The rows are built to catch mistakes: the lines of region 0 are inserted in reverse, so
        // they must be ordered by seq, region 1 has no lines at all, and char(233) is stored as
        // two bytes of UTF-8 but has to be sent as one.
        old->execute(R"sql(
            PRAGMA journal_mode = WAL;
            CREATE TABLE regions (idx INTEGER PRIMARY KEY CHECK (idx >= 0),
                                  caption TEXT NOT NULL, size_kb INTEGER NOT NULL);
            CREATE TABLE region_lines (region INTEGER NOT NULL REFERENCES regions(idx)
                                       ON DELETE CASCADE, seq INTEGER NOT NULL,
                                       line TEXT NOT NULL, PRIMARY KEY (region, seq))
                                       WITHOUT ROWID;
            CREATE TABLE units (serial TEXT PRIMARY KEY, added TEXT NOT NULL DEFAULT '');
            CREATE TABLE requests (id INTEGER PRIMARY KEY, time TEXT NOT NULL,
                                   script TEXT NOT NULL, serial TEXT, version TEXT,
                                   language INTEGER, regions TEXT, outcome TEXT NOT NULL);
            INSERT INTO regions VALUES (0, 'Caf' || char(233) || ' Region', 1), (1, 'Empty', 0),
                                       (2, 'Many Lines', 97);
            INSERT INTO region_lines VALUES (0, 1, 'second'), (0, 0, 'caf' || char(233) || ',1');
            INSERT INTO units (serial) VALUES ('TVR0000042');
            INSERT INTO requests (time, script, outcome) VALUES ('t', 'KerrowList.cfm', 'list');
            PRAGMA user_version = 1;
        )sql");
        // 10,000 numbered lines of 8 digits, 10 bytes each as sent: 100,000 bytes, with the last
        // number showing whether the order was kept.
        std::string many = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 9999) INSERT INTO region_lines SELECT 2, i, "
                           "printf('%08d', i) FROM n";
        old->execute(many);
    }
    // Opening the file is all it takes: the constructor migrates the old schema before anything is
    // read.
    Database db(path);
    EXPECT_EQ(db.schemaVersion(), 2);
    EXPECT_EQ(wholeAnswer(path, {0}), "*\r\ncaf\xe9,1\r\nsecond\r\n");
    // A region without lines must survive as a region and give the bare "*" line.
    EXPECT_EQ(wholeAnswer(path, {1}), "*\r\n");
    const std::string many = wholeAnswer(path, {2});
    EXPECT_EQ(many.size(), 3u + 10000u * 10u);
    EXPECT_EQ(many.substr(many.size() - 10), "00009999\r\n");
    EXPECT_EQ(db.regionBytes(2).value_or(-1), 100000);
    EXPECT_EQ(db.regions()[0].caption, "Caf\xc3\xa9 Region");
    EXPECT_EQ(db.units(), std::vector<std::string>{"TVR0000042"});
    EXPECT_EQ(db.recentRequests(5).size(), 1u);
    Query gone =
        db.connection().query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'region_lines'");
    // COUNT(*) yields exactly one row even for no match, so a single step is enough.
    gone->step();
    EXPECT_EQ(gone->columnInt(0), 0);
    // Opening it again changes nothing.
    Database again(path);
    // The second opening finds the new schema and must not convert the pieces again.
    EXPECT_EQ(wholeAnswer(path, {2}), many);
}
