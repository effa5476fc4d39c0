#pragma once

#include "core/UpdaterState.h"
#include "install/CopyCheck.h"
#include "install/RunningDigest.h"
#include "run/AnswerCleaner.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace platform {
class Files;
}

// The answer cleaned into an open file as it streams past, every cleaned byte digested (and
// hashed for the copy's check) on its way to the file: once the answer has ended, the file's
// digest is known without reading it.
class CleanedAnswerFile {
public:
    // processed: the number of the file, open for writing.
    CleanedAnswerFile(platform::Files& files, int processed);

    void feed(QByteArrayView answerBytes);
    // The end of the answer: the last line and everything held go to the file.
    void finish();
    // Reading the answer failed: the file is cut back to its last whole line, and the digest no
    // longer stands for it.
    void endAtLastLine();

    std::int64_t answerBytes() const { return answerBytes_; }
    // The file at path as the later steps need it, once finished (digested with serialNumber
    // for the information file); nothing but the path and the answer's size after
    // endAtLastLine.
    CleanedAnswer describe(const QString& path, const QString& serialNumber) const;

private:
    platform::Files& files_;
    const int processed_;
    MD5Driver::RunningDigest digest_;
    CopyCheck check_;
    AnswerCleaner cleaner_;
    std::int64_t answerBytes_ = 0;
    bool finished_ = false;
};
