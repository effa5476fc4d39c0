#pragma once

#include "core/Updater.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "shell/Wiring.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzzing {

// The updater on the simulated backend and the virtual clock, in a temporary prefix, made once
// for the whole fuzzing process: the targets that read through the file layer share it.
class FuzzPlatform {
public:
    static FuzzPlatform& instance() {
        static FuzzPlatform one;
        return one;
    }

    platform::Platform& platform() { return *platform_; }
    platform::ScriptedMessageBoxes& boxes() { return *pieces_.messageBoxes; }
    Updater& updater() { return *updater_; }

    // The input as a file of the prefix's C: drive; its Windows path.
    QString put(const QString& name, const std::uint8_t* data, std::size_t size) {
        const QString windowsPath = QStringLiteral("C:\\") + name;
        QFile file(platform_->prefix().hostPath(windowsPath));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        return windowsPath;
    }

private:
    FuzzPlatform() {
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        platform::PlatformOptions options;
        options.backend = platform::Backend::Simulated;
        options.clock = platform::ClockKind::Virtual;
        options.prefixRoot = dir_.path() + QStringLiteral("/prefix");
        options.binaryFolder = dir_.path();
        platform_ = std::make_unique<platform::Platform>(options, &pieces_);
        updater_ = std::make_unique<Updater>(*platform_);
        WireUpdater(*updater_);
    }

    int argc_ = 1;
    char name_[8] = "fuzzing";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    QTemporaryDir dir_;
    platform::ScriptablePieces pieces_;
    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<Updater> updater_;
};

} // namespace fuzzing
