#include "sentry/scrub_event.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "sentry/scrub.h"

namespace sentry {
namespace {

constexpr std::string_view kFirstChunkSuffix = "_000";

using Extras = std::map<std::string, std::string>;

// Scrubs the extras PREFIX_000, PREFIX_001, ... up to the first gap as one text, and adds their
// names to scrubbed.
void ScrubChunkSeries(Extras& extra, std::string_view prefix, std::span<const std::string> knownSecrets,
                      std::set<std::string_view>& scrubbed) {
  std::vector<Extras::iterator> chunks;
  for (size_t i = 0;; ++i) {
    auto chunk = extra.find(base::Sprintf("%s_%03d", prefix, i));
    if (chunk == extra.end()) break;
    chunks.push_back(chunk);
  }
  std::vector<std::string_view> pieces;
  for (auto chunk : chunks) pieces.push_back(chunk->second);
  std::vector<std::string> clean = ScrubPieces(pieces, knownSecrets);
  for (size_t i = 0; i < chunks.size(); ++i) {
    chunks[i]->second = std::move(clean[i]);
    scrubbed.insert(chunks[i]->first);
  }
}

// The value of a tag or an extra whose name says it is a secret (--extra password=...).
std::string HiddenWhole(const std::string& value) { return value.empty() ? value : std::string(kFiltered); }

// The names of a table scrubbed as texts (--extra "url https://u:PASSWORD@host=..."). A name
// that its secret's replacement makes the same as another's is numbered: no value is lost.
void ScrubNames(std::map<std::string, std::string>& table, std::span<const std::string> knownSecrets) {
  std::vector<std::pair<std::string, std::string>> renamed;
  for (auto entry = table.begin(); entry != table.end();) {
    std::string name = Scrub(entry->first, knownSecrets);
    if (name == entry->first) {
      ++entry;
      continue;
    }
    renamed.emplace_back(std::move(name), std::move(entry->second));
    entry = table.erase(entry);
  }
  for (auto& [name, value] : renamed) {
    std::string unique = name;
    for (int n = 2; table.contains(unique); ++n) unique = base::Sprintf("%s_%d", name, n);
    table.emplace(std::move(unique), std::move(value));
  }
}

}  // namespace

void ScrubEvent(Event& event, std::span<const std::string> knownSecrets) {
  for (std::string* text : {&event.message, &event.level, &event.server_name, &event.user.id}) {
    *text = Scrub(*text, knownSecrets);
  }
  for (auto& [key, value] : event.tags) value = IsSecretName(key) ? HiddenWhole(value) : Scrub(value, knownSecrets);
  for (std::string& entry : event.fingerprint) entry = Scrub(entry, knownSecrets);

  std::set<std::string_view> scrubbed;
  for (const auto& [key, value] : event.extra) {
    std::string_view name = key;
    if (name.size() > kFirstChunkSuffix.size() && name.ends_with(kFirstChunkSuffix)) {
      ScrubChunkSeries(event.extra, name.substr(0, name.size() - kFirstChunkSuffix.size()), knownSecrets, scrubbed);
    }
  }
  for (auto& [key, value] : event.extra) {
    if (IsSecretName(key))
      value = HiddenWhole(value);
    else if (!scrubbed.contains(key))
      value = Scrub(value, knownSecrets);
  }
  ScrubNames(event.tags, knownSecrets);
  ScrubNames(event.extra, knownSecrets);
}

}  // namespace sentry
