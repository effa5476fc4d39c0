#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace MD5Driver {

// An MD5 digest of bytes as they stream past, finished as often as asked without ending it:
// the bytes so far followed by a text (an empty one: the bytes alone), while more may still
// come. The digesting runs on a thread of its own, a little behind the bytes' producer, which
// goes on meanwhile: add() copies the bytes and waits only when many blocks are still
// undigested; a finish waits for the digest to catch up.
class RunningDigest {
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    void add(QByteArrayView bytes);
    // Throws what the digesting threw, if it failed.
    QString hexWithText(const QString& text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace MD5Driver
