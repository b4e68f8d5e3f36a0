// One entry of the gateway's meta index found and replaced in its text: wherever that answers,
// it says what the whole read says and gives, byte for byte, what the whole rewrite gives, and
// it answers for every text that is already as the gateway writes it. The input is the key,
// a line feed, then the text.
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "check.h"
#include "dropslot/meta_splice.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = AsText(data, size);
  const size_t line = input.find('\n');
  if (line == std::string_view::npos) return 0;
  const std::string key(input.substr(0, line));
  const std::string_view text = input.substr(line + 1);

  base::StringReader reader(text);
  const auto found = dropslot::findMetaEntry(reader, key);
  FUZZ_CHECK(found.has_value());
  const auto table = dropslot::parseMeta(text);
  const bool canonical = table && dropslot::encodeMeta(*table) == text;
  FUZZ_CHECK(found->has_value() == canonical);
  if (!canonical) return 0;

  const dropslot::MetaSplice& splice = **found;
  FUZZ_CHECK(splice.size == text.size() && splice.begin <= splice.end && splice.end <= text.size());
  FUZZ_CHECK(splice.text == text.substr(splice.begin, splice.end - splice.begin));
  auto recorded = table->Files.find(key);
  FUZZ_CHECK(splice.entry.has_value() == (recorded != table->Files.end()));
  if (splice.entry) {
    FUZZ_CHECK(splice.entry->FileName == recorded->second.FileName);
    FUZZ_CHECK(splice.entry->ObjectsInFile == recorded->second.ObjectsInFile);
    FUZZ_CHECK(splice.entry->CreationTime == recorded->second.CreationTime);
  }
  // The new entry takes its strings from the input, so that they escape in every way.
  const dropslot::MetaEntry entry{key + "." + std::string(text.substr(0, 8)), static_cast<int64_t>(size) - 500,
                                  INT64_MIN + static_cast<int64_t>(line)};
  dropslot::MetaFile changed = *table;
  changed.Files[key] = entry;
  std::string spliced(text.substr(0, splice.begin));
  spliced += dropslot::metaSpliceText(splice, key, entry);
  spliced += text.substr(splice.end);
  FUZZ_CHECK(spliced == dropslot::encodeMeta(changed));
  return 0;
}
