#include "install/MD5Driver.h"
#include "install/RunningDigest.h"
#include "platform/Ansi.h"
#include "platform/Error.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"

#include <gtest/gtest.h>

using testing_support::TestPlatform;

namespace {

// The usual lower-case form with the odd rule for bytes below 0x10, worked out apart.
QString expectedHex(const QByteArray& bytes) {
    return testing_support::unitDigestText(bytes);
}

QByteArray patterned(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return b;
}

} // namespace

TEST(MD5Driver, DigestTextVectors) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0Cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MD5Driver::DigestText(QString::fromUtf8(c.text)), QString::fromUtf8(c.digest))
            << c.text;
}

TEST(MD5Driver, DigestToHexWritesLowBytesWithAnUpperCaseDigit) {
    MD5Driver::Digest d{};
    for (int i = 0; i < 16; ++i)
        d[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i < 8 ? i * 2 + 1 : 0xF0 + i);
    EXPECT_EQ(MD5Driver::DigestToHex(d), QStringLiteral("01030507090B0D0Ff8f9fafbfcfdfeff"));
}

TEST(MD5Driver, TextToAnsiBytesIsWindows1252) {
    EXPECT_EQ(MD5Driver::TextToAnsiBytes(QStringLiteral("A\u00e9\u20ac\u4e2d")),
              QByteArray("A\xe9\x80?"));
    // A character's code, not UTF-8: "é" digests as the one byte 0xE9.
    EXPECT_EQ(MD5Driver::DigestText(QStringLiteral("\u00e9")), expectedHex(QByteArray("\xe9")));
}

TEST(MD5Driver, SplitUpdatesGiveTheSameDigest) {
    const QByteArray data = patterned(1000);
    MD5Driver::MD5Context context;
    MD5Driver::MD5Init(context);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    MD5Driver::MD5Update(context, p, 0);
    MD5Driver::MD5Update(context, p, 63);
    MD5Driver::MD5Update(context, p + 63, 937);
    MD5Driver::Digest digest{};
    MD5Driver::MD5Final(digest, context);
    EXPECT_EQ(MD5Driver::DigestToHex(digest), expectedHex(data));
}

TEST(MD5Driver, FileDigestsEqualTextDigestsForEveryLength) {
    TestPlatform tp;
    const QString path = QStringLiteral("C:\\Temp\\digest.bin");
    tp.files().makeFolder(QStringLiteral("C:\\Temp"));
    const QString serial = QStringLiteral("TV123456");
    for (int size : {0, 1, 63, 64, 65, 65536, 1024 * 1024 + 1}) {
        const QByteArray data = patterned(size);
        testing_support::writeHostFile(tp.hostPath(path), data);
        EXPECT_EQ(MD5Driver::DigestFile(tp.platform(), path), expectedHex(data)) << size;
        EXPECT_EQ(MD5Driver::DigestFileAndText(tp.platform(), path, serial),
                  MD5Driver::DigestText(platform::fromAnsi(data) + serial))
            << size;
        EXPECT_EQ(tp.files().openCount(), 0) << "every file is closed again";
    }
}

TEST(MD5Driver, MissingFile) {
    TestPlatform tp;
    const QString path = QStringLiteral("C:\\nothing.bin");
    try {
        MD5Driver::DigestFile(tp.platform(), path);
        ADD_FAILURE() << "DigestFile opens for reading only";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number, platform::err::FileNotFound);
    }
    EXPECT_FALSE(tp.files().exists(path));
    EXPECT_EQ(MD5Driver::DigestFileAndText(tp.platform(), path, QStringLiteral("abc")),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(tp.files().exists(path)) << "created empty";
    EXPECT_EQ(tp.files().fileLength(path), 0);
    EXPECT_EQ(tp.files().openCount(), 0);
}

namespace {
// A clock on which every reading of the tick count moves time on by 3 ms.
class CountingClock : public platform::Clock {
public:
    std::uint32_t tickCount() const override { return now += 3; }
    void letEventsRun(std::uint32_t) override { ++pumps; }
    mutable std::uint32_t now = 0;
    int pumps = 0;

protected:
    void timerStarted(platform::Timer*) override {}
    void timerStopped(platform::Timer*) override {}
};
} // namespace

TEST(MD5Driver, DigestFileAndTextLetsEventsRunWhileItReads) {
    TestPlatform tp;
    const QString path = QStringLiteral("C:\\big.bin");
    const QByteArray data = patterned(4 * 1024 * 1024);
    testing_support::writeHostFile(tp.hostPath(path), data);
    CountingClock clock;
    EXPECT_EQ(MD5Driver::DigestFileAndText(tp.files(), clock, path, QString()), expectedHex(data));
    EXPECT_GT(clock.pumps, 0);
}

// Finished as often as asked, at any point of the bytes: each answer is the digest of the
// bytes so far (and of them with the text after), and the bytes go on from there unchanged.
TEST(MD5Driver, ARunningDigestFinishesWithoutEnding) {
    const QByteArray data = patterned(200000);
    const QString serial = QStringLiteral("TV\u00e9123");
    const QByteArray serialBytes = QByteArray("TV") + '\xe9' + "123"; // Windows-1252
    MD5Driver::RunningDigest running;
    EXPECT_EQ(running.hexWithText(QString()), expectedHex(QByteArray()));
    qsizetype at = 0;
    for (const qsizetype piece : {0, 1, 62, 1, 64, 65, 4096, 65536, 130175}) {
        running.add(QByteArrayView(data.constData() + at, piece));
        at += piece;
        const QByteArray so = data.left(at);
        EXPECT_EQ(running.hexWithText(QString()), expectedHex(so)) << at;
        EXPECT_EQ(running.hexWithText(serial), expectedHex(so + serialBytes)) << at;
        EXPECT_EQ(running.hexWithText(QString()), expectedHex(so))
            << "unchanged by finishing, " << at;
    }
    ASSERT_EQ(at, data.size());
}

// Far more than may wait for the digest at once, in pieces small enough to be gathered into
// blocks and in pieces larger than a block: the producer is held back, never a byte lost.
TEST(MD5Driver, ARunningDigestKeepsUpWithAProducerFarAhead) {
    const QByteArray data = patterned(3 * 1024 * 1024 + 17);
    for (const qsizetype piece : {1000, 70000, 1 << 20}) {
        MD5Driver::RunningDigest running;
        for (qsizetype at = 0; at < data.size(); at += piece)
            running.add(QByteArrayView(data.constData() + at, std::min(piece, data.size() - at)));
        EXPECT_EQ(running.hexWithText(QString()), expectedHex(data)) << piece;
    }
}
