// Re-encoding of a parsed tree by the writing rules, on the hot path of the batch writer and
// of the inspector: members are sorted through pointers kept in one scratch vector shared
// by every level, and the output is appended to one string.
#include "base/json/json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace base {
namespace {

// The rune of a name at i as the writer puts it out, advancing i: a byte that starts no
// valid UTF-8 sequence is written, and so ordered, as U+FFFD.
char32_t NextRuneAsWritten(std::string_view name, size_t& i) {
  const auto c = static_cast<unsigned char>(name[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const DecodedRune r = DecodeRune(name.substr(i));
  i += r.size;
  return r.valid ? r.rune : 0xFFFD;
}

// Orders names by the bytes the writer gives them. Comparing runes gives the order of their
// UTF-8 encodings.
int CompareRunesAsWritten(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ra = NextRuneAsWritten(a, i);
    const char32_t rb = NextRuneAsWritten(b, j);
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  return static_cast<int>(i < a.size()) - static_cast<int>(j < b.size());
}

int CompareNamesAsWritten(std::string_view a, std::string_view b) {
  // Where the bytes first differ in an ASCII byte of each name (or one name ends before an
  // ASCII byte of the other), the bytes give the order: the same bytes came before in both,
  // and an ASCII byte cannot complete what they started, so they are written alike.
  const size_t common = std::min(a.size(), b.size());
  size_t k = 0;
  while (k < common && a[k] == b[k]) ++k;
  const auto ascii_at = [k](std::string_view s) { return k < s.size() && static_cast<unsigned char>(s[k]) < 0x80; };
  if (k == a.size() && k == b.size()) return 0;
  if (k == a.size() && ascii_at(b)) return -1;
  if (k == b.size() && ascii_at(a)) return 1;
  if (ascii_at(a) && ascii_at(b)) return a[k] < b[k] ? -1 : 1;
  return CompareRunesAsWritten(a, b);
}

// A member with its name taken out once, for the comparisons of the sort.
struct NamedMember {
  std::string_view name;
  const JsonValue::Member* member;
};

// The order found for the last object sorted at one depth. Objects of one kind come one
// after another with the same names in the same order (the records of a listing, the
// messages of a batch), and comparing the names with the last ones costs a fraction of
// sorting them again.
class MemberOrder {
 public:
  // Whether the object's names are those of the last object, in the same order.
  bool Matches(const JsonValue& object) const {
    // Positions short of the names are what a Remember cut off by std::bad_alloc leaves: an
    // order that serves no object.
    if (object.MemberCount() != ends_.size() || positions_.size() != ends_.size()) return false;
    size_t begin = 0, i = 0;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m, ++i) {
      const std::string_view name(m->name.GetString(), m->name.GetStringLength());
      if (name != std::string_view(names_).substr(begin, ends_[i] - begin)) return false;
      begin = ends_[i];
    }
    return true;
  }

  // The positions of the members, in the order they are written.
  const std::vector<uint32_t>& positions() const { return positions_; }
  bool repeats_names() const { return repeats_names_; }

  // Keeps the names of the object and the positions of its members in sorted order.
  void Remember(const JsonValue& object, std::span<const NamedMember> sorted, bool repeats_names) {
    repeats_names_ = repeats_names;
    names_.clear();
    ends_.clear();
    positions_.clear();
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
      names_.append(m->name.GetString(), m->name.GetStringLength());
      ends_.push_back(names_.size());
    }
    for (const NamedMember& m : sorted) positions_.push_back(static_cast<uint32_t>(m.member - &*object.MemberBegin()));
  }

 private:
  std::string names_;         // one after another
  std::vector<size_t> ends_;  // of each name in names_
  std::vector<uint32_t> positions_;
  bool repeats_names_ = false;
};

// A container being written: array elements, or an object's sorted members in members,
// from first to end.
struct Frame {
  const JsonValue* array;  // nullptr for an object
  size_t first, next, end;
  bool repeats_names = false;  // of an object: whether a name comes more than once
};

// Objects nested deeper are sorted each time.
constexpr size_t kOrderedDepths = 8;

// Every integer up to 2^53 in magnitude is a double, and no shorter form reads back as it.
constexpr int64_t kMaxExactInteger = int64_t{1} << 53;

}  // namespace

struct JsonEncoderScratch::EncoderState {
  std::vector<Frame> frames;
  // The members of every object being written, each object's sorted in its own range.
  std::vector<NamedMember> members;
  std::array<MemberOrder, kOrderedDepths> orders;
};

namespace {

using EncoderState = JsonEncoderScratch::EncoderState;

// Walks the tree with a stack of its own, so that the depth the reader allows costs no
// call stack here.
class TreeEncoder {
 public:
  // The stacks and orders are the scratch's, kept from one encoder to the next: the
  // inspector and the batch writer encode one small value after another, and growing new
  // ones for each took 2-3% of a listing.
  TreeEncoder(std::string& out, int indent, EncoderState& state)
      : writer_(out, indent), frames_(state.frames), members_(state.members), orders_(state.orders) {}
  ~TreeEncoder() {
    frames_.clear();
    members_.clear();
  }

  Error Encode(const JsonValue& root) {
    if (Error err = Open(root)) return err;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.end) {
        Close(frame);
        frames_.pop_back();
        continue;
      }
      const JsonValue* value;
      if (frame.array != nullptr) {
        value = frame.array->Begin() + frame.next++;
      } else {
        // Of a run of equal names only the last counts, as when decoding into a map.
        size_t i = frame.next++;
        while (frame.repeats_names && frame.next < frame.end &&
               CompareNamesAsWritten(members_[i].name, members_[frame.next].name) == 0) {
          i = frame.next++;
        }
        writer_.Key(members_[i].name);
        value = &members_[i].member->value;
      }
      if (Error err = Open(*value)) return err;  // may push a frame: frame is stale here
    }
    return {};
  }

 private:
  // Writes a scalar whole; begins a container and pushes its frame.
  Error Open(const JsonValue& v) {
    switch (v.GetType()) {
      case rapidjson::kNullType:
        writer_.Null();
        return {};
      case rapidjson::kFalseType:
        writer_.Bool(false);
        return {};
      case rapidjson::kTrueType:
        writer_.Bool(true);
        return {};
      case rapidjson::kStringType:
        writer_.String({v.GetString(), v.GetStringLength()});
        return {};
      case rapidjson::kNumberType:
        // An integer that a double holds exactly has its own digits for its shortest form,
        // which cost a fraction of finding them from the float.
        if (v.IsInt64() && v.GetInt64() >= -kMaxExactInteger && v.GetInt64() <= kMaxExactInteger) {
          writer_.Int(v.GetInt64());
          return {};
        }
        return writer_.Double(v.GetDouble());
      case rapidjson::kArrayType:
        writer_.BeginArray();
        frames_.push_back({&v, 0, 0, v.Size()});
        return {};
      case rapidjson::kObjectType:
        writer_.BeginObject();
        frames_.push_back(SortedMembers(v));
        return {};
    }
    return {};
  }

  void Close(const Frame& frame) {
    if (frame.array != nullptr) {
      writer_.EndArray();
    } else {
      members_.resize(frame.first);
      writer_.EndObject();
    }
  }

  // Sorted by name and, among equal names, by position in the object.
  Frame SortedMembers(const JsonValue& object) {
    const size_t first = members_.size();
    if (object.ObjectEmpty()) return {nullptr, first, first, first};
    const size_t depth = frames_.size();
    if (depth < kOrderedDepths && orders_[depth].Matches(object)) {
      const JsonValue::Member* begin = &*object.MemberBegin();
      for (uint32_t position : orders_[depth].positions()) {
        const JsonValue::Member& m = begin[position];
        members_.push_back({{m.name.GetString(), m.name.GetStringLength()}, &m});
      }
      return {nullptr, first, first, members_.size(), orders_[depth].repeats_names()};
    }
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
      members_.push_back({{m->name.GetString(), m->name.GetStringLength()}, &*m});
    }
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(),
              [](const NamedMember& a, const NamedMember& b) {
                const int order = CompareNamesAsWritten(a.name, b.name);
                return order != 0 ? order < 0 : a.member < b.member;
              });
    // Sorted, names that repeat stand side by side; an object of the same names as the last
    // has the same answer, and the comparisons are saved.
    const std::span<const NamedMember> sorted = std::span(members_).subspan(first);
    const bool repeats =
        std::adjacent_find(sorted.begin(), sorted.end(), [](const NamedMember& a, const NamedMember& b) {
          return CompareNamesAsWritten(a.name, b.name) == 0;
        }) != sorted.end();
    if (depth < kOrderedDepths) orders_[depth].Remember(object, sorted, repeats);
    return {nullptr, first, first, members_.size(), repeats};
  }

  JsonWriter writer_;
  std::vector<Frame>& frames_;
  std::vector<NamedMember>& members_;
  std::array<MemberOrder, kOrderedDepths>& orders_;
};

}  // namespace

JsonEncoderScratch::JsonEncoderScratch() = default;
JsonEncoderScratch::~JsonEncoderScratch() = default;

Error AppendEncodedJson(std::string& out, const JsonValue& value, JsonEncoderScratch& scratch, int indent) {
  if (scratch.state_ == nullptr) scratch.state_ = std::make_unique<EncoderState>();
  const size_t before = out.size();
  TreeEncoder encoder(out, indent, *scratch.state_);
  if (Error err = encoder.Encode(value)) {
    out.resize(before);
    return err;
  }
  return {};
}

Error AppendEncodedJson(std::string& out, const JsonValue& value, int indent) {
  JsonEncoderScratch scratch;
  return AppendEncodedJson(out, value, scratch, indent);
}

[[nodiscard]] std::expected<std::string, Error> EncodeJson(const JsonValue& value, int indent) {
  std::string out;
  if (Error err = AppendEncodedJson(out, value, indent)) return std::unexpected(err);
  return out;
}

}  // namespace base
