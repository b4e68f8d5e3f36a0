// The Linux I/O-priority encoding: a scheduling class in the bits above 13, a level within
// the class in the low 13 bits.
#pragma once

namespace ionice {

inline constexpr int IOPRIO_CLASS_SHIFT = 13;
inline constexpr int IOPRIO_PRIO_MASK = (1 << IOPRIO_CLASS_SHIFT) - 1;

// Scheduling classes.
inline constexpr int IOPRIO_CLASS_NONE = 0;
inline constexpr int IOPRIO_CLASS_RT = 1;
inline constexpr int IOPRIO_CLASS_BE = 2;  // best effort: levels 0 (highest) to 7 (lowest)
inline constexpr int IOPRIO_CLASS_IDLE = 3;

// What the "who" of the system calls names.
inline constexpr int IOPRIO_WHO_PROCESS = 1;
inline constexpr int IOPRIO_WHO_PGRP = 2;
inline constexpr int IOPRIO_WHO_USER = 3;

constexpr int ValueToPrio(int io_class, int level) { return (io_class << IOPRIO_CLASS_SHIFT) | level; }
constexpr int PrioClass(int prio) { return prio >> IOPRIO_CLASS_SHIFT; }
constexpr int PrioLevel(int prio) { return prio & IOPRIO_PRIO_MASK; }

}  // namespace ionice
