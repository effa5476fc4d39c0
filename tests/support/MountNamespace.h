#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testing_support {

// Runs this test program's case `filter` again in a private mount namespace, with
// `insideVariable` set so that the case knows it is the inner half, and expects it to pass.
// Skips where unshare or a mount namespace is not to be had.
inline void runInMountNamespace(const char* insideVariable, const char* filter) {
    QStringList arguments;
    if (::geteuid() != 0)
        arguments << "--user"
                  << "--map-root-user";
    arguments << "--mount"
              << "--propagation"
              << "private" << QFile::symLinkTarget("/proc/self/exe")
              << QStringLiteral("--gtest_filter=%1").arg(QLatin1String(filter));
    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(insideVariable, "1");
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start("unshare", arguments);
    if (!inside.waitForStarted(10000))
        GTEST_SKIP() << "unshare (util-linux) cannot be started here";
    inside.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(inside.readAll());
    if (output.contains("unshare failed") || output.contains("Operation not permitted"))
        GTEST_SKIP() << "no mount namespace for this user here: " << output.toStdString();
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace testing_support
