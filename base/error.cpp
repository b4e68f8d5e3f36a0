/*
 * Builds and queries Error values. New and Wrap allocate a fresh immutable node, so each call
 * gives a distinct identity. Is, Unwrap and Causes walk the causes stored in those nodes. Join
 * folds several errors into one node whose causes are the non-empty members.
 */
#include "base/error.h"

namespace base {

ErrorNode::ErrorNode(std::string text, std::vector<Error> causes)
    : text_(std::move(text)), causes_(std::move(causes)) {}

Error Error::New(std::string text) {
  return Error(std::make_shared<const ErrorNode>(std::move(text), std::vector<Error>{}));
}

Error Error::Wrap(std::string text, Error cause) {
  std::vector<Error> causes;
  // Wrapping success stores no cause, so Unwrap and Is see only the new node.
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<const ErrorNode>(std::move(text), std::move(causes)));
}

Error Error::FromNode(std::shared_ptr<const ErrorNode> node) { return Error(std::move(node)); }

const std::string& Error::Text() const {
  // Text returns a reference, so success needs an empty string that outlives the call.
  static const std::string empty;
  return node_ ? node_->text() : empty;
}

Error Error::Unwrap() const {
  if (!node_ || node_->causes().empty()) return Error();
  return node_->causes().front();
}

const std::vector<Error>& Error::Causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes() : none;
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> members;
  std::string text;
  for (Error& e : errors) {
    if (!e) continue;
    // Line feeds go only between kept members, so Join({a, {}, b}) gives the text "a\nb".
    if (!members.empty()) text += '\n';
    text += e.Text();
    members.push_back(std::move(e));
  }
  if (members.empty()) return Error();
  return Error::FromNode(std::make_shared<const ErrorNode>(std::move(text), std::move(members)));
}

const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

}  // namespace base
