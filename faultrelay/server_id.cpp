#include "faultrelay/server_id.h"

#include "base/io.h"
#include "base/json/json.h"

namespace faultrelay {

const char kServerIdPath[] = FAULTRELAY_SERVER_ID_PATH;
const char kServerIdFallbackPath[] = FAULTRELAY_SERVER_ID_FALLBACK_PATH;

std::string lookupServerID(base::FileSystem& fs, const std::string& primary, const std::string& fallback) {
  auto file = fs.Open(primary);
  if (!file) file = fs.Open(fallback);
  if (!file) return "UNKNOWN";
  std::string content;
  base::Error err = base::ReadAll(**file, content);
  (*file)->Close().IgnoreError();
  if (err) return "UNKNOWN";
  auto doc = base::ParseJson(content);
  if (!doc || !(doc->IsObject() || doc->IsNull())) return "UNKNOWN";
  if (doc->IsNull()) return "";
  const base::JsonValue* id = base::FindJsonMember(*doc, "id");
  if (id == nullptr || id->IsNull()) return "";
  if (!id->IsString()) return "UNKNOWN";
  return std::string(id->GetString(), id->GetStringLength());
}

}  // namespace faultrelay
