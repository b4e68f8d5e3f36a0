// The single-message write of "send".
#pragma once

#include <string>
#include <string_view>

#include "base/big_buffer.h"
#include "base/error.h"
#include "base/fs/filesystem.h"

namespace dropslot {

// Appends payload, as it is, as one record to the current queue file of producer and method
// in dir and counts it in meta.json. The file is reused up to 1000 records, repaired when
// damaged, outdated or gone, and replaced by a new one when full. The caller holds the
// directory lock. A large payload is framed in its own buffer.
base::Error WriteMessage(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                         std::string_view method, base::BigBuffer payload);

}  // namespace dropslot
