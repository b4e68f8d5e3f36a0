/*
 * Builds the YamlNode tree from libyaml's events. Parse pulls one event at a time and hands it to
 * Builder, which keeps a stack of open collections: a start pushes a node, an end pops it and
 * attaches it to its parent, and a scalar or alias attaches at once. Inside a mapping, attached
 * nodes alternate between the waiting key and its value. An alias attaches the anchored node's own
 * pointer, which stays valid because nodes live in the document's deque.
 */
#include "agent/yaml_document.h"

#include <yaml.h>

#include <map>

#include "base/format.h"

namespace agent {
namespace {

// Deeper nesting is refused: a real file has a few levels, and the reader's time grows with
// the square of the depth.
constexpr size_t kMaxDepth = 256;

// libyaml gives a null pointer for an absent tag or anchor; it becomes the empty string, which
// Name ignores.
std::string Text(const yaml_char_t* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

// A collection that is still being read, with the key that waits for its value.
struct Open {
  YamlNode* node;
  std::string anchor;
  const YamlNode* key = nullptr;
};

class Builder {
 public:
  explicit Builder(std::deque<YamlNode>& nodes) : nodes_(nodes) {}

  YamlNode* New(YamlNode::Kind kind, const yaml_mark_t& mark, const yaml_char_t* tag) {
    YamlNode& node = nodes_.emplace_back();
    node.kind = kind;
    // libyaml counts lines from 0.
    node.line = static_cast<int>(mark.line) + 1;
    node.tag = Text(tag);
    return &node;
  }

  // Fails when the collection would nest deeper than kMaxDepth.
  base::Error Begin(YamlNode* node, const yaml_char_t* anchor) {
    // Checked before the push, so the 257th nested collection fails.
    if (open_.size() >= kMaxDepth) return base::Errorf("line %d: nested deeper than %d levels", node->line, kMaxDepth);
    open_.push_back({node, Text(anchor)});
    return {};
  }

  void End() {
    Open done = std::move(open_.back());
    open_.pop_back();
    // An anchor names its node once the node is whole: an alias inside it finds nothing, so
    // the tree never holds a cycle.
    Name(done.anchor, done.node);
    Add(done.node);
  }

  void Name(const std::string& anchor, const YamlNode* node) {
    if (!anchor.empty()) anchors_[anchor] = node;
  }

  const YamlNode* Find(const std::string& anchor) const {
    auto it = anchors_.find(anchor);
    return it != anchors_.end() ? it->second : nullptr;
  }

  // With nothing open, the node is the document's top node; in a mapping, the first of each pair
  // waits as the key until the second arrives.
  void Add(const YamlNode* node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Open& parent = open_.back();
    if (!parent.node->IsMapping()) {
      parent.node->items.push_back(node);
    } else if (parent.key == nullptr) {
      parent.key = node;
    } else {
      parent.node->members.emplace_back(parent.key, node);
      parent.key = nullptr;
    }
  }

  const YamlNode* root() const { return root_; }

 private:
  std::deque<YamlNode>& nodes_;
  std::vector<Open> open_;
  std::map<std::string, const YamlNode*> anchors_;
  const YamlNode* root_ = nullptr;
};

base::Error SyntaxError(const yaml_parser_t& parser) {
  std::string problem = parser.problem != nullptr ? parser.problem : "malformed YAML";
  if (parser.context != nullptr) problem = std::string(parser.context) + ": " + problem;
  // problem_mark is where libyaml found the problem; its line is shifted to count from 1.
  return base::Errorf("line %d: %s", static_cast<int>(parser.problem_mark.line) + 1, problem);
}

}  // namespace

base::Error YamlDocument::Parse(std::string_view text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return base::Error::New("cannot start the YAML reader: out of memory");
  struct Release {
    yaml_parser_t& parser;
    // Deletes the parser on every return from Parse, including those inside the loop.
    ~Release() { yaml_parser_delete(&parser); }
  } release{parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

  Builder builder(nodes_);
  for (;;) {
    yaml_event_t event;
    // A failed parse returns before the Delete guard is set up.
    if (yaml_parser_parse(&parser, &event) == 0) return SyntaxError(parser);
    struct Delete {
      yaml_event_t& event;
      ~Delete() { yaml_event_delete(&event); }
    } del{event};
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
      // Stopping at the first document's end leaves the rest unread, even malformed text; a stream
      // with no document reaches its end with the root still null.
      case YAML_DOCUMENT_END_EVENT:
        root_ = builder.root();
        return {};
      case YAML_ALIAS_EVENT: {
        // Only finished collections and scalars are named, so an alias to an enclosing collection
        // is undefined here.
        const YamlNode* target = builder.Find(Text(event.data.alias.anchor));
        if (target == nullptr) {
          return base::Errorf("line %d: found undefined alias %q", static_cast<int>(event.start_mark.line) + 1,
                              Text(event.data.alias.anchor));
        }
        builder.Add(target);
        break;
      }
      case YAML_SCALAR_EVENT: {
        YamlNode* node = builder.New(YamlNode::Kind::kScalar, event.start_mark, event.data.scalar.tag);
        node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        builder.Name(Text(event.data.scalar.anchor), node);
        builder.Add(node);
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        YamlNode* node = builder.New(YamlNode::Kind::kSequence, event.start_mark, event.data.sequence_start.tag);
        if (base::Error err = builder.Begin(node, event.data.sequence_start.anchor)) return err;
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        YamlNode* node = builder.New(YamlNode::Kind::kMapping, event.start_mark, event.data.mapping_start.tag);
        if (base::Error err = builder.Begin(node, event.data.mapping_start.anchor)) return err;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.End();
        break;
      default:  // the stream's and the document's start
        break;
    }
  }
}

}  // namespace agent
