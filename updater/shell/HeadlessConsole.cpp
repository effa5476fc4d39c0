/*
 * Turns what the window would show into printed lines. StatusPrinter listens to the status label
 * and the progress bar and hands what changed to ConsoleOut, as PrintedMessageBoxes does with
 * messages; ConsoleOut passes UTF-8 bytes to its sink. A bar drawn on a terminal leaves its line
 * open, and barOpen_ makes the next line() begin on a fresh one.
 */
#include "shell/HeadlessConsole.h"

#include "core/Updater.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

ConsoleOut ConsoleOut::standardOutput() {
    return ConsoleOut(
        [](const QByteArray& bytes) {
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
            std::fflush(stdout);
        },
        ::isatty(STDOUT_FILENO) == 1);
}

void ConsoleOut::line(const QString& text) {
    QByteArray bytes;
    if (barOpen_)
        bytes += '\n';
    barOpen_ = false;
    bytes += text.toUtf8();
    bytes += '\n';
    sink_(bytes);
}

void ConsoleOut::progress(int percent) {
    if (!terminal_) {
        line(QStringLiteral("progress: %1%").arg(percent));
        return;
    }
    constexpr int kWidth = 40;
    // Clamping keeps both fill counts from going negative. The division rounds down: 50 gives 20
    // of the 40 marks and 99 gives 39, so the bar is full only from 100 on.
    const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
    const QString bar =
        QStringLiteral("\rprogress: [%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char(' ')))
            .arg(percent, 3);
    // No line feed is sent, so the next bar's leading "\r" draws over this one.
    sink_(bar.toUtf8());
    barOpen_ = true;
}

QString OneLine(const QString& text) {
    QString one = text;
    // The pair must go first; replaced one by one, "\r\n" would give two separators.
    one.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    one.replace(QLatin1Char('\r'), QStringLiteral(" / "));
    one.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return one;
}

void PrintedMessageBoxes::show(const QString& text, const QString& title, platform::MsgIcon) {
    const QString shownTitle = title.isEmpty() ? QStringLiteral("TovrinUpdater") : title;
    out_.line(QStringLiteral("message box [%1]: %2 (answered OK)").arg(shownTitle, OneLine(text)));
}

StatusPrinter::StatusPrinter(Updater& updater, ConsoleOut& out) : updater_(updater), out_(out) {
    connect(&updater_.main.lblStatus, &platform::Control::changed, this, [this] {
        const QString caption = updater_.main.lblStatus.caption();
        if (caption == status_)
            return;
        // A text that grows (the server's error text, a piece at a time) gives only what it
        // gained: printing it whole at every step would cost the square of its length.
        if (!status_.isEmpty() && caption.size() > status_.size() && caption.startsWith(status_)) {
            // With "a\r" printed and "a\r\nb" now shown, the gain is "\nb" and only "b" is
            // printed. If the gain is the "\n" alone, status_ moves on and nothing is printed.
            QStringView added = QStringView(caption).mid(status_.size());
            // A line break split between the two was printed with the first half.
            if (status_.endsWith(QLatin1Char('\r')) && added.startsWith(QLatin1Char('\n')))
                added = added.mid(1);
            status_ = caption;
            if (!added.isEmpty())
                out_.line(QStringLiteral("status continues: ") + OneLine(added.toString()));
            return;
        }
        status_ = caption;
        out_.line(QStringLiteral("status: ") + OneLine(caption));
    });
    connect(&updater_.main.prgb1, &platform::Control::changed, this, [this] {
        const int value = updater_.main.prgb1.value();
        if (value == progress_)
            return;
        progress_ = value;
        out_.progress(value);
    });
}
