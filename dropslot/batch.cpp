#include "dropslot/batch.h"

#include "base/format.h"
#include "base/utf8.h"

namespace dropslot {
namespace {

// A message's other members are skipped unconverted, as struct decoding ignores them: a
// number there that no double holds does not reject the batch.
const base::JsonDecodedMembers kDecodedMembers = {{}, {"method", "data"}};

base::Error typeError(const base::JsonValue& v, std::string_view what, size_t index) {
  return base::Errorf("cannot unmarshal %s into %smessage %d", base::JsonKindName(v), what, index);
}

// Struct decoding applies every member that binds to a field, in order: null leaves the
// method as it was and empties the data; a later method replaces an earlier one; a later
// data object is decoded into the same map, so its members join those before it, and of a
// name given twice the encoder keeps the later one.
std::expected<InputMessage, base::Error> decodeMessage(base::JsonValue& v, base::JsonDocument::AllocatorType& alloc,
                                                       size_t index) {
  InputMessage message;
  if (v.IsNull()) return message;
  if (!v.IsObject()) return std::unexpected(typeError(v, "", index));
  base::JsonValue* data = nullptr;
  for (auto& member : v.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    base::JsonValue& value = member.value;
    if (base::JsonFieldNameMatches(name, "method")) {
      if (value.IsNull()) continue;
      if (!value.IsString()) return std::unexpected(typeError(value, "method of ", index));
      // As it is stored in meta.json, so that the key and the file name agree with the index.
      message.Method = base::ToValidUtf8({value.GetString(), value.GetStringLength()});
    } else if (base::JsonFieldNameMatches(name, "data")) {
      if (value.IsNull()) {
        data = nullptr;
      } else if (!value.IsObject()) {
        return std::unexpected(typeError(value, "data of ", index));
      } else if (data == nullptr) {
        data = &value;
      } else {
        for (auto& more : value.GetObject()) data->AddMember(more.name, more.value, alloc);
      }
    }
  }
  message.Data = data;
  return message;
}

}  // namespace

std::expected<Batch, base::Error> decodeBatch(base::BigBuffer& input) {
  // The batch is one value: anything after it but white space is a second batch or a typing
  // error, and taking only the first part would drop the rest without a word.
  auto document = base::ParseWholeJsonInPlace(input, base::JsonMinusZero::kAsFloat, &kDecodedMembers);
  if (!document) return std::unexpected(document.error());
  Batch batch{std::move(*document), {}};
  base::JsonValue& root = batch.document;
  if (root.IsNull()) return batch;
  if (!root.IsArray()) return std::unexpected(base::Errorf("cannot unmarshal %s into messages", base::JsonKindName(root)));
  batch.messages.reserve(root.Size());
  for (rapidjson::SizeType i = 0; i < root.Size(); ++i) {
    auto message = decodeMessage(root[i], batch.document.GetAllocator(), i);
    if (!message) return std::unexpected(message.error());
    batch.messages.push_back(std::move(*message));
  }
  return batch;
}

base::Error appendPayload(std::string& out, const InputMessage& message, base::JsonEncoderScratch& scratch) {
  if (message.Data == nullptr) {
    out += "null";
    return {};
  }
  return base::AppendEncodedJson(out, *message.Data, scratch);
}

}  // namespace dropslot
