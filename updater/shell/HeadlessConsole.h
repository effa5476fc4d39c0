#pragma once

#include "platform/MessageBoxes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

struct Updater;

// Where a headless program's lines go: standard output, or a test's collector. A terminal gets
// the progress as one bar redrawn in place; anything else a line per value.
class ConsoleOut {
public:
    using Sink = std::function<void(const QByteArray&)>;
    ConsoleOut(Sink sink, bool terminal) : sink_(std::move(sink)), terminal_(terminal) {}
    // Standard output, flushed at every line.
    static ConsoleOut standardOutput();

    void line(const QString& text);
    void progress(int percent);

private:
    Sink sink_;
    bool terminal_;
    bool barOpen_ = false;
};

// A status or message text on one line: its inner line breaks become " / ".
QString OneLine(const QString& text);

// Message boxes printed with their titles and answered OK at once.
class PrintedMessageBoxes : public platform::MessageBoxes {
public:
    explicit PrintedMessageBoxes(ConsoleOut& out) : out_(out) {}
    void show(const QString& text, const QString& title, platform::MsgIcon icon) override;

private:
    ConsoleOut& out_;
};

// Prints every change of the main window's status text and progress bar. A status text that
// grows by an ending is printed once, then only what it gained ("status continues: ...").
class StatusPrinter : public QObject {
    Q_OBJECT
public:
    StatusPrinter(Updater& updater, ConsoleOut& out);

private:
    Updater& updater_;
    ConsoleOut& out_;
    QString status_;
    int progress_ = -1;
};
