#include "run/AnswerCleaner.h"
#include "run/RunUpdate.h"
#include "support/AnswerReference.h"
#include "support/TestPlatform.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <gtest/gtest.h>

using testing_support::cleanedPlainly;

namespace {

// Fed in pieces of the given sizes (the rest in one piece).
QByteArray cleanedInPieces(const QByteArray& answer, const QList<qsizetype>& sizes) {
    QByteArray out;
    AnswerCleaner cleaner([&out](QByteArrayView bytes) { out.append(bytes); });
    qsizetype at = 0;
    for (qsizetype size : sizes) {
        size = std::min(size, answer.size() - at);
        cleaner.feed(QByteArrayView(answer.constData() + at, size));
        at += size;
    }
    cleaner.feed(QByteArrayView(answer.constData() + at, answer.size() - at));
    cleaner.finish();
    return out;
}

const QByteArray kAnswers[] = {
    "",
    "*",
    "*\r\n  abc\t\r\n\t\t\r\nfoo\tbar\r\n   \r\n\x0b x \x0c\r\na\nb\r\nSt\xe9phane \r\nlast",
    "a \t b\r\n \t \r\r\n\r\r\nx",
    "\r\n\n\r\r\n",           // an LF after a CR LF is a line of its own
    "lone\nLF\n\r\n \n \r",   // an LF is part of the line, and not a space
    "a   \t   \r\n   \t   b", // spaces before and after the break
    QByteArray("nul\0byte \r", 10),
};

} // namespace

// Wherever the pieces break (inside a run of spaces, between a CR and its LF, one byte at a
// time), the output is the same as the plain rules give.
TEST(AnswerCleaner, AnyPiecesGiveTheSameLines) {
    for (const QByteArray& answer : kAnswers) {
        const QByteArray expected = cleanedPlainly(answer);
        SCOPED_TRACE(answer.toStdString());
        EXPECT_EQ(cleanedInPieces(answer, {}), expected);
        for (qsizetype cut = 0; cut <= answer.size(); ++cut)
            EXPECT_EQ(cleanedInPieces(answer, {cut}), expected) << "cut at " << cut;
        EXPECT_EQ(cleanedInPieces(answer, QList<qsizetype>(answer.size(), 1)), expected);
    }
}

// Lines longer than what the cleaner holds at once, and runs of spaces longer than that which
// stand between content, split over pieces.
TEST(AnswerCleaner, LinesLongerThanItsBuffer) {
    const QByteArray longWord(3 << 20, 'x');
    const QByteArray spaces(700000, ' ');
    const struct {
        QByteArray answer;
        QList<qsizetype> pieces;
    } cases[] = {
        {"*\r\n" + longWord + "\r\nend\r\n", {}},
        {"\t " + longWord + " \t\r\n", {65536, 65536}},
        {"a" + spaces + "b\r\n", {1, 65536, 300000}},
        {"a" + spaces + "\t\r\nb", {1, 700000}},
        {spaces + "\r\n" + spaces, {100000}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(cleanedInPieces(c.answer, c.pieces) == cleanedPlainly(c.answer))
            << c.answer.size() << " bytes";
}

// A read that fails loses the line under way; a line is whole once what follows its CR was
// read, as a line reader that peeks for the LF has it.
TEST(AnswerCleaner, AFailedReadEndsAtTheLastWholeLine) {
    const struct {
        QList<QByteArray> pieces; // read before the failure
        QByteArray kept;
    } cases[] = {
        {{}, ""},
        {{"abc"}, ""},
        {{"abc\r\n"}, "abc\r\n"},
        {{"abc\r"}, ""}, // the read after the CR failed
        {{"abc\r", "\n"}, "abc\r\n"},
        {{"abc\r", "x"}, "abc\r\n"},
        {{" a\r\n\t\r\nb c"}, "a\r\n"},
        {{"a\r\nb", QByteArray(300000, 'c')}, "a\r\n"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        AnswerCleaner cleaner([&out](QByteArrayView bytes) { out.append(bytes); });
        for (const QByteArray& piece : c.pieces)
            cleaner.feed(piece);
        const std::int64_t end = cleaner.endAtLastLine();
        EXPECT_EQ(out.left(end), c.kept) << c.pieces.join('|').toStdString();
        EXPECT_GE(out.size(), end);
    }
}

// Cleaning the answer on the file layer, whose reads come in blocks of 64 KiB: a CR as the last
// byte of a block with its LF in the next, spaces and TABs across a block's end, a line longer than
// a block; and the file's content around the boundary shifted byte by byte.
TEST(CleanAnswerLines, AcrossTheFileLayersBlocks) {
    testing_support::TestPlatform tp;
    const QString unit = tp.makeDrive(QLatin1Char('E'));
    constexpr qsizetype kBlock = 64 * 1024;
    const QByteArray tails[] = {"\r\nnext\r\n", "  \t  more \r\n", "\t\r\r\n\n x"};
    for (const QByteArray& tail : tails) {
        for (qsizetype before = kBlock - 4; before <= kBlock + 2; ++before) {
            // A line that ends right before the tail, so the tail lands on the block's end.
            QByteArray answer = "*\r\n" + QByteArray(before - 3 - 1, 'a') + " " + tail;
            answer += QByteArray(3 * kBlock, 'z') + " \t\r\nend";
            testing_support::writeHostFile(unit + QStringLiteral("/answer"), answer);
            platform::Files& files = tp.files();
            const int in = files.open(QStringLiteral("E:\\answer"), platform::OpenMode::Input);
            const int out = files.open(QStringLiteral("E:\\clean"), platform::OpenMode::Output);
            CleanAnswerLines(files, tp.platform().clock(), in, out);
            files.closeAll();
            EXPECT_TRUE(testing_support::readHostFile(unit + QStringLiteral("/clean")) ==
                        cleanedPlainly(answer))
                << tail.toStdString() << " at " << before;
        }
    }
}
