// Error values: a text, optional wrapped causes and an identity, never an exception.
//
// An empty Error means success. A sentinel (ErrEOF, fgw::ErrInvalidName, ...) is one shared
// node, so identity survives copying and wrapping: Is() walks the chain of causes comparing
// nodes. Typed marks (a usage error, an exit status) are subclasses of ErrorNode found with
// As<T>() anywhere in the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class Error;

// The shared, immutable body of a non-empty Error. Subclass it to make a typed mark.
class ErrorNode {
 public:
  ErrorNode(std::string text, std::vector<Error> causes);
  virtual ~ErrorNode() = default;

  const std::string& text() const { return text_; }
  // The wrapped causes: none, one (a wrapping error) or several (a joined error).
  const std::vector<Error>& causes() const { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  // A new error with this text and no cause (like a sentinel, but each call is distinct).
  static Error New(std::string text);
  // An error whose text already holds the cause's text, as "%w" formatting builds it.
  static Error Wrap(std::string text, Error cause);
  // An error carrying a node of a subclass of ErrorNode (a typed mark).
  static Error FromNode(std::shared_ptr<const ErrorNode> node);

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The text; empty for success.
  const std::string& Text() const;
  // The first wrapped cause, or success when there is none.
  Error Unwrap() const;
  const std::vector<Error>& Causes() const;
  const ErrorNode* node() const { return node_.get(); }

  // Drops an error on purpose, where the failure is known not to matter.
  void IgnoreError() const {}

  // Identity: the same node. Use Is() to look through causes.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const ErrorNode> node_;
};

// True when err is target or wraps it anywhere in its chain (joined members included).
bool Is(const Error& err, const Error& target);

// The first node of type T in err's chain, depth first, or nullptr.
template <class T>
const T* As(const Error& err) {
  if (err.ok()) return nullptr;
  if (auto* node = dynamic_cast<const T*>(err.node())) return node;
  for (const Error& cause : err.Causes()) {
    if (auto* found = As<T>(cause)) return found;
  }
  return nullptr;
}

// Several errors as one: the members' texts joined by line feeds. Successes are dropped;
// success when nothing is left.
Error Join(std::vector<Error> errors);

// The identities shared by every reader of files.
extern const Error ErrEOF;            // "EOF": input ended before the first byte of a block
extern const Error ErrUnexpectedEOF;  // "unexpected EOF": input ended inside a block

}  // namespace base
