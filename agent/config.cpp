#include "agent/config.h"

#include <map>
#include <vector>

#include "agent/yaml11.h"
#include "agent/yaml_document.h"
#include "base/format.h"

namespace agent {
namespace {

// Merge keys nest no deeper than this: a real file has one or two levels, and a bound keeps
// a hostile one from exhausting the stack.
constexpr int kMaxMergeDepth = 32;

bool IsNullValue(const YamlNode* node) {
  if (node == nullptr) return true;
  if (!node->IsScalar()) return false;
  return node->tag == kYamlNullTag || (node->IsUntaggedPlain() && IsYaml11Null(node->value));
}

std::string Describe(const YamlNode& node) {
  if (node.IsScalar()) return base::Quote(node.value);
  return node.IsMapping() ? "a mapping" : "a sequence";
}

// A scalar whose type comes from its text (plain, no tag) or from the given explicit tag.
bool ReadsAs(const YamlNode& node, const char* tag) {
  return node.IsScalar() && (node.IsUntaggedPlain() || node.tag == tag);
}

bool IsMergeKey(const YamlNode& key) {
  return key.IsScalar() && key.value == "<<" && ((key.plain && key.tag.empty()) || key.tag == kYamlMergeTag);
}

using MemberList = std::vector<std::pair<std::string, const YamlNode*>>;

// The members of mappings as a reader sees them: the last of several equal keys wins, and a
// merge key ("<<: *base", or a list of them) brings in the members of other mappings for the
// keys that the mapping itself does not name, an earlier one of the list before a later one.
// Each mapping is resolved once, however often it is merged.
class Members {
 public:
  explicit Members(std::vector<base::Error>& errors) : errors_(errors) {}

  // The members of mapping in order of first appearance.
  const MemberList& Of(const YamlNode& mapping, int depth = 0) {
    if (auto it = resolved_.find(&mapping); it != resolved_.end()) return it->second;
    MemberList list;
    std::map<std::string, size_t> index;
    // An explicit member replaces an earlier one of the same key; a merged one only fills a gap.
    auto set = [&](const std::string& key, const YamlNode* value, bool replace) {
      auto [it, added] = index.emplace(key, list.size());
      if (added) {
        list.emplace_back(key, value);
      } else if (replace) {
        list[it->second].second = value;
      }
    };
    std::vector<const YamlNode*> merged;
    for (const auto& [key, value] : mapping.members) {
      if (IsMergeKey(*key)) {
        AddMergeSources(*value, merged);
      } else if (key->IsScalar()) {
        set(key->value, value, /*replace=*/true);
      }
    }
    for (const YamlNode* source : merged) {
      if (depth >= kMaxMergeDepth) {
        errors_.push_back(base::Errorf("line %d: merge keys nested too deeply", source->line));
        break;
      }
      for (const auto& [key, value] : Of(*source, depth + 1)) set(key, value, /*replace=*/false);
    }
    return resolved_[&mapping] = std::move(list);
  }

 private:
  void AddMergeSources(const YamlNode& value, std::vector<const YamlNode*>& merged) {
    if (value.IsMapping()) {
      merged.push_back(&value);
      return;
    }
    bool all_mappings = value.kind == YamlNode::Kind::kSequence;
    for (const YamlNode* item : value.items) all_mappings = all_mappings && item->IsMapping();
    if (!all_mappings) {
      errors_.push_back(base::Errorf("line %d: cannot merge %s: a mapping or a list of mappings is needed", value.line,
                                     Describe(value)));
      return;
    }
    merged.insert(merged.end(), value.items.begin(), value.items.end());
  }

  std::vector<base::Error>& errors_;
  std::map<const YamlNode*, MemberList> resolved_;
};

// Decodes the fields of one section, collecting a mismatch for each value of the wrong kind.
class SectionDecoder {
 public:
  SectionDecoder(std::string section, std::vector<base::Error>& errors)
      : section_(std::move(section)), errors_(errors) {}

  void Int(const YamlNode* value, std::string_view key, int64_t& field) {
    if (IsNullValue(value)) {
      field = 0;
      return;
    }
    std::optional<int64_t> parsed;
    if (ReadsAs(*value, kYamlIntTag)) parsed = ParseYaml11Int(value->value);
    // A float is taken when it is a whole number (5.0, !!float 5): nothing of it is lost.
    if (!parsed && ReadsAs(*value, kYamlFloatTag)) parsed = WholeYaml11Float(value->value);
    if (!parsed && value->tag == kYamlFloatTag) parsed = ParseYaml11Int(value->value);
    if (!parsed) return Mismatch(*value, key, "an integer");
    field = *parsed;
  }

  void Bool(const YamlNode* value, std::string_view key, bool& field) {
    if (IsNullValue(value)) {
      field = false;
      return;
    }
    std::optional<bool> parsed;
    if (ReadsAs(*value, kYamlBoolTag)) parsed = ParseYaml11Bool(value->value);
    if (!parsed) return Mismatch(*value, key, "a boolean");
    field = *parsed;
  }

 private:
  void Mismatch(const YamlNode& value, std::string_view key, std::string_view want) {
    errors_.push_back(
        base::Errorf("line %d: %s.%s: cannot read %s as %s", value.line, section_, key, Describe(value), want));
  }

  std::string section_;
  std::vector<base::Error>& errors_;
};

void DecodeField(const std::string& name, const YamlNode* value, agent::IncidentLogging& out, SectionDecoder& d) {
  if (name == "num_days") d.Int(value, name, out.NumDays);
  if (name == "limit") d.Int(value, name, out.Limit);
}

void DecodeField(const std::string& name, const YamlNode* value, MalwareScanning& out, SectionDecoder& d) {
  if (name == "enable_scan_inotify") d.Bool(value, name, out.EnableScanInotify);
  if (name == "optimize_realtime_scan") d.Bool(value, name, out.OptimizeRealtimeScan);
}

void DecodeField(const std::string& name, const YamlNode* value, ErrorReporting& out, SectionDecoder& d) {
  if (name == "enable") d.Bool(value, name, out.Enable);
}

// A present but empty section is zero, not its defaults.
void Zero(agent::IncidentLogging& s) { s = {.NumDays = 0, .Limit = 0}; }
void Zero(MalwareScanning& s) { s = {.EnableScanInotify = false, .OptimizeRealtimeScan = false}; }
void Zero(ErrorReporting& s) { s = {.Enable = false}; }

// A null section zeroes its fields; a mapping sets the fields it names; anything else is a
// mismatch that leaves the section as it was.
template <class Section>
void DecodeSection(const std::string& name, const YamlNode* value, Section& out, Members& members,
                   std::vector<base::Error>& errors) {
  if (IsNullValue(value)) {
    Zero(out);
    return;
  }
  if (!value->IsMapping()) {
    errors.push_back(base::Errorf("line %d: %s: cannot read %s as a mapping", value->line, name, Describe(*value)));
    return;
  }
  SectionDecoder decoder(name, errors);
  for (const auto& [key, field] : members.Of(*value)) DecodeField(key, field, out, decoder);
}

std::vector<base::Error> Decode(const YamlNode* root, Config& config) {
  std::vector<base::Error> errors;
  if (IsNullValue(root)) return errors;
  if (!root->IsMapping()) {
    errors.push_back(base::Errorf("line %d: cannot read %s as a mapping", root->line, Describe(*root)));
    return errors;
  }
  Members members(errors);
  for (const auto& [name, value] : members.Of(*root)) {
    if (name == "INCIDENT_LOGGING") DecodeSection(name, value, config.IncidentLogging, members, errors);
    if (name == "MALWARE_SCANNING") DecodeSection(name, value, config.MalwareScanning, members, errors);
    if (name == "ERROR_REPORTING") DecodeSection(name, value, config.ErrorReporting, members, errors);
  }
  return errors;
}

}  // namespace

ConfigResult ReadConfig(const std::string& path, base::FileSystem& fs) {
  auto file = fs.Open(path);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotExist)) return {};
    return {Config{}, file.error()};
  }
  std::string text;
  base::Error read_err = base::ReadAll(**file, text);
  (*file)->Close().IgnoreError();
  if (read_err) return {Config{}, base::Errorf("read %s: %w", path, read_err)};

  YamlDocument document;
  if (base::Error err = document.Parse(text)) return {Config{}, base::Errorf("yaml: %s: %w", path, err)};
  ConfigResult result;
  std::vector<base::Error> errors = Decode(document.root(), result.config);
  if (!errors.empty()) result.err = base::Errorf("yaml: %s: %w", path, base::Join(std::move(errors)));
  return result;
}

}  // namespace agent
