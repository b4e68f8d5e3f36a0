#include "dropslot/batch.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json/json.h"
#include "base/utf8.h"
#include "fgw/io.h"

namespace dropslot {
namespace {

// A message's other members are skipped unconverted, as struct decoding ignores them: a
// number there that no double holds does not reject the batch.
const base::JsonDecodedMembers kDecodedMembers = {{}, {"method", "data"}};

// Past this much, the tree of a message's data gets fresh memory for the next message, so
// that one large message does not keep its memory for the rest of the batch.
constexpr size_t kMaxKeptTreeMemory = size_t{32} << 10;

// The data object of the message being read, built value by value. Its own members stay
// on the stack until the message ends, so that a later data object of the same message
// joins them.
class DataBuilder {
 public:
  using Allocator = base::JsonDocument::AllocatorType;

  void Value(base::JsonValue v) { stack_.push_back(std::move(v)); }
  void Key(std::string_view name) { stack_.emplace_back(rapidjson::StringRef(name.data(), name.size())); }
  // Opens an object or an array inside the data object.
  void Open() { opens_.push_back(stack_.size()); }
  void CloseObject() { Value(ObjectOf(TakeOpen())); }
  void CloseArray() {
    const size_t begin = TakeOpen();
    base::JsonValue array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(stack_.size() - begin), allocator());
    for (size_t i = begin; i < stack_.size(); ++i) array.PushBack(stack_[i], allocator());
    stack_.resize(begin);
    Value(std::move(array));
  }

  // The data object of the members so far; valid until Clear.
  base::JsonValue Finish() { return ObjectOf(0); }
  void Clear() {
    stack_.clear();
    opens_.clear();
    if (allocator_ && allocator_->Size() > kMaxKeptTreeMemory) allocator_.reset();
  }

 private:
  size_t TakeOpen() {
    const size_t begin = opens_.back();
    opens_.pop_back();
    return begin;
  }

  // The members from begin to the top of the stack, taken off it.
  base::JsonValue ObjectOf(size_t begin) {
    base::JsonValue object(rapidjson::kObjectType);
    for (size_t i = begin; i + 1 < stack_.size(); i += 2) object.AddMember(stack_[i], stack_[i + 1], allocator());
    stack_.resize(begin);
    return object;
  }

  Allocator& allocator() {
    if (!allocator_) allocator_.emplace();
    return *allocator_;
  }

  std::vector<base::JsonValue> stack_;
  std::vector<size_t> opens_;  // where each open object or array begins on stack_
  std::optional<Allocator> allocator_;
};

// Reads the batch's values as they come, by the depth of the value: 0 the batch, 1 a message,
// 2 the value of its method or data, 3 and more inside its data. A value of the wrong shape is
// noted and the rest of the text only checked, since a fault of syntax after it is what
// struct decoding reports.
class BatchReader : public base::JsonEventSink {
 public:
  explicit BatchReader(base::BigBuffer& text) : text_(text) {}
  Batch Take() { return std::move(batch_); }
  const base::Error& shape_error() const { return err_; }

  void Null() override {
    if (err_) return;
    if (depth_ == 1) return EndMessage();
    if (depth_ == 2 && member_ == Member::kData) {
      has_data_ = false;
      data_.Clear();
    }
    if (depth_ >= 3) data_.Value(base::JsonValue());
  }
  void Bool(bool b) override { Scalar("bool", base::JsonValue(b)); }
  void Int64(int64_t i) override { Scalar("number", base::JsonValue(i)); }
  void Uint64(uint64_t u) override { Scalar("number", base::JsonValue(u)); }
  void Double(double d) override { Scalar("number", base::JsonValue(d)); }
  void String(std::string_view s) override {
    if (err_) return;
    Reached(s);
    if (depth_ == 2 && member_ == Member::kMethod) {
      // As it is stored in meta.json, so that the key and the file name agree with the index.
      method_ = base::ToValidUtf8(s);
      return;
    }
    Scalar("string", base::JsonValue(rapidjson::StringRef(s.data(), s.size())));
  }
  void Key(std::string_view name) override {
    if (err_) return;
    Reached(name);
    if (depth_ == 2) {
      // The reader passes only the members that bind to a field.
      member_ = base::JsonFieldNameMatches(name, "method") ? Member::kMethod : Member::kData;
      return;
    }
    data_.Key(name);
  }
  void StartObject() override {
    if (Start("object")) data_.Open();
  }
  void StartArray() override {
    if (Start("array")) data_.Open();
  }
  void EndObject() override {
    if (err_) return;
    --depth_;
    if (depth_ == 1) EndMessage();
    if (depth_ >= 3) data_.CloseObject();
  }
  void EndArray() override {
    if (err_) return;
    --depth_;
    if (depth_ >= 3) data_.CloseArray();
  }

 private:
  enum class Member { kMethod, kData };

  void Scalar(const char* kind, base::JsonValue v) {
    if (err_) return;
    if (depth_ >= 3) return data_.Value(std::move(v));
    Fail(depth_, kind);
  }

  // An object or array begins; true when it is one inside a message's data.
  bool Start(const char* kind) {
    if (err_) return false;
    const bool object = kind[0] == 'o';
    const int depth = depth_++;
    if (depth >= 3) return true;
    if (depth == 0 && !object) return false;  // the batch
    if (depth == 1 && object) {
      method_.clear();
      has_data_ = false;
      data_.Clear();
      return false;
    }
    if (depth == 2 && object && member_ == Member::kData) {
      // A second data object of the message joins the first.
      if (!has_data_) data_.Clear();
      has_data_ = true;
      return false;
    }
    Fail(depth, kind);
    return false;
  }

  // The value that begins at depth has the wrong kind.
  void Fail(int depth, const char* kind) {
    if (depth == 0) {
      err_ = base::Errorf("cannot unmarshal %s into messages", kind);
    } else if (depth == 1) {
      err_ = base::Errorf("cannot unmarshal %s into message %d", kind, index_);
    } else {
      const char* what = member_ == Member::kMethod ? "method of " : "data of ";
      err_ = base::Errorf("cannot unmarshal %s into %smessage %d", kind, what, index_);
    }
  }

  void EndMessage() {
    record_.clear();
    const size_t begin = fgw::BeginFqueueFrame(record_);
    base::Error err;
    if (has_data_) {
      err = base::AppendEncodedJson(record_, data_.Finish(), encoder_);
      if (err) err = base::Errorf("failed to marshal message: %w", err);
    } else {
      record_ += "null";
    }
    if (!err) {
      err = fgw::EndFqueueFrame(record_, begin);
      if (err) err = base::Errorf("failed to collect data: %w", err);
    }
    data_.Clear();
    has_data_ = false;
    BatchGroup& group = GroupOf(method_);
    method_.clear();
    ++index_;
    if (err) {
      group.failures.emplace(group.records.size(), std::move(err));
      group.records.push_back({batch_.frames.size(), 0});
      return;
    }
    group.records.push_back({batch_.frames.size(), record_.size()});
    batch_.frames.Append(record_);
    DiscardRead();
  }

  // Strings are decoded where they stand in the text, which the reader has reached there.
  void Reached(std::string_view s) { reached_ = s.data(); }

  // The text that the reader has left behind is given back as it goes, in the steps that
  // BigBuffer gives memory back in, so that the text and the records made from it take
  // about the room of one of them. What lies just behind the reader stays: a message about
  // a fault quotes the text around it.
  void DiscardRead() {
    const size_t read = reached_ == nullptr ? 0 : static_cast<size_t>(reached_ - text_.data());
    if (read < discarded_ + kDiscardMargin + base::kHugePageSize) return;
    discarded_ = read - kDiscardMargin;
    text_.DiscardBefore(discarded_);
  }

  BatchGroup& GroupOf(const std::string& method) {
    auto [it, fresh] = groups_.try_emplace(method, batch_.groups.size());
    if (fresh) batch_.groups.push_back(BatchGroup{method, {}, {}});
    return batch_.groups[it->second];
  }

  static constexpr size_t kDiscardMargin = size_t{64} << 10;

  base::BigBuffer& text_;
  const char* reached_ = nullptr;
  size_t discarded_ = 0;
  Batch batch_;
  std::map<std::string, size_t, std::less<>> groups_;  // method to index in batch_.groups
  int depth_ = 0;                                      // objects and arrays open
  base::Error err_;
  size_t index_ = 0;  // of the message being read
  // The message being read.
  Member member_ = Member::kMethod;
  std::string method_;
  bool has_data_ = false;
  DataBuilder data_;
  std::string record_;
  base::JsonEncoderScratch encoder_;
};

}  // namespace

[[nodiscard]] std::expected<Batch, base::Error> decodeBatch(base::BigBuffer& input) {
  BatchReader reader(input);
  if (base::Error err = base::ReadWholeJsonInPlace(input, reader, base::JsonMinusZero::kAsFloat, &kDecodedMembers)) {
    return std::unexpected(err);
  }
  if (reader.shape_error()) return std::unexpected(reader.shape_error());
  return reader.Take();
}

}  // namespace dropslot
