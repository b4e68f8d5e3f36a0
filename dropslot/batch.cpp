#include "dropslot/batch.h"

#include "base/format.h"
#include "base/utf8.h"

namespace dropslot {
namespace {

std::expected<InputMessage, base::Error> decodeMessage(const base::JsonValue& v, size_t index) {
  InputMessage message;
  if (v.IsNull()) return message;
  if (!v.IsObject()) return std::unexpected(base::Errorf("cannot unmarshal %s into message %d", base::JsonKindName(v), index));
  if (const base::JsonValue* method = base::FindJsonMember(v, "method"); method && !method->IsNull()) {
    if (!method->IsString()) {
      return std::unexpected(base::Errorf("cannot unmarshal %s into method of message %d", base::JsonKindName(*method), index));
    }
    // As it is stored in meta.json, so that the key and the file name agree with the index.
    message.Method = base::ToValidUtf8({method->GetString(), method->GetStringLength()});
  }
  if (const base::JsonValue* data = base::FindJsonMember(v, "data"); data && !data->IsNull()) {
    if (!data->IsObject()) {
      return std::unexpected(base::Errorf("cannot unmarshal %s into data of message %d", base::JsonKindName(*data), index));
    }
    message.Data = data;
  }
  return message;
}

}  // namespace

std::expected<Batch, base::Error> decodeBatch(std::string_view input) {
  auto document = base::ParseJson(input);
  if (!document) return std::unexpected(document.error());
  Batch batch{std::move(*document), {}};
  const base::JsonValue& root = batch.document;
  if (root.IsNull()) return batch;
  if (!root.IsArray()) return std::unexpected(base::Errorf("cannot unmarshal %s into messages", base::JsonKindName(root)));
  batch.messages.reserve(root.Size());
  for (rapidjson::SizeType i = 0; i < root.Size(); ++i) {
    auto message = decodeMessage(root[i], i);
    if (!message) return std::unexpected(message.error());
    batch.messages.push_back(std::move(*message));
  }
  return batch;
}

std::expected<std::string, base::Error> encodePayload(const InputMessage& message) {
  if (message.Data == nullptr) return std::string("null");
  return base::EncodeJson(*message.Data);
}

}  // namespace dropslot
