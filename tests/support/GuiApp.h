#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace testing_support {

// The one QApplication of a test program, made on first use by whichever test needs it.
inline QApplication& guiApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "tovrin_gui_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// The top-level window of that class, if one exists.
template <typename W> W* windowOf() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w))
            return found;
    return nullptr;
}

// Runs f as soon as the event loop of a modal display runs.
inline void whenShown(std::function<void()> f) {
    QTimer::singleShot(0, qApp, std::move(f));
}

// Lets events run until done() holds or the limit passes: an X server and its window manager
// answer in their own time, later on a loaded machine. Returns done().
inline bool eventsUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace testing_support
