#pragma once

#include <QString>
#include <exception>

namespace platform {

// A failure as the updater's procedures see it: a classic error number and its description.
// Operations of the layer throw it; the step that handles failures catches it.
struct Error : std::exception {
    int number = 0;
    QString description;

    Error(int number, QString description) : number(number), description(std::move(description)) {}
    const char* what() const noexcept override { return "platform::Error"; }
};

namespace err {
constexpr int InvalidPropertyValue = 380;
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int FileAlreadyOpen = 55;
constexpr int DeviceIo = 57;
constexpr int FileAlreadyExists = 58;
constexpr int DiskFull = 61;
constexpr int InputPastEnd = 62;
constexpr int TooManyFiles = 67;
constexpr int PermissionDenied = 70;
constexpr int DiskNotReady = 71;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
} // namespace err

// The classic description of an error number ("File not found" for 53).
QString errorDescription(int number);

// An Error for a number with its classic description.
Error makeError(int number);

// The classic number an errno value stands for; one table for the whole layer.
int errnoToNumber(int errnoValue);

// An Error for an errno value.
Error errnoError(int errnoValue);

} // namespace platform
