/*
 * Turns errno codes into Error values whose text names the operation and path and whose cause
 * keeps the code. ErrnoError gives ENOENT, EEXIST, EACCES and EPERM the matching sentinel as
 * identity and stores the errno in an ErrnoNode. PathError, LinkError and SyscallError prefix that
 * text with their operands and wrap it as the cause. ErrnoOf reads the code back for callers that
 * branch on it.
 */
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/fs/filesystem.h"

namespace base {
namespace {

// Keeps the errno value so that callers can decide on it, and the identity it stands for.
class ErrnoNode : public ErrorNode {
 public:
  ErrnoNode(std::string text, std::vector<Error> identity, int errno_value)
      : ErrorNode(std::move(text), std::move(identity)), errno_value_(errno_value) {}
  int errno_value() const { return errno_value_; }

 private:
  int errno_value_;
};

std::string Message(int errno_value) {
  std::string text = std::strerror(errno_value);
  // Lowers only the first letter so the text reads as the tail of "op path: ...", as in "No such
  // file or directory" becoming "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Error ErrnoError(int errno_value) {
  std::vector<Error> identity;
  switch (errno_value) {
    case ENOENT:
      identity.push_back(ErrNotExist);
      break;
    case EEXIST:
      identity.push_back(ErrExist);
      break;
    case EACCES:
    case EPERM:
      identity.push_back(ErrPermission);
      break;
    // Other codes get no identity and are told apart only through ErrnoOf.
    default:
      break;
  }
  return Error::FromNode(std::make_shared<ErrnoNode>(Message(errno_value), std::move(identity), errno_value));
}

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrExist = Error::New("file already exists");
const Error ErrPermission = Error::New("permission denied");
const Error ErrNotRegular = Error::New("not a regular file");

// No errno is involved here, so ErrnoOf on this error gives 0.
Error NotRegularError(std::string_view op, std::string_view path) {
  return Error::Wrap(std::string(op) + " " + std::string(path) + ": " + ErrNotRegular.Text(), ErrNotRegular);
}

Error PathError(std::string_view op, std::string_view path, int errno_value) {
  Error cause = ErrnoError(errno_value);
  std::string text = std::string(op) + " " + std::string(path) + ": " + cause.Text();
  return Error::Wrap(std::move(text), std::move(cause));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errno_value) {
  Error cause = ErrnoError(errno_value);
  std::string text = std::string(op) + " " + std::string(from) + " " + std::string(to) + ": " + cause.Text();
  return Error::Wrap(std::move(text), std::move(cause));
}

Error SyscallError(std::string_view op, int errno_value) {
  Error cause = ErrnoError(errno_value);
  std::string text = std::string(op) + ": " + cause.Text();
  return Error::Wrap(std::move(text), std::move(cause));
}

int ErrnoOf(const Error& err) {
  const auto* node = As<ErrnoNode>(err);
  // 0 when no ErrnoNode is found, as for NotRegularError or ErrEOF.
  return node ? node->errno_value() : 0;
}

}  // namespace base
