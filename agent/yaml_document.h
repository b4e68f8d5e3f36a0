// The first document of a YAML stream as a tree of nodes, with each scalar's tag and style
// kept, so that its type can be resolved afterwards by the YAML 1.1 rules (agent/yaml11.h).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace agent {

inline constexpr char kYamlNullTag[] = "tag:yaml.org,2002:null";
inline constexpr char kYamlBoolTag[] = "tag:yaml.org,2002:bool";
inline constexpr char kYamlIntTag[] = "tag:yaml.org,2002:int";
inline constexpr char kYamlFloatTag[] = "tag:yaml.org,2002:float";
inline constexpr char kYamlMergeTag[] = "tag:yaml.org,2002:merge";

struct YamlNode {
  enum class Kind { kScalar, kSequence, kMapping };
  Kind kind = Kind::kScalar;
  std::string tag;                     // the explicit tag in full ("tag:yaml.org,2002:int", "!"); empty when none
  bool plain = false;                  // a scalar written without quotes or block indicator
  std::string value;                   // a scalar's text
  int line = 0;                        // where the node starts, from 1
  std::vector<const YamlNode*> items;  // a sequence's, in order
  std::vector<std::pair<const YamlNode*, const YamlNode*>> members;  // a mapping's, in order

  bool IsScalar() const { return kind == Kind::kScalar; }
  bool IsMapping() const { return kind == Kind::kMapping; }
  // A plain scalar without a tag: its type comes from its text alone.
  bool IsUntaggedPlain() const { return IsScalar() && plain && tag.empty(); }
};

class YamlDocument {
 public:
  YamlDocument() = default;
  YamlDocument(const YamlDocument&) = delete;
  YamlDocument& operator=(const YamlDocument&) = delete;

  // Reads the first document of text and leaves the rest of the stream unread. Fails with
  // "line N: PROBLEM" for a syntax error in it, an alias to no anchor before it, or
  // collections nested deeper than 256 levels.
  base::Error Parse(std::string_view text);

  // The document's top node; nullptr when the stream holds no document (nothing, or only
  // comments and white space).
  const YamlNode* root() const { return root_; }

 private:
  std::deque<YamlNode> nodes_;  // a deque, so that nodes stay where they are as it grows
  const YamlNode* root_ = nullptr;
};

}  // namespace agent
