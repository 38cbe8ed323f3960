#include "util/io_kind.h"

#include <cerrno>

namespace brindor::util {

std::string_view io_kind_name(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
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
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case ESPIPE: return "NotSeekable";
    default: return "Other";
  }
}

}  // namespace brindor::util
