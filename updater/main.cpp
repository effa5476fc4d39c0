#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "shell/gui/MainWindow.h"
#include "platform/gui/QtMessageBoxes.h"
#include "shell/Updater.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TovrinUpdater"));
    QApplication::setApplicationVersion(QStringLiteral("2.00.0004"));

    platform::PlatformOptions options;
    options.binaryFolder = QApplication::applicationDirPath();
    platform::Platform platform(options);
    platform.setMessageBoxes(std::make_unique<QtMessageBoxes>());

    Updater updater(platform);
    updater.exitHook = [](int code) { std::exit(code); };
    MainWindow window(updater.main);
    updater.main.show();
    return app.exec();
}
