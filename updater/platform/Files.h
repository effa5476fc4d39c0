#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace platform {

class Prefix;

// File attributes with their classic values.
namespace attr {
constexpr int Normal = 0;
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int System = 4;
constexpr int Directory = 16;
constexpr int Archive = 32;
} // namespace attr

// Input, Output and Append are text modes; Binary reads and writes and creates a missing file;
// BinaryRead only reads.
enum class OpenMode { Input, Output, Append, Binary, BinaryRead };

// Files as the updater's procedures see them: Windows paths, file numbers, lines that end at CR
// or CR LF, lines written with CR LF, and failures as numbered Errors. Every operation that fails
// throws platform::Error. A name that is a link is never followed: it is looked at, removed or
// replaced as itself; only regular files are opened (anything else is "Path/File access error").
class Files {
public:
    explicit Files(const Prefix& prefix);
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // The lowest positive number no open file holds.
    int nextFileNumber() const;
    void open(const QString& path, OpenMode mode, int number);
    // Opens under nextFileNumber() and returns the number.
    int open(const QString& path, OpenMode mode);
    void close(int number); // closing a number that is not open does nothing
    void closeAll();
    bool isOpen(int number) const;
    int openCount() const { return static_cast<int>(open_.size()); }

    // Reads one line without its end. False at the end of the file (nothing read).
    bool readLine(int number, QByteArray& line);
    bool atEnd(int number);
    // Binary reads: up to max bytes; an empty result at the end.
    QByteArray read(int number, std::int64_t max);
    // The next bytes as they come from the file, up to 64 KiB, without a copy: valid until the
    // next operation on the number. Empty at the end.
    QByteArrayView readBlock(int number);
    void write(int number, QByteArrayView bytes);
    void writeLine(int number, QByteArrayView bytes); // bytes + CR LF
    // Makes what was written so far reach the device (fsync).
    void flush(int number);
    std::int64_t lengthOf(int number);
    // Cuts a file open for writing at length bytes, its buffered writes included; later
    // writes go on from there.
    void truncate(int number, std::int64_t length);

    // Operations on paths.
    bool exists(const QString& path) const; // files and folders; false on any failure
    bool isFolder(const QString& path) const;
    bool isRegularFile(const QString& path) const;
    std::int64_t fileLength(const QString& path) const;
    int attributes(const QString& path) const;
    // A link is left as it is (what it points at is never changed through it).
    void setAttributes(const QString& path, int attributes);
    void remove(const QString& path); // a read-only file is refused, as on Windows
    // Removes the file if it is there; one that cannot be removed stays, without an error.
    void removeQuietly(const QString& path);
    // Copies, replacing the target; with flush the copy is on the device before it returns.
    // between runs while the copy goes on (after each piece of a few hundred KiB, or every few
    // milliseconds where the device is waited for on a helper thread): it may let events run,
    // or throw to abandon the copy, which leaves the target incomplete.
    // readBack, when given, gets every byte of the copy as the device gives it back (its cached
    // pages dropped first), in order, a block at a time, on a thread of its own while the copy
    // goes on, and at most one byte more than was copied; it implies flush.
    void copy(const QString& from, const QString& to, bool flush = false,
              const std::function<void()>& between = {},
              const std::function<void(QByteArrayView)>& readBack = {});
    // Renames a file in its folder, replacing the target (a read-only, hidden or system target is
    // refused, as Windows refuses it).
    void rename(const QString& from, const QString& to);
    // Makes a folder's entries (a rename, a removal) reach the device.
    void syncFolder(const QString& path);
    // Free room for this user on the volume holding path, and its allocation unit.
    struct Space {
        std::int64_t available = 0;
        std::int64_t blockSize = 512;
    };
    Space space(const QString& path) const;
    // Room a regular file takes on its volume; 0 for anything else.
    std::int64_t allocatedSize(const QString& path) const;
    void makeFolder(const QString& path);
    // Makes a file's content reach the device.
    void syncFile(const QString& path);

    const Prefix& prefix() const { return prefix_; }

    // Tells whether another program holds a file open (a host path); deleting such a file is
    // refused, as Windows refuses it. The backend decides how to find out.
    void setOpenElsewhereCheck(std::function<bool(const QString& hostPath)> check) {
        openElsewhere_ = std::move(check);
    }

    // Copies, flushes and the freeing of a large file's blocks wait for the device through this
    // (the clock's waitFor: events run meanwhile, and whileWaiting with them); by default they
    // are made at once.
    using DeviceWait = std::function<void(const std::function<void()>& call,
                                          const std::function<void()>& whileWaiting)>;
    void setDeviceWait(DeviceWait wait) { deviceWait_ = std::move(wait); }

    // Answers space() for a host path instead of the volume (tests: a unit that is full).
    void setSpaceQuery(std::function<std::optional<Space>(const QString& hostPath)> query) {
        spaceQuery_ = std::move(query);
    }

private:
    struct OpenFile;
    OpenFile& get(int number);
    QString host(const QString& path) const;

    const Prefix& prefix_;
    std::map<int, std::unique_ptr<OpenFile>> open_;
    std::function<bool(const QString&)> openElsewhere_;
    std::function<std::optional<Space>(const QString&)> spaceQuery_;
    DeviceWait deviceWait_;
    void syncDescriptor(int fd);
    void waitForDevice(const std::function<void()>& call,
                       const std::function<void()>& whileWaiting = {}) {
        deviceWait_ ? deviceWait_(call, whileWaiting) : call();
    }
};

} // namespace platform
