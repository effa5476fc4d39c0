/*
 * Exercises file access by drive-letter names against real files. Each test gets a fresh platform
 * with a host folder that stands for drive E. A test usually arranges files through the host path,
 * acts through names such as E:\a, and then looks at the bytes on the host, so the layer is not
 * checked by its own answers alone. Failures arrive as thrown errors, which are compared by
 * number.
 */
#include "platform/Files.h"
#include "platform/Error.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::Files;
using platform::OpenMode;
using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;
namespace attr = platform::attr;
namespace err = platform::err;

namespace {

// Gives the number of the error thrown, or 0 when nothing was thrown, so 0 stands for success in
// the tables below. Other kinds of exception pass through and fail the test.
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
    // Must stay the first member: files refers into it and the drive is made from it, and members
    // are initialised in the order of their declaration.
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
    // 1, 2 and 5 are taken, so the answer is 3 and not one past the highest.
    EXPECT_EQ(files.nextFileNumber(), 3);
    files.close(1);
    EXPECT_EQ(files.nextFileNumber(), 1) << "a gap below the others is taken first";
    files.open("E:\\a", OpenMode::Input, 1);
    files.open("E:\\a", OpenMode::Input, 3);
    files.open("E:\\a", OpenMode::Input, 4);
    // 1 to 5 are now all taken, so the next is 6.
    EXPECT_EQ(files.nextFileNumber(), 6);
    // It is the number 4 that is refused, not the file, which is already open several times for
    // input.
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
    // A line end at the very end of the file adds no empty line after it. In "\r\r\n" the first CR
    // ends one empty line and the CR LF pair a second. With 65535 bytes before it, the CR is the
    // last byte of the first 64 KiB and the LF the first of the next; an LF not swallowed there
    // would show up as "\nq".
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
        // The result, not the content, tells the end, because an empty line is a valid line.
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
    // write adds no line end, so the next call completes the same line.
    files.write(n, "part");
    files.writeLine(n, "ial");
    files.close(n);
    n = files.open("E:\\out.txt", OpenMode::Append);
    // A single byte above 0x7F has to arrive as that byte, with no conversion to UTF-8.
    files.writeLine(n, "\xe4");
    files.close(n);
    EXPECT_EQ(readHostFile(e + "/out.txt"), QByteArray("first\r\npartial\r\n\xe4\r\n"));
    // 7 bytes for "first", 9 for "partial" and 3 for the last line, CR LF included.
    EXPECT_EQ(files.fileLength("E:\\out.txt"), 19);
    n = files.open("E:\\out.txt", OpenMode::Output); // output empties the file
    files.close(n);
    EXPECT_EQ(files.fileLength("E:\\out.txt"), 0);
}

// Small writes are gathered, large ones go straight out: in any mix the bytes keep their order;
// a cut goes back to a length written so far, buffered bytes included, and writing goes on from
// there. Blocks read back the same bytes.
TEST_F(FilesTest, WritesOfAnySizeKeepTheirOrder) {
    const QByteArray big(200000, 'b');
    const QByteArray huge(70000, 'h');
    int n = files.open("E:\\out.bin", OpenMode::Output);
    files.write(n, big);
    files.write(n, "small");
    files.write(n, huge);
    files.writeLine(n, huge);
    files.write(n, "x");
    // Cuts at 200008, three bytes into the first huge block. The rest of that block, the whole
    // second one and the small "x" written last must all vanish, whether or not they have reached
    // the disk.
    files.truncate(n, big.size() + 5 + 3);
    files.writeLine(n, "end");
    files.close(n);
    // "end" follows directly at 200008. Had the write position stayed where it was before the cut,
    // a gap of zero bytes would lie in between.
    const QByteArray expected = big + "small" + "hhh" + "end\r\n";
    // Compared inside EXPECT_TRUE so that a failure does not print 200 KB of data.
    EXPECT_TRUE(readHostFile(e + "/out.bin") == expected);

    n = files.open("E:\\out.bin", OpenMode::BinaryRead);
    QByteArray back;
    // An empty block marks the end of the file. A block is only a view, so its bytes are copied
    // before the next call.
    for (QByteArrayView block = files.readBlock(n); !block.isEmpty(); block = files.readBlock(n))
        back += block;
    files.close(n);
    EXPECT_TRUE(back == expected);
}

// A file that may not be written or replaced is refused before anything in it changes.
TEST_F(FilesTest, RefusedOpensLeaveTheFileAsItWas) {
    // Read-only bars every mode that writes, while hidden and system are tried with Output alone,
    // the mode that replaces the content.
    const struct {
        int attributes;
        OpenMode mode;
    } cases[] = {
        {attr::ReadOnly, OpenMode::Output}, {attr::ReadOnly, OpenMode::Append},
        {attr::ReadOnly, OpenMode::Binary}, {attr::Hidden, OpenMode::Output},
        {attr::System, OpenMode::Output},
    };
    for (const auto& c : cases) {
        writeHostFile(e + "/kept", "the old content");
        files.setAttributes("E:\\kept", c.attributes);
        // Reads the attribute back to learn whether it was stored; without it the open would
        // rightly succeed and the case would prove nothing.
        if (files.attributes("E:\\kept") != c.attributes)
            continue; // this filesystem keeps only the read-only bit
        EXPECT_EQ(errorOf([&] { files.open("E:\\kept", c.mode); }), err::PathFileAccess)
            << c.attributes;
        // An open that emptied the file before looking at its attributes would return the right
        // error and still lose the content.
        EXPECT_EQ(readHostFile(e + "/kept"), QByteArray("the old content")) << c.attributes;
        // A refused open must not keep its file number.
        EXPECT_EQ(files.openCount(), 0);
        // Cleared so that the next round can write the file again.
        files.setAttributes("E:\\kept", attr::Normal);
    }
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
    // The cases share E:\ro and E:\folder and run in this order. Each one has to fail without a
    // trace, or a later one loses its ground: were the read-only file deleted, the copy onto it
    // would report a missing file instead. A missing folder or an unknown drive gives
    // PathNotFound, and a missing name in an existing folder FileNotFound.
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
             // Number 9 was never opened, so the call fails on the number before any file is
             // involved.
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
    // A file held through this same object gives a different number from one held elsewhere, which
    // is tested below. That is why the file is closed in between.
    EXPECT_EQ(errorOf([&] { files.remove("E:\\held"); }), err::FileAlreadyOpen);
    files.close(n);

    // Stands in for another holder of the file. The check is handed the host path, not the
    // drive-letter name, hence the match on "/held".
    files.setOpenElsewhereCheck([&](const QString& host) { return host.endsWith("/held"); });
    EXPECT_EQ(errorOf([&] { files.remove("E:\\held"); }), err::PathFileAccess);
    // An empty function takes the check away again, and the same delete then succeeds.
    files.setOpenElsewhereCheck({});
    files.remove("E:\\held");
    EXPECT_FALSE(files.exists("E:\\held"));
}

TEST_F(FilesTest, AttributesClearedAllowOverwriteAndDelete) {
    writeHostFile(e + "/warn.inf", "old");
    files.setAttributes("E:\\warn.inf", attr::ReadOnly);
    EXPECT_EQ(files.attributes("E:\\warn.inf") & attr::ReadOnly, attr::ReadOnly);
    // Setting Normal clears the read-only bit, and both the overwrite and the delete below depend
    // on that.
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
    // The hidden bit needs a filesystem with user attributes; where it cannot be stored there is
    // nothing to refuse.
    if (!(files.attributes("E:\\h") & attr::Hidden))
        GTEST_SKIP() << "this filesystem keeps no user attributes, so no hidden bit";
    EXPECT_EQ(errorOf([&] { files.open("E:\\h", OpenMode::Output); }), err::PathFileAccess);
    files.setAttributes("E:\\h", attr::Normal);
    EXPECT_EQ(files.attributes("E:\\h"), attr::Normal);
    // The open has to succeed now; its number is closed at once.
    files.close(files.open("E:\\h", OpenMode::Output));
}

TEST_F(FilesTest, CopyReplacesTheTargetAndBinaryReads) {
    writeHostFile(e + "/src", QByteArray(200000, 'a') + "end");
    writeHostFile(e + "/dst", "previous content that is longer than nothing");
    files.copy("E:\\src", "E:\\dst", true);
    EXPECT_EQ(readHostFile(e + "/dst"), QByteArray(200000, 'a') + "end");

    const int n = files.open("E:\\dst", OpenMode::BinaryRead);
    EXPECT_EQ(files.read(n, 64).size(), 64);
    // The length is that of the whole file, not of what is left after the 64 bytes read.
    EXPECT_EQ(files.lengthOf(n), 200003);
    // Asking for more than is left gives the remaining 199939 bytes, and a read at the end gives
    // an empty array instead of an error.
    EXPECT_EQ(files.read(n, 1000000).size(), 200003 - 64);
    EXPECT_TRUE(files.read(n, 10).isEmpty());
    files.close(n);

    const int b = files.open("E:\\created", OpenMode::Binary); // binary creates a missing file
    files.close(b);
    EXPECT_EQ(files.fileLength("E:\\created"), 0);
}

// A copy read back as it goes gives back every byte once, in order, whether it fits in the
// first range sent to the device, ends on a range's edge or spans several ranges and a tail.
TEST_F(FilesTest, ACopyReadBackGivesEveryByteOnceInOrder) {
    // With ranges of 4 MiB the sizes below are 0 and 3 bytes, exactly two ranges, two ranges and
    // one byte, and three ranges with a tail of 12345.
    const qsizetype range = 4 * 1024 * 1024;
    for (const qsizetype size :
         {qsizetype(0), qsizetype(3), 2 * range, 2 * range + 1, 3 * range + 12345}) {
        SCOPED_TRACE(size);
        QByteArray data(size, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; i / 4099 shifts the pattern as it goes, so a block
        // that is swapped or given twice shows up. Bytes 0 and 256 are both 0, while byte 4352 is
        // 1.
        for (qsizetype i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
        writeHostFile(e + "/src", data);
        // 16 bytes, longer than the two smallest sources, so leftovers of the old target would be
        // seen.
        writeHostFile(e + "/dst", "previous content");
        QByteArray back;
        // The callback may get the data in several pieces, so they are appended and compared as a
        // whole.
        files.copy("E:\\src", "E:\\dst", false, {},
                   [&](QByteArrayView bytes) { back.append(bytes); });
        EXPECT_TRUE(back == data) << back.size();
        EXPECT_TRUE(readHostFile(e + "/dst") == data);
    }
}

// A name on a drive that is a link, a pipe or a folder is never followed or opened: what a link
// points at stays as it was, and nothing waits on a pipe.
TEST_F(FilesTest, LinksPipesAndFoldersAreNeverOpened) {
    const QString outside = tp.dir() + "/outside.txt";
    // Each maker puts one kind of object at E:\x. The links lead out of the drive, one to a real
    // file and one to a name that does not exist.
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
    } kinds[] = {
        {"link to a file", [&](const QString& p) { QFile::link(outside, p); }},
        {"dangling link", [&](const QString& p) { QFile::link(tp.dir() + "/nowhere", p); }},
        {"pipe", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0666), 0); }},
        {"folder", [](const QString& p) { QDir().mkpath(p); }},
    };
    // The attributes flag marks the operations that a folder legitimately allows and that need not
    // fail on a link.
    const struct {
        const char* name;
        std::function<void(Files&)> op;
        bool attributes = false;
    } ops[] = {
        {"open for input", [](Files& f) { f.open("E:\\x", OpenMode::Input); }},
        {"open for output", [](Files& f) { f.open("E:\\x", OpenMode::Output); }},
        {"open for append", [](Files& f) { f.open("E:\\x", OpenMode::Append); }},
        {"open binary", [](Files& f) { f.open("E:\\x", OpenMode::Binary); }},
        {"copy onto it", [](Files& f) { f.copy("E:\\source", "E:\\x"); }},
        {"copy from it", [](Files& f) { f.copy("E:\\x", "E:\\copy"); }},
        {"clear its attributes", [](Files& f) { f.setAttributes("E:\\x", attr::Normal); }, true},
        {"make it read-only", [](Files& f) { f.setAttributes("E:\\x", attr::ReadOnly); }, true},
    };
    writeHostFile(e + "/source", "the server's data");
    for (const auto& kind : kinds) {
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(kind.name) + ", " + op.name);
            writeHostFile(outside, "outside");
            // Permissions unlike the usual ones, so that an attribute change that went through the
            // link would be noticed.
            const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
            QFile::setPermissions(outside, permissions);
            // The previous round may have left a link, a pipe or a folder. The first call removes
            // links and pipes, the second a folder with its content.
            QFile::remove(e + "/x");
            QDir(e + "/x").removeRecursively();
            kind.make(e + "/x");
            const bool isFolder = std::string(kind.name) == "folder";
            if (isFolder && op.attributes)
                continue; // a folder has attributes of its own
            // A link's attributes are left alone without a failure; everything else fails.
            const int error = errorOf([&] { op.op(files); });
            // Attribute calls on a pipe must fail like the opens. For links the error is not
            // checked; the content and permissions of the outside file are the proof there.
            if (!op.attributes || std::string(kind.name) == "pipe") {
                EXPECT_NE(error, 0);
            }
            EXPECT_EQ(files.openCount(), 0);
            EXPECT_EQ(readHostFile(outside), QByteArray("outside"));
            // Qt also reports the rights of the current user, which were not among the bits set,
            // so they are masked out before comparing.
            EXPECT_EQ(QFile::permissions(outside) & ~(QFile::ReadUser | QFile::WriteUser),
                      permissions);
        }
    }
    // Looked at as themselves: a link is there, not a folder, and has no length of its target.
    QDir(e + "/x").removeRecursively();
    ASSERT_TRUE(QFile::link(outside, e + "/x"));
    EXPECT_TRUE(files.exists("E:\\x"));
    EXPECT_FALSE(files.isRegularFile("E:\\x"));
    // Following the link would give the size of the outside file, which is not empty.
    EXPECT_EQ(files.allocatedSize("E:\\x"), 0);
    files.remove("E:\\x");
    EXPECT_TRUE(QFile::exists(outside)) << "removing a link removes only the link";
}

// A plain file or a link in the target's place is replaced, while a protected file or a folder
// there stops the rename. An error of 0 means that the rename must succeed.
TEST_F(FilesTest, RenameReplacesTheTargetLikeWindows) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        int error;
    } cases[] = {
        {"no target", [] {}, 0},
        {"a plain target", [&] { writeHostFile(e + "/b", "old"); }, 0},
        {"a link in the target's place", [&] { QFile::link(tp.dir() + "/outside.txt", e + "/b"); },
         0},
        {"a read-only target",
         [&] {
             writeHostFile(e + "/b", "old");
             files.setAttributes("E:\\b", attr::ReadOnly);
         },
         err::PathFileAccess},
        {"a hidden target",
         [&] {
             writeHostFile(e + "/b", "old");
             files.setAttributes("E:\\b", attr::Hidden);
         },
         err::PathFileAccess},
        {"a folder in the target's place", [&] { QDir().mkpath(e + "/b"); }, err::PathFileAccess},
        {"the source held open", [&] { files.open("E:\\a", OpenMode::Input); },
         err::FileAlreadyOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeHostFile(tp.dir() + "/outside.txt", "outside");
        QFile::remove(e + "/b");
        QDir(e + "/b").removeRecursively();
        writeHostFile(e + "/a", "new");
        c.arrange();
        EXPECT_EQ(errorOf([&] { files.rename("E:\\a", "E:\\b"); }), c.error);
        // One case leaves the source open; without this its number would still be held in what
        // follows.
        files.closeAll();
        if (c.error == 0) {
            EXPECT_EQ(readHostFile(e + "/b"), QByteArray("new"));
            EXPECT_FALSE(QFile::exists(e + "/a"));
        } else {
            // After a refusal the source must still be there with its content, so the caller loses
            // nothing and can try again.
            EXPECT_EQ(readHostFile(e + "/a"), QByteArray("new"));
        }
        // Checked in all cases, but it matters for the link: the rename has to replace the link
        // itself and not write through to its target.
        EXPECT_EQ(readHostFile(tp.dir() + "/outside.txt"), QByteArray("outside"));
        // Clears the read-only or hidden bit before the next round. The test for a plain file is
        // needed because the target may be a folder or absent at this point.
        if (QFileInfo(e + "/b").isFile())
            files.setAttributes("E:\\b", attr::Normal);
    }
    EXPECT_EQ(errorOf([&] { files.rename("E:\\missing", "E:\\b"); }), err::FileNotFound);
    // 0 means that the drive's root could be synced without an error.
    EXPECT_EQ(errorOf([&] { files.syncFolder("E:\\"); }), 0);
    EXPECT_GT(files.space("E:\\").available, 0);
}
