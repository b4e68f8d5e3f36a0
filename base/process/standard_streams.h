// Descriptors 0, 1 and 2 kept for the standard streams, whatever the parent left closed.
#pragma once

namespace base {

// Opens the null device on each of descriptors 0 to 2 that is closed. Call it first thing in
// main: a file or pipe that the program opens later would otherwise take the lowest free
// number, and what the program or its children write as their standard output or error would
// land in it. A descriptor that cannot be opened stays closed.
void ReserveStandardStreams();

}  // namespace base
