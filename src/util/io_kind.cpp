/*
 * Turns errno values into fixed texts through two separate switches, one giving a word for codes
 * and one a phrase for readers. Both answer with string literals, so the returned views stay valid
 * for the whole run. The switches share no table, so a new error has to be added to each.
 */
#include "util/io_kind.h"

#include <cerrno>

namespace brindor::util {

std::string_view io_kind_name(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    // Both errors give one word, so a caller that must tell EACCES from EPERM has to look at the
    // number itself.
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EXDEV: return "CrossesDevices";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EMLINK: return "TooManyLinks";
    case EFBIG: return "FileTooLarge";
    case ENOMEM: return "OutOfMemory";
    // On Linux EWOULDBLOCK has this same value; a case of its own would be a duplicate label and
    // not compile.
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case ESPIPE: return "NotSeekable";
    // Takes in 0 as well: a number that means success also reads as Other.
    default: return "Other";
  }
}

std::string_view io_kind_description(int e) {
  switch (e) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "entity already exists";
    case ENOSPC: return "no storage space";
    case EDQUOT: return "filesystem quota exceeded";
    case EROFS: return "read-only filesystem or storage medium";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EXDEV: return "cross-device link or rename";
    case EINTR: return "operation interrupted";
    case EINVAL: return "invalid input parameter";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case ENAMETOOLONG: return "invalid filename";
    case ELOOP: return "filesystem loop";
    case EMLINK: return "too many links";
    case EFBIG: return "file too large";
    case ENOMEM: return "out of memory";
    case EAGAIN: return "operation would block";
    case ETIMEDOUT: return "timed out";
    case EPIPE: return "broken pipe";
    case ESPIPE: return "seek on unseekable file";
    // Listed only here: io_kind_name answers Other for EIO, so the phrase says more than the word.
    case EIO: return "input/output error";
    default: return "other error";
  }
}

}  // namespace brindor::util
