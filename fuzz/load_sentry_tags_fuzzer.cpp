// The tags file of arbitrary bytes: never fails, and never yields a reserved tag.
#include <cstddef>
#include <cstdint>

#include "base/fs/mem_filesystem.h"
#include "base/io.h"
#include "check.h"
#include "logger/sentry_tags.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  WriteMemFile(*fs, "/tags", AsText(data, size));
  base::StringWriter lines;
  logger::Logger log({}, {&lines});
  auto tags = logger::LoadSentryTags("/tags", *fs, log);
  for (const char* reserved : {"name", "version", "firewall", "strategy"}) FUZZ_CHECK(!tags.contains(reserved));
  FUZZ_CHECK(tags.empty() || lines.bytes().empty());
  return 0;
}
