// One entry of the meta index found in meta.json's text and put back into it, without
// decoding the rest: with an index of many thousands of keys, decoding the whole table and
// writing all of it again took most of a send's time and several times the file's size in
// memory. Only a text exactly as encodeMeta writes it is read this way (the gateway's own,
// almost always). Of any other text (a key given twice, member names in other letter cases,
// unknown members, other white space, numbers out of range, something after the index) only
// loadMeta and encodeMeta know what the rewrite makes, and findMetaEntry declines it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "dropslot/meta.h"

namespace dropslot {

// Where a key's entry stands in the text of an index, or where it would go.
struct MetaSplice {
  size_t begin = 0, end = 0;       // the bytes the entry takes; begin == end where it would go
  size_t size = 0;                 // of the whole text
  std::optional<MetaEntry> entry;  // the key's entry, when the index has one
  std::string text;                // the bytes from begin to end
  std::string_view lead, trail;    // what a new entry needs around it there: separators
};

// Finds key's entry in the text that text gives up to its end, read a piece at a time.
// nullopt when that is not exactly an index as encodeMeta writes it, so that whatever it
// answers holds for loadMeta's table too. A read that fails is its error.
[[nodiscard]] std::expected<std::optional<MetaSplice>, base::Error> findMetaEntry(base::Reader& text,
                                                                                  std::string_view key);

// The text that goes in place of the bytes at.begin to at.end for key's entry to be entry:
// the index then reads, byte for byte, as encodeMeta writes loadMeta's table with that entry.
std::string metaSpliceText(const MetaSplice& at, std::string_view key, const MetaEntry& entry);

}  // namespace dropslot
