// An in-memory FileSystem that keeps the OS contract (same errors, same identities), for
// tests. It starts with the root directory "/" only. Safe to use from several threads.
//
// Where it cannot be the OS: modes are stored as given (no umask) and never checked, as for
// root; relative paths start at "/"; a directory's size is 0; files have no descriptor (Fd is
// -1). Open files are shared nodes, as on POSIX: a file removed, renamed or replaced while open
// stays readable and writable through the handle, which may also outlive the filesystem.
#pragma once

#include <memory>

#include "base/fs/filesystem.h"

namespace base {

std::unique_ptr<FileSystem> NewMemFileSystem();

}  // namespace base
