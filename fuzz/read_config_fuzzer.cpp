// The merged configuration of arbitrary bytes: read without a crash, an escaping exception
// or undefined behaviour, whatever the YAML parser makes of it.
#include <cstddef>
#include <cstdint>

#include "agent/config.h"
#include "base/fs/mem_filesystem.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  WriteMemFile(*fs, "/merged.config", AsText(data, size));
  agent::ReadConfig("/merged.config", *fs).err.IgnoreError();
  return 0;
}
