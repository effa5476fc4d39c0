/*
 * Runs the answer through a cleaner whose callback adds each cleaned piece to both running checks
 * before writing it to the file. Blocks go in through feed, then finish or endAtLastLine settles
 * whether describe may report the checks.
 */
#include "run/CleanedAnswerFile.h"

#include "platform/Files.h"

CleanedAnswerFile::CleanedAnswerFile(platform::Files& files, int processed)
    : files_(files), processed_(processed), cleaner_([this](QByteArrayView bytes) {
          digest_.add(bytes);
          check_.add(bytes);
          files_.write(processed_, bytes);
      }) {}

void CleanedAnswerFile::feed(QByteArrayView answerBytes) {
    answerBytes_ += answerBytes.size();
    cleaner_.feed(answerBytes);
}

void CleanedAnswerFile::finish() {
    cleaner_.finish();
    finished_ = true;
}

void CleanedAnswerFile::endAtLastLine() {
    // The cleaner writes out what it holds before the cut is made; the digest has then taken in
    // bytes the file loses.
    files_.truncate(processed_, cleaner_.endAtLastLine());
    finished_ = false;
}

CleanedAnswer CleanedAnswerFile::describe(const QString& path, const QString& serialNumber) const {
    CleanedAnswer cleaned;
    cleaned.path = path;
    cleaned.answerBytes = answerBytes_;
    if (finished_) {
        cleaned.copyCheck = check_.text();
        cleaned.serialNumber = serialNumber;
        cleaned.digestWithSerial = digest_.hexWithText(serialNumber);
    }
    return cleaned;
}
