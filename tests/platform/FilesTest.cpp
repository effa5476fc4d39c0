#include "platform/Files.h"
#include "platform/Error.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using platform::Files;
using platform::OpenMode;
using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;
namespace attr = platform::attr;
namespace err = platform::err;

namespace {

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.number;
    }
    return 0;
}

class FilesTest : public ::testing::Test {
protected:
    TestPlatform tp;
    Files& files = tp.files();
    QString e = tp.makeDrive('E');
};

} // namespace

TEST_F(FilesTest, NextFileNumberIsTheLowestFreeOne) {
    writeHostFile(e + "/a", "x");
    EXPECT_EQ(files.nextFileNumber(), 1);
    files.open("E:\\a", OpenMode::Input, 1);
    files.open("E:\\a", OpenMode::Input, 2);
    files.open("E:\\a", OpenMode::Input, 5);
    EXPECT_EQ(files.nextFileNumber(), 3);
    files.close(1);
    EXPECT_EQ(files.nextFileNumber(), 1) << "a gap below the others is taken first";
    files.open("E:\\a", OpenMode::Input, 1);
    files.open("E:\\a", OpenMode::Input, 3);
    files.open("E:\\a", OpenMode::Input, 4);
    EXPECT_EQ(files.nextFileNumber(), 6);
    EXPECT_EQ(errorOf([&] { files.open("E:\\a", OpenMode::Input, 4); }), err::FileAlreadyOpen);
    files.closeAll();
    EXPECT_EQ(files.nextFileNumber(), 1);
    EXPECT_EQ(files.openCount(), 0);
}

TEST_F(FilesTest, ReadsLinesEndingAtCrOrCrLf) {
    struct Case {
        QByteArray content;
        std::vector<QByteArray> lines;
    };
    const QByteArray big(70000, 'x'); // a line across the read buffer's end
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo\r", {"one", "two"}},
        {"a\nb\r\nc", {"a\nb", "c"}}, // a lone LF belongs to the line
        {"\r\n\r\nx", {"", "", "x"}},
        {"\r\r\n", {"", ""}},
        {"x\n", {"x\n"}},
        {big + "\r\n" + "y", {big, "y"}},
        {QByteArray(65535, 'z') + "\r\nq",
         {QByteArray(65535, 'z'), "q"}}, // CR LF split by the buffer
    };
    for (const Case& c : cases) {
        writeHostFile(e + "/lines.txt", c.content);
        const int n = files.open("E:\\lines.txt", OpenMode::Input);
        std::vector<QByteArray> got;
        QByteArray line;
        while (files.readLine(n, line))
            got.push_back(line);
        EXPECT_TRUE(files.atEnd(n));
        files.close(n);
        EXPECT_EQ(got, c.lines) << c.content.left(40).toStdString();
    }
}

TEST_F(FilesTest, WritesLinesWithCrLfAndAppends) {
    int n = files.open("E:\\out.txt", OpenMode::Output);
    files.writeLine(n, "first");
    files.write(n, "part");
    files.writeLine(n, "ial");
    files.close(n);
    n = files.open("E:\\out.txt", OpenMode::Append);
    files.writeLine(n, "\xe4");
    files.close(n);
    EXPECT_EQ(readHostFile(e + "/out.txt"), QByteArray("first\r\npartial\r\n\xe4\r\n"));
    EXPECT_EQ(files.fileLength("E:\\out.txt"), 19);
    n = files.open("E:\\out.txt", OpenMode::Output); // output empties the file
    files.close(n);
    EXPECT_EQ(files.fileLength("E:\\out.txt"), 0);
}

TEST_F(FilesTest, FailuresCarryTheirClassicNumbers) {
    writeHostFile(e + "/ro", "x");
    files.setAttributes("E:\\ro", attr::ReadOnly);
    QDir().mkpath(e + "/folder");
    struct Case {
        const char* what;
        std::function<void()> op;
        int number;
    };
    const Case cases[] = {
        {"open a missing file", [&] { files.open("E:\\missing", OpenMode::Input); },
         err::FileNotFound},
        {"open in a missing folder", [&] { files.open("E:\\nodir\\x", OpenMode::Output); },
         err::PathNotFound},
        {"open on an unknown drive", [&] { files.open("Q:\\x", OpenMode::Input); },
         err::PathNotFound},
        {"write a read-only file", [&] { files.open("E:\\ro", OpenMode::Output); },
         err::PathFileAccess},
        {"append to a read-only file", [&] { files.open("E:\\ro", OpenMode::Append); },
         err::PathFileAccess},
        {"open a folder", [&] { files.open("E:\\folder", OpenMode::Input); }, err::PathFileAccess},
        {"delete a read-only file", [&] { files.remove("E:\\ro"); }, err::PathFileAccess},
        {"delete a missing file", [&] { files.remove("E:\\missing"); }, err::FileNotFound},
        {"delete in a missing folder", [&] { files.remove("E:\\nodir\\x"); }, err::PathNotFound},
        {"length of a missing file", [&] { files.fileLength("E:\\missing"); }, err::FileNotFound},
        {"attributes of a missing file", [&] { files.attributes("E:\\missing"); },
         err::FileNotFound},
        {"make an existing folder", [&] { files.makeFolder("E:\\folder"); }, err::PathFileAccess},
        {"make a folder in a missing one", [&] { files.makeFolder("E:\\a\\b"); },
         err::PathNotFound},
        {"copy a missing file", [&] { files.copy("E:\\missing", "E:\\x"); }, err::FileNotFound},
        {"copy onto a read-only file", [&] { files.copy("E:\\ro", "E:\\ro"); },
         err::PathFileAccess},
        {"read an unopened number",
         [&] {
             QByteArray l;
             files.readLine(9, l);
         },
         err::BadFileName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.op), c.number) << c.what;
    EXPECT_EQ(platform::errorDescription(err::FileNotFound), QString("File not found"));
}

TEST_F(FilesTest, DeletingAnOpenFileIsRefused) {
    writeHostFile(e + "/held", "x");
    const int n = files.open("E:\\held", OpenMode::Input);
    EXPECT_EQ(errorOf([&] { files.remove("E:\\held"); }), err::FileAlreadyOpen);
    files.close(n);

    files.setOpenElsewhereCheck([&](const QString& host) { return host.endsWith("/held"); });
    EXPECT_EQ(errorOf([&] { files.remove("E:\\held"); }), err::PathFileAccess);
    files.setOpenElsewhereCheck({});
    files.remove("E:\\held");
    EXPECT_FALSE(files.exists("E:\\held"));
}

TEST_F(FilesTest, AttributesClearedAllowOverwriteAndDelete) {
    writeHostFile(e + "/warn.inf", "old");
    files.setAttributes("E:\\warn.inf", attr::ReadOnly);
    EXPECT_EQ(files.attributes("E:\\warn.inf") & attr::ReadOnly, attr::ReadOnly);
    files.setAttributes("E:\\warn.inf", attr::Normal);
    EXPECT_EQ(files.attributes("E:\\warn.inf"), attr::Normal);
    const int n = files.open("E:\\warn.inf", OpenMode::Output);
    files.close(n);
    files.remove("E:\\warn.inf");
    EXPECT_FALSE(files.exists("E:\\warn.inf"));
}

TEST_F(FilesTest, HiddenFilesAreNotReplacedUntilCleared) {
    writeHostFile(e + "/h", "old");
    files.setAttributes("E:\\h", attr::Hidden);
    if (!(files.attributes("E:\\h") & attr::Hidden))
        GTEST_SKIP() << "this filesystem keeps no user attributes, so no hidden bit";
    EXPECT_EQ(errorOf([&] { files.open("E:\\h", OpenMode::Output); }), err::PathFileAccess);
    files.setAttributes("E:\\h", attr::Normal);
    EXPECT_EQ(files.attributes("E:\\h"), attr::Normal);
    files.close(files.open("E:\\h", OpenMode::Output));
}

TEST_F(FilesTest, CopyReplacesTheTargetAndBinaryReads) {
    writeHostFile(e + "/src", QByteArray(200000, 'a') + "end");
    writeHostFile(e + "/dst", "previous content that is longer than nothing");
    files.copy("E:\\src", "E:\\dst", true);
    EXPECT_EQ(readHostFile(e + "/dst"), QByteArray(200000, 'a') + "end");

    const int n = files.open("E:\\dst", OpenMode::BinaryRead);
    EXPECT_EQ(files.read(n, 64).size(), 64);
    EXPECT_EQ(files.lengthOf(n), 200003);
    EXPECT_EQ(files.read(n, 1000000).size(), 200003 - 64);
    EXPECT_TRUE(files.read(n, 10).isEmpty());
    files.close(n);

    const int b = files.open("E:\\created", OpenMode::Binary); // binary creates a missing file
    files.close(b);
    EXPECT_EQ(files.fileLength("E:\\created"), 0);
}
