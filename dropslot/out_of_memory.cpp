/*
 * Defines the one shared error value that reports a failed allocation.
 */
#include "dropslot/out_of_memory.h"

namespace dropslot {

const base::Error ErrOutOfMemory = base::Error::New("out of memory");

}  // namespace dropslot
