#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace platform {
class Files;
}

// What a copy on the unit is compared with: a quick 128-bit hash (XXH3) of the bytes as they
// were written, and again as the device gives them back. It only has to notice a medium that
// keeps something else than it was given, so it need not be a digest; the information file's
// MD5 still certifies the bytes. Several gigabytes a second: checking the copy costs the
// reading back and next to nothing more.
class CopyCheck {
public:
    CopyCheck();
    ~CopyCheck();
    CopyCheck(const CopyCheck&) = delete;
    CopyCheck& operator=(const CopyCheck&) = delete;

    void add(QByteArrayView bytes);
    // The bytes so far, as 32 lower-case hexadecimal digits.
    QString text() const;

    // Every byte of the file (opened for reading only: a missing file fails with
    // platform::Error).
    static QString ofFile(platform::Files& files, const QString& path);

private:
    struct State;
    std::unique_ptr<State> state_;
};
