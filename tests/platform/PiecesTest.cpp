/*
 * Tests the small platform pieces one by one: message boxes, the Windows-1252 conversion, the
 * errno mapping, the ini configuration, the process list and two controls. Files are written below
 * a QTemporaryDir, and LinuxProcesses is handed a folder laid out like /proc, so a test decides
 * which processes exist and what they hold open. Starting a program is the exception: a real child
 * runs, and the test reads what it wrote through a named pipe. The controls are plain objects
 * here, without any window.
 */
#include "platform/Ansi.h"
#include "platform/Config.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "platform/MessageBoxes.h"
#include "platform/SystemInfo.h"
#include "platform/linux/LinuxProcesses.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

TEST(MessageBoxes, ScriptedBoxesAreRecordedInOrder) {
    TestPlatform tp;
    MessageBoxes& boxes = tp.platform().messageBoxes();
    std::vector<QString> seenWhileOpen;
    // The hook collects the title at each show, so three entries at the end mean it ran once per
    // box.
    tp.boxes().onShow = [&](const MessageBoxRecord& r) { seenWhileOpen.push_back(r.title); };
    boxes.show("first", "Tovrin Updater Error", MsgIcon::Critical);
    boxes.show("second\r\nline", "", MsgIcon::None);
    boxes.show("third", "Tovrin USB Updater", MsgIcon::Information);
    ASSERT_EQ(tp.boxes().shown.size(), 3u);
    EXPECT_EQ(tp.boxes().shown[0].text, QString("first"));
    EXPECT_EQ(tp.boxes().shown[0].icon, MsgIcon::Critical);
    EXPECT_EQ(tp.boxes().shown[1].text, QString("second\r\nline"));
    // A null and an empty QString compare equal, so this checks that no default title was put in.
    EXPECT_EQ(tp.boxes().shown[1].title, QString());
    EXPECT_EQ(tp.boxes().shown[2].icon, MsgIcon::Information);
    EXPECT_EQ(seenWhileOpen.size(), 3u);
}

TEST(Ansi, Windows1252BothWays) {
    // The expected bytes are split into several literals because a \x escape swallows every hex
    // digit after it: "\xe4by" would read b as a third digit. In this code page ä is E4, € is 80,
    // the curly quotes are 93 and 94, and Œ is 8C.
    EXPECT_EQ(toAnsi(QString::fromUtf8("Täby €5 “q” Œ")), QByteArray("T\xe4"
                                                                     "by \x80"
                                                                     "5 \x93q\x94 \x8c"));
    EXPECT_EQ(fromAnsi("T\xe4"
                       "by \x80\x9f"),
              QString::fromUtf8("Täby €Ÿ"));
    // The emoji takes two UTF-16 units in a QString but must become one question mark, not two.
    // With the one for Ω and the plain x that makes three bytes.
    EXPECT_EQ(toAnsi(QString::fromUtf8("Ω😀x")), QByteArray("??x"))
        << "one ? per character without a code";
    // The loop includes 81, 8D, 8F, 90 and 9D, to which the code page gives no printable
    // character. They too must come back as the same byte, so bytes survive a trip through
    // QString.
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(toAnsi(fromAnsi(one)), one) << b;
    }
}

TEST(Error, ErrnoValuesMapOntoClassicNumbers) {
    // Two errno values may share one number, as EACCES and EROFS do, so the mapping cannot be
    // turned round.
    const std::pair<int, int> cases[] = {
        {ENOENT, err::FileNotFound},     {ENOTDIR, err::PathNotFound},
        {EACCES, err::PermissionDenied}, {EROFS, err::PermissionDenied},
        {ENOSPC, err::DiskFull},         {EIO, err::DeviceIo},
        {ENOMEDIUM, err::DiskNotReady},  {EBUSY, err::PathFileAccess},
        {EINVAL, err::BadFileName},
    };
    for (auto [e, n] : cases)
        EXPECT_EQ(errnoToNumber(e), n) << e;
    EXPECT_EQ(errnoError(ENOSPC).description, QString("Disk full"));
}

TEST(Config, ReadsTheIniFileAndTakesOverrides) {
    QTemporaryDir dir;
    writeHostFile(dir.path() + "/c.conf",
                  "; comment\n[Server]\nBaseAddress = http://example.test/\n"
                  "TokenText=\"abc\"\n[System]\nWindowsVersion=6.1\n");
    Config config(dir.path() + "/c.conf");
    // Section and key are asked for in lower case though the file has mixed case, and the blanks
    // around the equals sign are not part of the value.
    EXPECT_EQ(config.value("server", "baseaddress"), QString("http://example.test/"));
    EXPECT_EQ(config.value("Server", "TokenText"), QString("abc"));
    EXPECT_EQ(config.value("Server", "Missing", "fallback"), QString("fallback"));
    // A value set by the program wins over the one read from the file for later reads.
    config.set("Server", "BaseAddress", "http://override/");
    EXPECT_EQ(config.value("Server", "BaseAddress"), QString("http://override/"));

    // "6.1" is split at the dot into major 6 and minor 1. The file names no WindowsPlatform, and
    // the platform id is then 2, the NT family.
    const WindowsVersion v = WindowsVersion::fromConfig(config);
    EXPECT_EQ(v.major, 6);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.platformId, 2);
    const WindowsVersion def = WindowsVersion::fromConfig(Config());
    EXPECT_EQ(def.major, 5) << "the NT 5.0 family by default";
    EXPECT_EQ(def.minor, 0);
}

TEST(Config, AByteOrderMarkDoesNotHideTheFirstSection) {
    QTemporaryDir dir;
    // The mark's three bytes stand right before the bracket. If they stayed there, the line would
    // not begin a section, the version would not be found under System, and the default major 5
    // would come out instead of 4.
    writeHostFile(dir.path() + "/c.conf", "\xEF\xBB\xBF[System]\r\nWindowsVersion=4.0\r\n");
    EXPECT_EQ(WindowsVersion::fromConfig(Config(dir.path() + "/c.conf")).major, 4);
}

// A ";" or "#" after a space or tab begins a comment; one inside the value or between quotes
// is part of it.
TEST(Config, ACommentAfterAValueIsNotPartOfIt) {
    // Each row goes into a file of its own. "abc#def ; the note" shows both halves of the rule:
    // the # follows a letter and stays, while the ; follows a blank and ends the value, whose
    // trailing blank goes too. In the quoted row the first ; also follows a blank, but the quotes
    // protect it.
    const struct {
        const char* line;
        const char* value;
    } cases[] = {
        {"WindowsVersion=5.0      ; major.minor or major", "5.0"},
        {"WindowsVersion=4.90\t# the 9x family", "4.90"},
        {"TokenText=abc;def", "abc;def"},
        {"TokenText=abc#def ; the note", "abc#def"},
        {"BaseAddress=http://host/a#frag", "http://host/a#frag"},
        {"TokenText=\"a ; b\" ; the note", "a ; b"},
        {"TokenText= ; only a comment", ""},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        writeHostFile(dir.path() + "/c.conf", QByteArray("[S]\n") + c.line + "\n");
        const Config config(dir.path() + "/c.conf");
        // The key is the text before the first equals sign, so the table needs no column for it.
        const QString key = QString::fromLatin1(c.line).section(QLatin1Char('='), 0, 0);
        EXPECT_EQ(config.value("S", key), QString::fromLatin1(c.value)) << c.line;
    }
    // The same rule seen through WindowsVersion: the minor number is 90 despite the note behind
    // it, and "9x" gives platform id 1 despite its own.
    QTemporaryDir dir;
    writeHostFile(dir.path() + "/c.conf",
                  "[System]\nWindowsVersion=4.90      ; Me\nWindowsPlatform=9x # family\n");
    const WindowsVersion v = WindowsVersion::fromConfig(Config(dir.path() + "/c.conf"));
    EXPECT_EQ(v.major, 4);
    EXPECT_EQ(v.minor, 90);
    EXPECT_EQ(v.platformId, 1);
}

// The eject tool and the server read this file by the same rules (common::IniFile).
TEST(Config, ReadsTheSharedFileAsTheEjectToolAndTheServerDo) {
    QTemporaryDir dir;
    // A note behind a section header must not become part of the section's name. The # in
    // TokenText comes straight after the equals sign, with no blank before it, so it belongs to
    // the value.
    writeHostFile(dir.path() + "/c.conf",
                  "[System] ; note\nWindowsVersion=4.0\n[Server] ; note\nTokenText=#abc\n");
    const Config config(dir.path() + "/c.conf");
    EXPECT_EQ(WindowsVersion::fromConfig(config).major, 4);
    EXPECT_EQ(config.value("Server", "TokenText"), QString("#abc"));
}

TEST(Processes, LinuxNamesComeFromCommInPidOrder) {
    QTemporaryDir proc;
    // The pids are out of order on purpose. Sorted as text, 87 would come after 1234; sorted as
    // numbers, bash comes second. "self" is not a pid and must be left out, and the line break
    // that ends each comm is not part of the name.
    const std::pair<const char*, const char*> entries[] = {
        {"1", "systemd\n"}, {"1234", "TovrinUpdater\n"}, {"87", "bash\n"}, {"self", ""}};
    for (auto [pid, comm] : entries) {
        QDir().mkpath(proc.path() + "/" + pid);
        writeHostFile(proc.path() + "/" + pid + "/comm", comm);
    }
    LinuxProcesses processes(proc.path());
    EXPECT_EQ(processes.runningNames(), QStringList({"systemd", "bash", "TovrinUpdater"}));
}

TEST(Processes, LinuxFindsAFileHeldOpenByAnotherProcess) {
    QTemporaryDir proc;
    QTemporaryDir files;
    const QString held = files.path() + "/held.qd";
    const QString free = files.path() + "/free.qd";
    writeHostFile(held, "x");
    writeHostFile(free, "y");
    // A made-up process 4242: a link in its fd folder stands for an open descriptor, as in the
    // real /proc.
    QDir().mkpath(proc.path() + "/4242/fd");
    QFile::link(held, proc.path() + "/4242/fd/3");        // a regular file
    QFile::link("/dev/null", proc.path() + "/4242/fd/0"); // a device
    LinuxProcesses processes(proc.path());
    EXPECT_TRUE(processes.openElsewhere(held));
    // This file differs from the held one only in that no link leads to it. A file that does not
    // exist, as below, counts as not open instead of raising an error.
    EXPECT_FALSE(processes.openElsewhere(free));
    EXPECT_FALSE(processes.openElsewhere(files.path() + "/missing"));
}

TEST(Processes, LinuxStartPassesArgumentsUnsplit) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/with space";
    QDir().mkpath(folder);
    const QString script = folder + "/tool";
    // The script prints each argument followed by a bar into "args" beside itself, so an argument
    // split at its blank would show up as one bar too many.
    writeHostFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The child runs on its own: it writes into a pipe, and everything it wrote is there once
    // it closes its end (a file could be read between its creation and the write).
    const QByteArray pipe = QFile::encodeName(folder + "/args");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // The reading end must be open before the child starts, and without blocking: a blocking open
    // of a named pipe waits for a writer, and the only writer is the child started below. The
    // child's own open then finds a reader and goes ahead.
    const int fd = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    LinuxProcesses processes;
    ASSERT_TRUE(processes.start(script, {"-Eject:E:", "a b"}, true));
    QByteArray written;
    for (;;) {
        // A reader of a pipe no writer has opened yet waits; the bound only ends a broken run.
        pollfd ready{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the tool wrote nothing";
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero bytes mean that the writer has closed its end; poll reports that hang-up as ready
        // too, so the loop gets here.
        if (n == 0)
            break;
        // EAGAIN is no failure, it only sends the loop back to poll.
        ASSERT_TRUE(n > 0 || errno == EAGAIN);
        if (n > 0)
            written.append(buffer, n);
    }
    ::close(fd);
    // Two bars for two arguments: "a b" arrived whole.
    EXPECT_EQ(written, QByteArray("-Eject:E:|a b|"));
    EXPECT_FALSE(processes.start(folder + "/missing", {}, false));
}

TEST(Controls, ProgressBarRefusesValuesOutsideItsRange) {
    ProgressBar bar;
    bar.setValue(80);
    bar.setValue(87);
    // Setting the same value again leaves no second entry: the history below holds 87 once.
    bar.setValue(87);
    // A refused value throws and changes nothing, neither the value nor the history.
    EXPECT_THROW(bar.setValue(101), Error);
    EXPECT_THROW(bar.setValue(-1), Error);
    EXPECT_EQ(bar.value(), 87);
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // its argument.
    EXPECT_EQ(bar.history(), (std::vector<int>{80, 87}));
}

TEST(Controls, ProgressBarKeepsOnlyItsLatestValues) {
    // A program left running for months shows a run's steps over and over.
    ProgressBar bar;
    // The remainder stays between 0 and 99, which the bar accepts, and neighbouring steps always
    // differ, so no step is dropped as a repeat.
    for (std::size_t i = 0; i < 3 * ProgressBar::kHistory; ++i)
        bar.setValue(static_cast<int>(i % 100));
    // The size is only bounded from above, so the bar may drop old entries in blocks, but the
    // newest two must be there in order.
    EXPECT_LE(bar.history().size(), ProgressBar::kHistory);
    EXPECT_EQ(bar.history().back(), static_cast<int>((3 * ProgressBar::kHistory - 1) % 100));
    EXPECT_EQ(bar.history()[bar.history().size() - 2],
              static_cast<int>((3 * ProgressBar::kHistory - 2) % 100));
}

TEST(Controls, CheckBoxClickTogglesAndGreyedBecomesClear) {
    CheckBox box;
    int clicks = 0;
    QObject::connect(&box, &CheckBox::clicked, [&] { ++clicks; });
    box.click();
    EXPECT_EQ(box.value(), 1);
    box.setValue(2);
    // The box goes from greyed, 2, to clear, 0; it neither counts on nor becomes checked.
    box.click();
    EXPECT_EQ(box.value(), 0);
    // The two clicks are counted, while setValue(2) gives no click.
    EXPECT_EQ(clicks, 2);
}
