#pragma once

#include "platform/PhysicalDrives.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

struct Updater;
namespace platform {
class Files;
}

// Recognising the unit on the drive that has just arrived (unitDrive).

// Walks "\\.\PHYSICALDRIVE0", 1, ... and, for every fixed disk with 512-byte sectors, reads the
// serial file of the new drive. The walk stops at a disk with exactly four layout entries, its
// handle left open in physicalDriveHandle; it ends silently past the last disk and with a
// message box on any other failed open.
void ProbePhysicalDrives(Updater& updater);

// Reads the first line of unitDrive + ":\serial.inf" into serialNumber and, when it is not
// empty, recognises the unit: tray, caption, progress 5, tmrGo, unitReady.
bool ReadSerialFile(Updater& updater);

// The first line of a serial file, read from at most its first kSerialFileLimit bytes: the
// file comes from a device anyone may have written. A line that has not ended by then gives
// nothing. Throws platform::Error when the file cannot be opened or read (a link, a pipe, a
// device and a folder cannot be opened).
QByteArray FirstLineOfSerialFile(platform::Files& files, const QString& path);
constexpr int kSerialFileLimit = 4096;

// The two requests on a disk; a handle of -1 yields the zero-filled record.
platform::DISK_GEOMETRY GetDriveGeometry(Updater& updater, platform::PhysicalDrives::HANDLE handle);
platform::DRIVE_LAYOUT_INFORMATION GetDriveLayout(Updater& updater,
                                                  platform::PhysicalDrives::HANDLE handle);

// The system's text for an error code, with its own line break; "unknown error" when there is
// none or it does not fit the 256-character buffer.
QString GetErrorText(std::uint32_t code);

// The recognition of the 9x family: the identification helper writes "qvxinfo.inf" in the
// temporary folder; its serial number and system type recognise the unit.
void IdentifyByInfoFile(Updater& updater);

// Per-language texts.
QString NotDetectedText(std::int16_t languageId);
QString SerialText(std::int16_t languageId);
QString InfoFileSerialText(std::int16_t languageId);
// The message box of a walk that could not open a disk.
QString ProbeErrorText(std::int16_t languageId, std::uint32_t code);

constexpr std::uint32_t kLayoutOutputRoom = 349;
constexpr int kRecognitionWaitMs = 1000;
