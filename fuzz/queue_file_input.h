// A fuzz input laid down as one queue file of an in-memory gateway directory, with a clock
// that stands still, so that a run depends on the input alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/fs/mem_filesystem.h"
#include "check.h"
#include "mem_file.h"

constexpr char kQueuePath[] = "/gw/agent.kovrinx_gw.scan.0b5a1c8e-2f6d-4f3a-9c1e-7d2b8a4e6f10.log";

constexpr int64_t kFixedNow = 1700000000;

inline std::chrono::system_clock::time_point FixedClock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kFixedNow));
}

inline std::unique_ptr<base::FileSystem> QueueFileOf(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  FUZZ_CHECK(fs->MkdirAll("/gw", 0755).ok());
  WriteMemFile(*fs, kQueuePath, AsText(data, size));
  return fs;
}
