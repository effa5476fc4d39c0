/*
 * Turns failures into the Error the layer throws, along a short chain: an errno value is mapped to
 * a classic number, the number to its text, and both are packed into one Error. Code that already
 * knows the number enters the chain at the second step. Both mappings have a default, so an
 * unknown value still yields a complete Error.
 */
#include "platform/Error.h"

#include <cerrno>

namespace platform {

QString errorDescription(int number) {
    switch (number) {
    case err::BadFileName:
        return QStringLiteral("Bad file name or number");
    case err::FileNotFound:
        return QStringLiteral("File not found");
    case err::FileAlreadyOpen:
        return QStringLiteral("File already open");
    case err::DeviceIo:
        return QStringLiteral("Device I/O error");
    case err::FileAlreadyExists:
        return QStringLiteral("File already exists");
    case err::DiskFull:
        return QStringLiteral("Disk full");
    case err::InputPastEnd:
        return QStringLiteral("Input past end of file");
    case err::TooManyFiles:
        return QStringLiteral("Too many files");
    case err::PermissionDenied:
        return QStringLiteral("Permission denied");
    case err::DiskNotReady:
        return QStringLiteral("Disk not ready");
    case err::PathFileAccess:
        return QStringLiteral("Path/File access error");
    case err::PathNotFound:
        return QStringLiteral("Path not found");
    case err::InvalidPropertyValue:
        return QStringLiteral("Invalid property value");
    // Numbers without a text of their own, 0 included, get this general one, so the description is
    // never empty.
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}

Error makeError(int number) {
    return Error(number, errorDescription(number));
}

int errnoToNumber(int e) {
    switch (e) {
    case ENOENT:
        return err::FileNotFound;
    case ENOTDIR:
        return err::PathNotFound;
    // Several causes share one number and cannot be told apart afterwards: a read-only filesystem
    // gives 70 just as missing rights do.
    case EACCES:
    case EPERM:
    case EROFS:
        return err::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return err::DiskFull;
    case EIO:
        return err::DeviceIo;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
        return err::DiskNotReady;
    case EEXIST:
        return err::FileAlreadyExists;
    case EMFILE:
    case ENFILE:
        return err::TooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return err::BadFileName;
    // Whatever has no entry lands here, for instance ELOOP, which open() gives for a link under
    // O_NOFOLLOW.
    default:
        return err::PathFileAccess;
    }
}

Error errnoError(int e) {
    return makeError(errnoToNumber(e));
}

} // namespace platform
