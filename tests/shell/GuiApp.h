#pragma once

#include <QApplication>

namespace testing_support {

// The one QApplication of a test program, made on first use by whichever test needs it.
inline QApplication& guiApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

} // namespace testing_support
