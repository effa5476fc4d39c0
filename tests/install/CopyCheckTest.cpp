#include "install/CopyCheck.h"
#include "platform/Error.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"

#include <QDir>
#include <gtest/gtest.h>

using testing_support::TestPlatform;

// The check of bytes taken in any pieces, or of a file holding them, is the library's hash of
// the bytes taken at once; different bytes give a different check.
TEST(CopyCheck, PiecesAndFilesGiveTheHashOfTheWhole) {
    QByteArray data(300000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 37 + i / 11) & 0xff);
    for (const qsizetype piece : {1, 63, 4096, 65536, 300000}) {
        CopyCheck check;
        for (qsizetype at = 0; at < data.size(); at += piece)
            check.add(QByteArrayView(data.constData() + at, std::min(piece, data.size() - at)));
        EXPECT_EQ(check.text(), testing_support::copyCheckText(data)) << piece;
    }
    EXPECT_EQ(CopyCheck().text(), testing_support::copyCheckText(QByteArray()));
    EXPECT_EQ(CopyCheck().text().size(), 32);
    QByteArray changed = data;
    changed[150000] = static_cast<char>(changed[150000] ^ 1);
    EXPECT_NE(testing_support::copyCheckText(changed), testing_support::copyCheckText(data));

    TestPlatform tp;
    QDir().mkpath(tp.hostPath("C:\\Temp"));
    testing_support::writeHostFile(tp.hostPath("C:\\Temp\\a.qd"), data);
    EXPECT_EQ(CopyCheck::ofFile(tp.files(), "C:\\Temp\\a.qd"),
              testing_support::copyCheckText(data));
    EXPECT_EQ(tp.files().openCount(), 0);
    EXPECT_THROW(CopyCheck::ofFile(tp.files(), "C:\\Temp\\missing.qd"), platform::Error);
}
