// An in-memory FileSystem that keeps the OS contract (same errors, same identities), for
// tests. It starts with the root directory "/" only. Safe to use from several threads.
#pragma once

#include <memory>

#include "base/filesystem.h"

namespace base {

std::unique_ptr<FileSystem> NewMemFileSystem();

}  // namespace base
