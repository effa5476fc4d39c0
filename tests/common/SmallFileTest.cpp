/*
 * Checks reading a file up to a size limit, and the settings reader's refusal of a file over its
 * own limit. Each test gets a fresh folder under /tmp, fills it through the fixture and loses it
 * afterwards. Results are judged by the returned optional together with the error text.
 */
#include "common/SmallFile.h"
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SmallFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/tovrin-common-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string dir;
};

TEST_F(SmallFile, ReadsWhatFitsAndSaysWhyNot) {
    write("small", "abc");
    write("exact", std::string(10, 'x'));
    write("large", std::string(11, 'x'));
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool read;
        bool error;
    };
    // With a limit of 10, ten bytes are read and eleven refused. A missing file gives neither text
    // nor error, which sets it apart from one that can't be read.
    const Case cases[] = {
        {"small", true, false},    {"exact", true, false}, {"large", false, true},
        {"missing", false, false}, {".", false, true},     {"fifo", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty to prove that a call without an error clears it.
        std::string error = "stale";
        const auto text = common::readSmallFile(dir + "/" + c.name, 10, &error);
        EXPECT_EQ(text.has_value(), c.read);
        EXPECT_EQ(!error.empty(), c.error) << error;
    }
    EXPECT_EQ(common::readSmallFile(dir + "/small", 10).value_or(""), "abc");
}

TEST_F(SmallFile, SettingsFileTooLargeIsRefused) {
    // The 23 bytes before the filler put the file over the limit whatever kMaxBytes is.
    write("TovrinUpdater.conf",
          "[Server]\nTokenText=abc\n" + std::string(common::IniFile::kMaxBytes, ';'));
    std::string error;
    EXPECT_FALSE(common::IniFile::read(dir + "/TovrinUpdater.conf", &error).has_value());
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    write("ok.conf", "[Server]\nTokenText=abc\n");
    const auto file = common::IniFile::read(dir + "/ok.conf", &error);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->value("Server", "TokenText").value_or(""), "abc");
}

} // namespace
