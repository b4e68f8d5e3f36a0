#include "agent/config.h"

#include <yaml-cpp/yaml.h>

#include <vector>

#include "agent/yaml11.h"
#include "base/format.h"

namespace agent {
namespace {

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// A plain scalar is resolved by its text; a quoted or explicitly tagged one is a string.
bool IsPlainScalar(const YAML::Node& node) { return node.IsScalar() && node.Tag() == "?"; }

bool IsNullValue(const YAML::Node& node) {
  return node.IsNull() || (IsPlainScalar(node) && IsYaml11Null(node.Scalar()));
}

std::string Describe(const YAML::Node& node) {
  if (node.IsScalar()) return base::Quote(node.Scalar());
  return node.IsSequence() ? "a sequence" : "a mapping";
}

// Decodes the fields of one section, collecting a mismatch for each value of the wrong kind.
class SectionDecoder {
 public:
  SectionDecoder(std::string section, std::vector<base::Error>& errors)
      : section_(std::move(section)), errors_(errors) {}

  void Int(const YAML::Node& value, std::string_view key, int64_t& field) {
    if (IsNullValue(value)) {
      field = 0;
      return;
    }
    std::optional<int64_t> parsed;
    if (IsPlainScalar(value)) parsed = ParseYaml11Int(value.Scalar());
    if (!parsed) return Mismatch(value, key, "an integer");
    field = *parsed;
  }

  void Bool(const YAML::Node& value, std::string_view key, bool& field) {
    if (IsNullValue(value)) {
      field = false;
      return;
    }
    std::optional<bool> parsed;
    if (IsPlainScalar(value)) parsed = ParseYaml11Bool(value.Scalar());
    if (!parsed) return Mismatch(value, key, "a boolean");
    field = *parsed;
  }

 private:
  void Mismatch(const YAML::Node& value, std::string_view key, std::string_view want) {
    errors_.push_back(base::Errorf("line %d: %s.%s: cannot read %s as %s", LineOf(value), section_, key,
                                   Describe(value), want));
  }

  std::string section_;
  std::vector<base::Error>& errors_;
};

void DecodeIncidentLogging(const YAML::Node& key, const YAML::Node& value, agent::IncidentLogging& out,
                           SectionDecoder& d) {
  std::string name = key.Scalar();
  if (name == "num_days") d.Int(value, name, out.NumDays);
  if (name == "limit") d.Int(value, name, out.Limit);
}

void DecodeMalwareScanning(const YAML::Node& key, const YAML::Node& value, MalwareScanning& out,
                           SectionDecoder& d) {
  std::string name = key.Scalar();
  if (name == "enable_scan_inotify") d.Bool(value, name, out.EnableScanInotify);
  if (name == "optimize_realtime_scan") d.Bool(value, name, out.OptimizeRealtimeScan);
}

void DecodeErrorReporting(const YAML::Node& key, const YAML::Node& value, ErrorReporting& out,
                          SectionDecoder& d) {
  if (key.Scalar() == "enable") d.Bool(value, "enable", out.Enable);
}

// A present but empty section is zero, not its defaults.
void Zero(agent::IncidentLogging& s) { s = {.NumDays = 0, .Limit = 0}; }
void Zero(MalwareScanning& s) { s = {.EnableScanInotify = false, .OptimizeRealtimeScan = false}; }
void Zero(ErrorReporting& s) { s = {.Enable = false}; }

// A null section zeroes its fields; a mapping sets the fields it names; anything else is a
// mismatch that leaves the section as it was.
template <class Section, class DecodeField>
void DecodeSection(const std::string& name, const YAML::Node& value, Section& out, DecodeField decodeField,
                   std::vector<base::Error>& errors) {
  if (IsNullValue(value)) {
    Zero(out);
    return;
  }
  if (!value.IsMap()) {
    errors.push_back(base::Errorf("line %d: %s: cannot read %s as a mapping", LineOf(value), name, Describe(value)));
    return;
  }
  SectionDecoder decoder(name, errors);
  for (const auto& member : value) {
    if (member.first.IsScalar()) decodeField(member.first, member.second, out, decoder);
  }
}

std::vector<base::Error> Decode(const YAML::Node& root, Config& config) {
  std::vector<base::Error> errors;
  if (IsNullValue(root)) return errors;
  if (!root.IsMap()) {
    errors.push_back(base::Errorf("line %d: cannot read %s as a mapping", LineOf(root), Describe(root)));
    return errors;
  }
  for (const auto& member : root) {
    if (!member.first.IsScalar()) continue;
    const std::string& name = member.first.Scalar();
    if (name == "INCIDENT_LOGGING") {
      DecodeSection(name, member.second, config.IncidentLogging, DecodeIncidentLogging, errors);
    } else if (name == "MALWARE_SCANNING") {
      DecodeSection(name, member.second, config.MalwareScanning, DecodeMalwareScanning, errors);
    } else if (name == "ERROR_REPORTING") {
      DecodeSection(name, member.second, config.ErrorReporting, DecodeErrorReporting, errors);
    }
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

  YAML::Node root;
  try {
    // Load reads the first document of the stream and leaves the rest unparsed.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return {Config{}, base::Errorf("yaml: %s: line %d: %s", path, e.mark.line + 1, e.msg)};
  }
  ConfigResult result;
  std::vector<base::Error> errors = Decode(root, result.config);
  if (!errors.empty()) result.err = base::Errorf("yaml: %s: %w", path, base::Join(std::move(errors)));
  return result;
}

}  // namespace agent
