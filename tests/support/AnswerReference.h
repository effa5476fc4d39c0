#pragma once

// Plain Qt only: the fuzz targets include this too, in a build without gtest or the test
// platform.
#include <QByteArray>

namespace testing_support {

// The cleaning rules the plain way, a whole answer at a time: lines end at CR or CR LF (a lone
// LF is part of its line), every TAB goes, spaces go at both ends, empty lines go, each line is
// written with CR LF; the last line may lack its end.
inline QByteArray cleanedPlainly(const QByteArray& answer) {
    QByteArray out;
    QByteArray line;
    auto endLine = [&] {
        line.replace('\t', QByteArray());
        qsizetype start = 0;
        qsizetype end = line.size();
        while (start < end && line[start] == ' ')
            ++start;
        while (end > start && line[end - 1] == ' ')
            --end;
        if (end > start)
            out += line.mid(start, end - start) + "\r\n";
        line.clear();
    };
    for (qsizetype i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\r') {
            endLine();
            if (i + 1 < answer.size() && answer[i + 1] == '\n')
                ++i;
        } else {
            line += answer[i];
        }
    }
    if (!line.isEmpty())
        endLine();
    return out;
}

} // namespace testing_support
