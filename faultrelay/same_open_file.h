// Whether two descriptors share one open file description, as the two standard streams do
// after "> log 2>&1": output written through either then lands in one sequence.
#pragma once

namespace faultrelay {

// True when a and b are known to be one open file description. The kernel tells (kcmp);
// where it cannot (a kernel built without kcmp, or a filter that refuses it),
// SameOpenFileByStatus decides. False for a negative descriptor.
bool SameOpenFile(int a, int b);

// The judgement without kcmp: one file (device and inode), the same file status flags
// (O_APPEND, O_NONBLOCK, ...), and the same offset, or none on either (a pipe, a terminal).
// Two descriptions that pass are indistinguishable to a writer. False whenever a call fails.
bool SameOpenFileByStatus(int a, int b);

}  // namespace faultrelay
