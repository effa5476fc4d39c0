#pragma once

#include "core/LogFile.h"
#include "platform/Ansi.h"
#include "support/TestPlatform.h"

#include <QDateTime>
#include <QStringList>
#include <gtest/gtest.h>

namespace testing_support {

// Reads a log written since `since` back into the texts that were handed to AppendLogLine:
// every line must start with a date-time stamp of that period; a physical line without a
// stamp continues the text before it (a text with its own line breaks).
class LogReader {
public:
    LogReader() : since_(QDateTime::currentDateTime().addSecs(-1)) {}

    QStringList texts(const QString& hostPath) const {
        const QByteArray bytes = readHostFile(hostPath);
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n")) << "every line ends with CR LF";
        QStringList stamps;
        const QDateTime until = QDateTime::currentDateTime().addSecs(1);
        for (QDateTime t = since_; t <= until; t = t.addSecs(1))
            stamps << GeneralDateText(t);
        QStringList out;
        const QString text = platform::fromAnsi(bytes);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.pop_back();
        for (const QString& line : lines) {
            QString stamp;
            for (const QString& s : stamps)
                if (line.startsWith(s))
                    stamp = s;
            if (stamp.isEmpty()) {
                EXPECT_FALSE(out.isEmpty())
                    << "the first line has no stamp: " << line.toStdString();
                if (!out.isEmpty())
                    out.back() += QStringLiteral("\r\n") + line;
            } else {
                out << line.mid(stamp.size());
            }
        }
        return out;
    }

private:
    QDateTime since_;
};

} // namespace testing_support
