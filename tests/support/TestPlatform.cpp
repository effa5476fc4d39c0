#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace testing_support {

TestPlatform::TestPlatform(platform::ClockKind clock) {
    platform::PlatformOptions options;
    options.backend = platform::Backend::Simulated;
    options.clock = clock;
    options.prefixRoot = dir_.path() + QStringLiteral("/prefix");
    options.binaryFolder = dir_.path() + QStringLiteral("/bin");
    QDir().mkpath(options.binaryFolder);
    platform_ = std::make_unique<platform::Platform>(options, &pieces_);
}

QString TestPlatform::makeDrive(QChar letter) {
    const QString folder = dir_.path() + QStringLiteral("/drive-") + letter.toLower();
    QDir().mkpath(folder);
    platform_->prefix().mapDrive(letter, folder);
    return folder;
}

QByteArray readHostFile(const QString& hostPath) {
    QFile f(hostPath);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << hostPath.toStdString();
    return f.readAll();
}

void writeHostFile(const QString& hostPath, const QByteArray& bytes) {
    QFile f(hostPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << hostPath.toStdString();
    f.write(bytes);
}

} // namespace testing_support
