// JSON as the programs write and read it.
//
// Writing follows one set of rules everywhere: object members in ascending byte order of
// their names, "<" ">" "&" U+2028 U+2029 written as \u003c \u003e \u0026 \u2028 \u2029,
// bytes that are not UTF-8 written as U+FFFD, and numbers through a 64-bit float in the
// shortest form that reads back (plain decimal from 1e-6 up to below 1e21, else exponent
// form such as 1e+21 or 1e-7).
//
// Reading decodes one value from the start of the text (ParseJson ignores what follows it,
// ParseWholeJson allows only white space there). Each number
// is converted once, exactly, from its text (see JsonDocument), so that no value passes
// through an approximate conversion on its way from one file to another.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "base/big_buffer.h"
#include "base/error.h"

namespace base {

// Streams JSON tokens into a string. Callers write object members in the order they want
// them (the writer does not sort); commas, colons and indentation are added here.
class JsonWriter {
 public:
  // indent 0 writes the compact form, without white space; otherwise each member and
  // element goes on its own line, indent spaces per level, with one space after each
  // colon, and an empty object or array stays on its line as {} or [].
  explicit JsonWriter(std::string& out, int indent = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void Int(int64_t value);
  void Uint(uint64_t value);
  // Fails for NaN and infinities, which JSON cannot hold, and writes nothing then.
  [[nodiscard]] Error Double(double value);
  void Bool(bool value);
  void Null();

 private:
  void BeforeValue();
  // Ends the line, after a comma when one goes before the next member or element.
  void NewLine(bool comma);
  std::string& out_;
  int indent_;
  struct Level {
    bool empty;  // nothing written in this object or array yet
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends text as a quoted JSON string by the writing rules above.
void AppendJsonString(std::string& out, std::string_view text);
// Appends the shortest form of a float by the writing rules above (finite values only).
void AppendJsonNumber(std::string& out, double value);

// The memory behind a parsed document: one arena per document, all released when the document
// goes. A small document takes blocks from the heap that double from 4 KiB up to 64 KiB; a
// larger one goes on in blocks of huge pages (see base/big_buffer.h), from 2 MiB doubling up
// to 32 MiB, so that a batch of many megabytes is parsed into a few large blocks instead of
// hundreds of small ones, each faulted in page by page. It follows rapidjson's allocator
// concept, whose Free is static: pieces are given back only with the whole arena. When the
// system gives no more memory it throws std::bad_alloc, as the standard library does, and a
// parse unwinds with it.
class JsonArena {
 public:
  static const bool kNeedFree = false;
  JsonArena() = default;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();
  void* Malloc(size_t size);
  void* Realloc(void* old, size_t old_size, size_t new_size);
  static void Free(void*) {}
  // Takes back everything handed out, keeping the newest (largest) block for what comes next
  // and giving the others back to the system. Nothing handed out before may be used after.
  void Rewind();

 private:
  struct Block;
  Block* blocks_ = nullptr;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t next_block_size_ = size_t{4} << 10;
};

// rapidjson's pool of a document's values, over a JsonArena, in pieces of 4 KiB unless told
// otherwise. rapidjson's own pieces are of 64 KiB: most documents the programs read (tags,
// messages, settings) are small, and such a piece was a heap block of its own, with the page
// past its end faulted in at start-up. A large tree's pieces still come from the arena's
// large blocks.
class JsonPool : public rapidjson::MemoryPoolAllocator<JsonArena> {
 public:
  static constexpr size_t kPiece = size_t{4} << 10;
  explicit JsonPool(size_t piece = kPiece, JsonArena* arena = nullptr) : MemoryPoolAllocator(piece, arena) {}
};

// A parsed document. Strings are copied into it (the parsed text need not outlive it) and
// keep bytes that are not UTF-8 as they are. Numbers are rapidjson numbers: an integer
// written without fraction or exponent that fits int64 or uint64 is held as that integer;
// every other number, and -0, as the nearest double. So IsString() holds for strings only,
// IsDouble() tells "1.0" and "1e3" from "1000", and GetDouble() is exact for every number.
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonPool, JsonArena>;
using JsonValue = JsonDocument::ValueType;

// How the tree holds a number written as the integer "-0". A tree whose values are written
// again (kAsFloat) holds the double -0, which comes out as -0 as a float read from "-0" does;
// a tree that is decoded into integer fields (kAsInteger) holds the integer 0, which is what
// that text converts to ("-0.0" stays a double either way, and no integer field takes it).
enum class JsonMinusZero { kAsFloat, kAsInteger };

// The members that a decoder reads, by the depth of the objects that hold them (0: the
// top-level value), matched as struct decoding matches names (JsonFieldNameMatches). A member
// of any other name is skipped: its syntax is checked, but its numbers are never converted
// (1e400 fits no double) and it is left out of the tree. An empty list, or a depth past the
// end, reads every member.
using JsonDecodedMembers = std::vector<std::vector<std::string>>;

// The text of each number of a parsed tree as it was written, for messages that quote it:
// "1e2" and "1.0", where the tree holds 100 and 1. The top-level value itself is not kept.
class JsonNumberTexts {
 public:
  // The number's text, or "" for a value it does not know.
  std::string_view Of(const JsonValue& number) const;

 private:
  friend class JsonNumberTextsBuilder;
  std::unordered_map<const JsonValue*, std::string> texts_;
};

// Parses the first JSON value of text; the rest is ignored. Text that holds only white space
// fails with ErrEOF; text that ends inside the value fails with ErrUnexpectedEOF; other
// faults name the offending character, its offset and what was expected there. A number
// that no double can hold (1e400) fails, and so does nesting deeper than 10000 levels. A
// \u escape of a lone UTF-16 surrogate decodes as U+FFFD. With numbers, the text of every
// number in the tree is kept there.
[[nodiscard]] std::expected<JsonDocument, Error> ParseJson(std::string_view text,
                                                           JsonMinusZero minus_zero = JsonMinusZero::kAsFloat,
                                                           const JsonDecodedMembers* decoded = nullptr,
                                                           JsonNumberTexts* numbers = nullptr);

// As ParseJson, but only white space (space, tab, line feed, carriage return) may follow the
// value.
[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJson(std::string_view text,
                                                                JsonMinusZero minus_zero = JsonMinusZero::kAsFloat,
                                                                const JsonDecodedMembers* decoded = nullptr);

// As ParseWholeJson, decoding the strings over the text itself instead of copying them: the
// tree's strings point into text, which must outlive it, and text is changed (at any rate
// inside its strings, success or not). The reader scans sixteen bytes at a time and may look
// past the end of the text, so text gets a NUL and room of its own after its end first. For
// inputs of many megabytes and for many small payloads, where the copies cost more than the
// reading.
[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJsonInPlace(
    std::string& text, JsonMinusZero minus_zero = JsonMinusZero::kAsFloat, const JsonDecodedMembers* decoded = nullptr);

// The memory that one parse after another reuses: the tree's and the stack its builder
// keeps. The inspector parses one small payload after another, and making and freeing that
// memory for each (two blocks and the allocators over them) took 2-4% of a listing.
// A document parsed with it lives only until the next parse with it, on the same thread.
class JsonParseScratch {
 public:
  JsonParseScratch() = default;
  JsonParseScratch(const JsonParseScratch&) = delete;
  JsonParseScratch& operator=(const JsonParseScratch&) = delete;

  // A document over this scratch's memory, with everything parsed before taken back.
  JsonDocument NewDocument();

 private:
  // Apart, so that the stack grows in a block of its own instead of spilling past the
  // tree's first piece into a block of huge pages.
  JsonArena tree_arena_;
  JsonArena stack_arena_;
  std::optional<JsonPool> pool_;  // over tree_arena_
};

// As ParseWholeJsonInPlace above, with every number as a float would have it, into memory
// of scratch: the document lives until the next parse with scratch.
[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJsonInPlace(std::string& text, JsonParseScratch& scratch);

// Takes the values of a text in its order, as the tree that ParseWholeJsonInPlace builds would
// hold them: numbers converted, members that no decoder reads left out. For a reader that
// keeps only part of a text of many megabytes.
class JsonEventSink {
 public:
  virtual ~JsonEventSink() = default;
  virtual void Null() = 0;
  virtual void Bool(bool b) = 0;
  virtual void Int64(int64_t i) = 0;
  virtual void Uint64(uint64_t u) = 0;
  virtual void Double(double d) = 0;
  // Strings and names are decoded in the text itself and point into it.
  virtual void String(std::string_view s) = 0;
  virtual void Key(std::string_view name) = 0;
  virtual void StartObject() = 0;
  virtual void EndObject() = 0;
  virtual void StartArray() = 0;
  virtual void EndArray() = 0;
};

// As ParseWholeJsonInPlace, handing the values to sink instead of building a tree. On failure
// sink has had the values before the fault.
Error ReadWholeJsonInPlace(BigBuffer& text, JsonEventSink& sink, JsonMinusZero minus_zero = JsonMinusZero::kAsFloat,
                           const JsonDecodedMembers* decoded = nullptr);

// Writes a parsed value again by the writing rules: members sorted by name as written (a
// byte that is not UTF-8 counts as U+FFFD), of duplicate names the last one wins, every
// number through a 64-bit float. A double that is NaN or infinite (only a value built by
// hand can hold one) fails. indent as for JsonWriter.
[[nodiscard]] std::expected<std::string, Error> EncodeJson(const JsonValue& value, int indent = 0);
// What one encoding after another reuses: the stacks of the walk and the orders of member
// names found. A caller that encodes many values keeps one, on one thread; it is no
// thread-local of the library's, since the C library ends the whole process when it cannot
// find the memory to register such an object's destructor in a new thread.
class JsonEncoderScratch {
 public:
  JsonEncoderScratch();
  ~JsonEncoderScratch();
  JsonEncoderScratch(const JsonEncoderScratch&) = delete;
  JsonEncoderScratch& operator=(const JsonEncoderScratch&) = delete;

  struct EncoderState;

 private:
  friend Error AppendEncodedJson(std::string&, const JsonValue&, JsonEncoderScratch&, int);
  std::unique_ptr<EncoderState> state_;  // made at the first use
};

// As EncodeJson, appending to out, so that a caller that writes many values can keep one
// buffer and one scratch; on failure out is left as it was.
[[nodiscard]] Error AppendEncodedJson(std::string& out, const JsonValue& value, JsonEncoderScratch& scratch,
                                      int indent = 0);
[[nodiscard]] Error AppendEncodedJson(std::string& out, const JsonValue& value, int indent = 0);

// The member that a field named name binds to, with the matching rules of struct decoding:
// names match without regard to case (ASCII letters, and U+017F and U+212A, which fold to
// "s" and "k"); of several matches the last one wins. nullptr when there is none. obj must
// be an object; name is a field name, in ASCII.
const JsonValue* FindJsonMember(const JsonValue& obj, std::string_view name);

// Whether a member of that name binds to the field name, by the rules of FindJsonMember. A
// decoder that must see every member that binds (struct decoding applies them all, in order:
// of repeated scalars the last one stays, repeated objects decoded into a map merge) walks
// the members with it.
bool JsonFieldNameMatches(std::string_view member, std::string_view name);

// The kind of a value as messages name it: "object", "array", "string", "bool", "number"
// or "null".
const char* JsonKindName(const JsonValue& value);

// Conversions of a number, failing with a message that names what: for anything but a
// number, and for Int64 also for a number written with a fraction or an exponent ("1.5",
// "1e3") or outside the int64 range, which the message quotes as written when texts knows
// it. null fails like any other non-number: callers that read null as "absent" test IsNull()
// first.
[[nodiscard]] std::expected<int64_t, Error> JsonToInt64(const JsonValue& number, std::string_view what,
                                                        const JsonNumberTexts* texts = nullptr);
[[nodiscard]] std::expected<double, Error> JsonToDouble(const JsonValue& number, std::string_view what);

}  // namespace base
