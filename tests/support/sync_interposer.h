#pragma once
// Puts the test program's own fsync and fdatasync in front of the C
// library's: each call is handed to brindor::testing::on_sync(fd), which the
// program defines, before the real one runs. Include it in exactly one file
// of a test program.
#include <dlfcn.h>

namespace brindor::testing {
void on_sync(int fd);
}  // namespace brindor::testing

namespace brindor::testing::sync_interposer {
using SyncFn = int (*)(int);
inline SyncFn next(const char* name) { return reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, name)); }
}  // namespace brindor::testing::sync_interposer

extern "C" int fsync(int fd) {
  static const auto real = brindor::testing::sync_interposer::next("fsync");
  brindor::testing::on_sync(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = brindor::testing::sync_interposer::next("fdatasync");
  brindor::testing::on_sync(fd);
  return real(fd);
}
