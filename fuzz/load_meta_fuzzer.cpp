// The gateway's meta index of arbitrary bytes: read, written again and read back.
#include <cstddef>
#include <cstdint>

#include "base/fs/mem_filesystem.h"
#include "check.h"
#include "dropslot/meta.h"
#include "mem_file.h"

namespace {

[[nodiscard]] std::expected<dropslot::MetaFile, base::Error> LoadFrom(base::FileSystem& fs, std::string_view bytes) {
  WriteMemFile(fs, "/meta.json", bytes);
  auto file = fs.Open("/meta.json");
  FUZZ_CHECK(file.has_value());
  return dropslot::loadMeta(**file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  auto meta = LoadFrom(*fs, AsText(data, size));
  if (!meta) return 0;
  // What the gateway writes it can read again. Names that are not UTF-8 are written as U+FFFD,
  // so two that differ only there become one entry: the index is stable from its first rewrite.
  auto reread = LoadFrom(*fs, dropslot::encodeMeta(*meta));
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->Files.size() <= meta->Files.size());
  const std::string written = dropslot::encodeMeta(*reread);
  auto again = LoadFrom(*fs, written);
  FUZZ_CHECK(again.has_value() && dropslot::encodeMeta(*again) == written);
  return 0;
}
