#include "dropslot/meta_splice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/format.h"
#include "base/fs/mem_filesystem.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/meta_update.h"

namespace dropslot {
namespace {

const MetaEntry kNewEntry{"p.kovrinx_gw.m.0b7e5bd5-7a8e-4c3b-9d43-2f0c6b1c1a77.log", 1000, 1797500000};

// Where findMetaEntry answers for text, it must say what loadMeta says of the key, and the
// splice must give what encodeMeta gives of the table with the key's new entry; it must answer
// for every text that is already as encodeMeta writes it. Gives whether it answered.
// A reader that gives at most piece bytes a call, as a file may.
class PieceReader : public base::Reader {
 public:
  PieceReader(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
  base::IoResult Read(std::span<char> buf) override {
    return text_.Read(buf.subspan(0, std::min({buf.size(), piece_})));
  }

 private:
  base::StringReader text_;
  size_t piece_;
};

bool ExpectSameAsWholeRewrite(std::string_view text, const std::string& key, size_t piece = SIZE_MAX) {
  const auto table = parseMeta(text);
  PieceReader reader(text, piece);
  const auto found = findMetaEntry(reader, key);
  EXPECT_TRUE(found.has_value());
  const std::optional<MetaSplice> splice = found.value_or(std::nullopt);
  const bool canonical = table && encodeMeta(*table) == text;
  EXPECT_EQ(splice.has_value(), canonical);
  if (!splice || !table) return splice.has_value();
  auto recorded = table->Files.find(key);
  EXPECT_EQ(splice->entry.has_value(), recorded != table->Files.end());
  if (splice->entry && recorded != table->Files.end()) {
    EXPECT_EQ(splice->entry->FileName, recorded->second.FileName);
    EXPECT_EQ(splice->entry->ObjectsInFile, recorded->second.ObjectsInFile);
    EXPECT_EQ(splice->entry->CreationTime, recorded->second.CreationTime);
  }
  EXPECT_EQ(splice->size, text.size());
  EXPECT_EQ(splice->text, text.substr(splice->begin, splice->end - splice->begin));
  MetaFile changed = *table;
  changed.Files[key] = kNewEntry;
  std::string spliced(text.substr(0, splice->begin));
  spliced += metaSpliceText(*splice, key, kNewEntry);
  spliced += text.substr(splice->end);
  EXPECT_EQ(spliced, encodeMeta(changed));
  return true;
}

std::string Entry(std::string_view key, std::string_view name, std::string_view count, std::string_view created) {
  return base::Sprintf(
      "    \"%s\": {\n      \"file_name\": \"%s\",\n      \"objects_in_file\": %s,\n"
      "      \"creation_time\": %s\n    }",
      key, name, count, created);
}

std::string Index(std::initializer_list<std::string> entries) {
  std::string text = "{\n  \"files\": {";
  if (entries.size() == 0) return text + "}\n}\n";
  const char* separator = "\n";
  for (const std::string& entry : entries) {
    text += separator;
    text += entry;
    separator = ",\n";
  }
  return text + "\n  }\n}\n";
}

// text with the first from in it replaced by to.
std::string With(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::string kA = Entry("a.m", "a.kovrinx_gw.m.1.log", "5", "1797000000");
const std::string kC = Entry("c.m", "c.kovrinx_gw.m.2.log", "999", "-1");
const std::string kE = Entry("e.m", "e.kovrinx_gw.m.3.log", "0", "0");

TEST(MetaSpliceTest, FindsTheEntryOfTheGatewaysOwnText) {
  const std::string three = Index({kA, kC, kE});
  for (const char* key : {"a.m", "c.m", "e.m", "0.m", "b.m", "d.m", "f.m", "", "c.m2", "c."}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ExpectSameAsWholeRewrite(three, key));
  }
  for (const char* key : {"a.m", "b.m", "z"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ExpectSameAsWholeRewrite(Index({}), key));
    EXPECT_TRUE(ExpectSameAsWholeRewrite(Index({kC}), key));
  }
  // Extremes of the counts, and strings with every escape the writer writes, and text beyond
  // ASCII: keys ordered by the bytes they stand for, "&" (\u0026) before "A".
  const std::string odd = Index({
      Entry("\\u0000\\u001f\\b\\f\\n\\r\\t.m", "x", "-9223372036854775808", "9223372036854775807"),
      Entry("\\u0026.m", "\\\"q\\\\\\u003c\\u003e\\u2028\\u2029", "1", "2"),
      Entry("A.m", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd", "3", "4"),
      Entry("\xc3\xa9.m", "", "5", "6"),
  });
  for (const char* key : {"&.m", "A.m", "\xc3\xa9.m", "B.m", "\xff.m", "\x01", "<.m", "\xe2\x80\xa8"}) {
    SCOPED_TRACE(base::Sprintf("%q", key));
    EXPECT_TRUE(ExpectSameAsWholeRewrite(odd, key));
  }
}

// An index larger than the window the text is read through, with an entry larger than it, read
// in pieces of odd sizes.
TEST(MetaSpliceTest, FindsTheEntryOfALargeIndex) {
  MetaFile meta;
  for (int i = 0; i < 800; ++i) {
    meta.Files[base::Sprintf("scanner%03d.check%06d", i % 7, i)] = {base::Sprintf("f%d.log", i), i, 1797000000 + i};
  }
  meta.Files["scanner003.long"] = {std::string(70 << 10, 'x'), 1, 2};
  const std::string text = encodeMeta(meta);
  for (const char* key : {"scanner000.check000000", "scanner001.check000400", "scanner003.long", "scanner003.lonh",
                          "scanner001.check000799", "zzz"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ExpectSameAsWholeRewrite(text, key, 4093));
  }
  EXPECT_FALSE(ExpectSameAsWholeRewrite(text + " ", "zzz", 4093));
}

// What only the whole read knows how to rewrite: every one of these is declined, and each is
// checked against what loadMeta and encodeMeta make of it.
TEST(MetaSpliceTest, DeclinesEveryOtherText) {
  const std::string a = kA, cc = kC;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"no files", "{}\n"},
      {"files null", "{\n  \"files\": null\n}\n"},
      {"compact", R"({"files":{"a.m":{"file_name":"a.kovrinx_gw.m.1.log","objects_in_file":5,"creation_time":1}}})"},
      {"member name in other case", With(Index({a}), "file_name", "File_Name")},
      {"files in other case", With(Index({a}), "files", "FILES")},
      {"key given twice", Index({a, a})},
      {"key given twice, the later differing", Index({a, Entry("a.m", "other", "7", "8")})},
      {"keys out of order", Index({cc, a})},
      {"keys ordered by their text, not by what it stands for",
       Index({Entry("A.m", "x", "1", "2"), Entry("\\u0026.m", "y", "1", "2")})},
      {"unknown member", With(Index({a}), "{\n  \"files\"", "{\n  \"extra\": 1e400,\n  \"files\"")},
      {"unknown member in an entry", Index({Entry("a.m", "f\",\n      \"other\": \"x", "5", "1")})},
      {"number out of range", Index({Entry("a.m", "f", "9223372036854775808", "1")})},
      {"minus zero", Index({Entry("a.m", "f", "-0", "1")})},
      {"leading zero", Index({Entry("a.m", "f", "05", "1")})},
      {"fraction", Index({Entry("a.m", "f", "5.0", "1")})},
      {"exponent", Index({Entry("a.m", "f", "5e0", "1")})},
      {"null count", Index({Entry("a.m", "f", "null", "1")})},
      {"string count", Index({Entry("a.m", "f", "\"5\"", "1")})},
      {"null file name", With(Index({a}), "\"a.kovrinx_gw.m.1.log\"", "null")},
      {"entry null", "{\n  \"files\": {\n    \"a.m\": null\n  }\n}\n"},
      {"tabs", With(Index({a}), "\n  \"files", "\n\t\"files")},
      {"carriage returns", With(Index({a}), "\n", "\r\n")},
      {"no line feed at the end", Index({a}).substr(0, Index({a}).size() - 1)},
      {"two line feeds at the end", Index({a}) + "\n"},
      {"something after the index", Index({a}) + "{}"},
      {"cut short", Index({a, cc}).substr(0, 200)},
      {"escape of a plain character", Index({Entry("\\u0061.m", "f", "1", "2")})},
      {"escaped slash", Index({Entry("a.m", "a\\/b", "1", "2")})},
      {"upper-case hex", Index({Entry("\\u003C.m", "f", "1", "2")})},
      {"raw <", Index({Entry("<.m", "f", "1", "2")})},
      {"raw control", Index({Entry("a\x01.m", "f", "1", "2")})},
      {"raw line separator", Index({Entry("a.m", "\xe2\x80\xa8", "1", "2")})},
      {"byte that is not UTF-8", Index({Entry("\xff.m", "f", "1", "2")})},
      {"overlong UTF-8", Index({Entry("\xc0\xaf.m", "f", "1", "2")})},
      {"surrogate escape", Index({Entry("\\ud83d\\ude00.m", "f", "1", "2")})},
      {"unknown escape", Index({Entry("\\x41.m", "f", "1", "2")})},
      {"backslash at the end", Index({a}).substr(0, 22) + "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* key : {"a.m", "b.m"}) EXPECT_FALSE(ExpectSameAsWholeRewrite(c.text, key));
  }
}

// A write through the one entry leaves meta.json as the whole read and rewrite leaves it, in
// every way the commit can go: a count in place, an entry added, a table changed beyond it.
TEST(MetaSpliceTest, CommitLeavesWhatTheWholeRewriteLeaves) {
  const std::string text = Index({kA, kC, kE});
  const struct {
    const char* what;
    std::string key;
    MetaEntry entry;
    const char* other_key;  // a second key the write sets, or nullptr
  } cases[] = {
      {"count in place", "a.m", {"a.kovrinx_gw.m.1.log", 6, 1797000000}, nullptr},
      {"count that grows a digit", "c.m", {"c.kovrinx_gw.m.2.log", 1000, -1}, nullptr},
      {"new file", "e.m", kNewEntry, nullptr},
      {"entry added", "d.m", kNewEntry, nullptr},
      {"another entry set as well", "d.m", kNewEntry, "b.m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string results[2];
    for (const bool one_entry : {false, true}) {
      auto fs = base::NewMemFileSystem();
      ASSERT_TRUE(fs->MkdirAll("/gw", 0755).ok());
      {
        auto file = fs->OpenFile("/gw/meta.json", base::kWriteOnly | base::kCreate, 0644);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(base::WriteAll(**file, text).ok());
      }
      auto update = one_entry ? MetaUpdate::BeginForKey(*fs, "/gw", c.key) : MetaUpdate::Begin(*fs, "/gw");
      ASSERT_TRUE(update.has_value()) << update.error().Text();
      ASSERT_TRUE(update->PrepareOneRecord(c.key).ok());
      update->table().Files[c.key] = c.entry;
      if (c.other_key != nullptr) update->table().Files[c.other_key] = kNewEntry;
      ASSERT_TRUE(update->Commit(false).ok());
      auto written = fs->ReadFile("/gw/meta.json");
      ASSERT_TRUE(written.has_value());
      results[one_entry] = *written;
    }
    EXPECT_EQ(results[1], results[0]);
  }
}

}  // namespace
}  // namespace dropslot
