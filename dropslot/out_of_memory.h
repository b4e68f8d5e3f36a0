// The failure of an allocation, as an error value: a batch or a payload too large for the
// memory the process may use ends the run with one line and cleans up, as any error does.
#pragma once

#include "base/error.h"

namespace dropslot {

extern const base::Error ErrOutOfMemory;  // "out of memory"

}  // namespace dropslot
