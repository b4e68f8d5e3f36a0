/*
 * Runs a one-thread HTTP server on a loopback port that the kernel picks. The constructor binds
 * the socket and starts Serve on its own thread. Serve accepts one connection at a time and hands
 * it to Handle, which reads the whole request and checks its target, its auth header, an optional
 * gzip body and the envelope's format. Handle then records the outcome and answers as the current
 * Answer says. Everything recorded is guarded by mu_, so the test thread's accessors get
 * consistent copies. The destructor wakes Serve through a pipe, joins it, and only then closes the
 * connections still held.
 */
#include "testing/event_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/json/json.h"
#include "sentry/gzip.h"

namespace testing_support {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips spaces and tabs at the front, and also carriage returns at the back; " abc\r" gives
// "abc", and an all-blank string gives "".
std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// target is the request line's middle token; header values are trimmed and kept in arrival order.
struct Request {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // Linear search returning the first match, so name must be given in lower case.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

// Reads until the blank line that ends the head, then until content-length bytes of body have
// arrived; end of stream or a read error before either yields nullopt.
std::optional<Request> ReadRequest(int fd) {
  std::string data;
  char buf[65536];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  Request req;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // The target lies between the first and the last space: "POST /api/42/envelope/ HTTP/1.1" gives
  // "/api/42/envelope/"; a line with a single space has sp2 == sp1 and is rejected.
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return std::nullopt;
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // A head with no line end holds only the request line, so no headers are parsed.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    // Header lines without a colon are skipped.
    if (colon != std::string::npos)
      req.headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  // With no content-length the body is taken as empty.
  size_t length = std::stoul(req.Header("content-length").value_or("0"));
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<size_t>(n));
  }
  return req;
}

// Only 200, 401 and 400 get their own reason phrase; 500, 429 and 413 go out as "Error". Each
// entry of extra_headers must end in CRLF.
std::string Response(int status, const std::string& body, const std::string& extra_headers = "") {
  std::string reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 400 ? "Bad Request" : "Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra_headers +
         "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One write whose result is not checked: a client that has gone is not treated as an error here.
void Send(int fd, const std::string& response) {
  ssize_t ignored = write(fd, response.data(), response.size());
  (void)ignored;
}

void Respond(int fd, int status, const std::string& body, const std::string& extra_headers = "") {
  Send(fd, Response(status, body, extra_headers));
}

// Checks "Sentry sentry_version=7, sentry_client=..., sentry_key=KEY" as the service reads it.
std::optional<std::string> AuthProblem(const std::string& auth, const std::string& key) {
  if (Lower(auth.substr(0, 7)) != "sentry ") return "auth header does not start with Sentry";
  std::string version, got_key;
  size_t pos = 7;
  while (pos <= auth.size()) {
    size_t comma = auth.find(',', pos);
    if (comma == std::string::npos) comma = auth.size();
    std::string pair = Trim(auth.substr(pos, comma - pos));
    size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      if (pair.substr(0, eq) == "sentry_version") version = pair.substr(eq + 1);
      if (pair.substr(0, eq) == "sentry_key") got_key = pair.substr(eq + 1);
    }
    pos = comma + 1;
  }
  if (version != "7") return "sentry_version is not 7";
  if (got_key != key) return "sentry_key does not match the DSN";
  return std::nullopt;
}

// Exactly 32 lower-case hex digits; upper-case digits are rejected.
bool IsEventId(const std::string& id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether a check-in's payload holds what the service requires of one.
std::optional<std::string> CheckInProblem(const base::JsonValue& payload) {
  const base::JsonValue* id = FindJsonMember(payload, "check_in_id");
  if (id == nullptr || !id->IsString() || !IsEventId(id->GetString())) return "check-in has no check_in_id";
  const base::JsonValue* slug = FindJsonMember(payload, "monitor_slug");
  if (slug == nullptr || !slug->IsString() || std::string(slug->GetString()).empty()) {
    return "check-in has no monitor_slug";
  }
  const base::JsonValue* status = FindJsonMember(payload, "status");
  const std::string text = status != nullptr && status->IsString() ? status->GetString() : "";
  if (text != "in_progress" && text != "ok" && text != "error") return "check-in has no valid status";
  return std::nullopt;
}

// Parses an envelope of one event item, or of one check-in item; the problem, if any.
std::optional<std::string> ParseEnvelope(const std::string& body, ReceivedEvent& out, bool& check_in) {
  // The body must be: envelope header line, item header line, then exactly length bytes of payload
  // with at most one newline after them. For "H\nI\n{}\n" with length 2, nl is 1, nl2 is 3, the
  // payload is "{}" and the rest "\n" is allowed.
  size_t nl = body.find('\n');
  if (nl == std::string::npos) return "envelope has no item";
  out.envelope_header = body.substr(0, nl);
  auto header = base::ParseWholeJson(out.envelope_header);
  if (!header || !header->IsObject()) return "envelope header is not a JSON object";
  if (FindJsonMember(*header, "sent_at") == nullptr) return "envelope header has no sent_at";
  size_t nl2 = body.find('\n', nl + 1);
  if (nl2 == std::string::npos) return "item header has no line end";
  out.item_header = body.substr(nl + 1, nl2 - nl - 1);
  auto item = base::ParseWholeJson(out.item_header);
  if (!item || !item->IsObject()) return "item header is not a JSON object";
  const base::JsonValue* type = FindJsonMember(*item, "type");
  const base::JsonValue* length = FindJsonMember(*item, "length");
  const std::string type_name = type != nullptr && type->IsString() ? type->GetString() : "";
  // Set before the later checks, so Handle knows which list the item belongs to.
  check_in = type_name == "check_in";
  if (type_name != "event" && !check_in) return "item is neither an event nor a check-in";
  if (length == nullptr || !length->IsUint64()) return "item has no length";
  size_t n = length->GetUint64();
  if (body.size() < nl2 + 1 + n) return "payload shorter than its length";
  out.payload = body.substr(nl2 + 1, n);
  std::string rest = body.substr(nl2 + 1 + n);
  if (!rest.empty() && rest != "\n") return "data after the payload";
  auto payload = base::ParseWholeJson(out.payload);
  if (!payload || !payload->IsObject()) return "payload is not a JSON object";
  // A check-in needs no event_id; an event needs an event_id in the envelope header and the same
  // one in its payload.
  if (check_in) return CheckInProblem(*payload);
  const base::JsonValue* id = FindJsonMember(*header, "event_id");
  if (id == nullptr || !id->IsString() || !IsEventId(id->GetString())) return "envelope header has no event_id";
  const base::JsonValue* payload_id = FindJsonMember(*payload, "event_id");
  if (payload_id == nullptr || !payload_id->IsString() || std::string(payload_id->GetString()) != id->GetString()) {
    return "payload event_id differs from the envelope's";
  }
  return std::nullopt;
}

}  // namespace

// The zeroed address has port 0, so the kernel picks a free port and getsockname reads it back.
// Any setup failure aborts, since the tests cannot run without the server.
EventReceiver::EventReceiver(std::string public_key, Answer answer) : key_(std::move(public_key)), answer_(answer) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    abort();
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because Serve reads listen_fd_ and wake_ from the moment it runs.
  server_ = std::thread([this] { Serve(); });
}

EventReceiver::~EventReceiver() {
  // The byte makes Serve's poll report the wake pipe so it returns. The join comes before any
  // close, so Serve never touches a closed descriptor. Held and withheld connections are closed
  // here, and their clients see end of stream.
  ssize_t ignored = write(wake_[1], "x", 1);
  (void)ignored;
  server_.join();
  for (int fd : held_) close(fd);
  for (const auto& [fd, answer] : withheld_) close(fd);
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string EventReceiver::Dsn(const std::string& project, const std::string& query) const {
  return "http://" + key_ + "@127.0.0.1:" + std::to_string(port_) + "/" + project + query;
}

void EventReceiver::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before accepting, so shutdown wins over a pending connection.
    if (fds[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Handle(fd);
  }
}

// The request is read before the lock is taken, so accessors are not blocked while a client sends.
// answer_ is read only under the lock, so a request being read when SetAnswer is called gets the
// new answer. requests_ counts unreadable requests too.
void EventReceiver::Handle(int fd) {
  std::optional<Request> req = ReadRequest(fd);
  std::lock_guard lock(mu_);
  ++requests_;
  if (!req) {
    problems_.push_back("unreadable HTTP request");
    close(fd);
    return;
  }
  // The descriptor is kept open unanswered and nothing is recorded; the destructor closes it.
  if (answer_ == Answer::kNever) {
    held_.push_back(fd);
    return;
  }
  ReceivedEvent event;
  event.path = req->target;
  event.auth = req->Header("x-sentry-auth").value_or("");
  std::optional<std::string> problem;
  std::string body = req->body;
  if (!req->target.starts_with("/api/") || !req->target.ends_with("/envelope/")) {
    problem = "not the envelope endpoint: " + req->target;
  } else if (auto auth = AuthProblem(event.auth, key_)) {
    problem = *auth;
  } else if (req->Header("content-encoding") == "gzip") {
    auto plain = sentry::Gunzip(body);
    if (plain)
      body = *plain;
    else
      problem = plain.error().Text();
  }
  bool check_in = false;
  // Only a request that passed every earlier check is parsed. A request with a problem is answered
  // 400 and is not kept, while the 500, 429 and 413 answers still keep the item with its status.
  if (!problem) problem = ParseEnvelope(body, event, check_in);
  std::vector<ReceivedEvent>& kept = check_in ? check_ins_ : events_;
  if (problem) {
    problems_.push_back(*problem);
    Respond(fd, 400, "{\"detail\":\"bad envelope\"}");
  } else if (answer_ == Answer::kServerError) {
    event.status = 500;
    kept.push_back(event);
    Respond(fd, 500, "{\"detail\":\"internal error\"}");
  } else if (answer_ == Answer::kTooMany) {
    event.status = 429;
    kept.push_back(event);
    Respond(fd, 429, "{\"detail\":\"rate limited\"}", "Retry-After: 3600\r\n");
  } else if (answer_ == Answer::kTooLarge) {
    event.status = 413;
    kept.push_back(event);
    Respond(fd, 413, "{\"detail\":\"envelope exceeded size limits\"}");
  } else {
    event.status = 200;
    kept.push_back(event);
    // The id echoes the payload's event_id; a payload without one gets "<absent>" as its id.
    std::string answer = Response(200, "{\"id\":\"" + JsonMemberText(event.payload, "event_id") + "\"}");
    // The item is recorded now, but the descriptor and its answer wait for LetAnswersGo, so this
    // path must return before the close below.
    if (answer_ == Answer::kOkWhenLet) {
      withheld_.emplace_back(fd, std::move(answer));
      return;
    }
    Send(fd, answer);
  }
  close(fd);
}

// Clearing the list afterwards keeps the destructor from closing these descriptors a second time.
void EventReceiver::LetAnswersGo() {
  std::lock_guard lock(mu_);
  for (const auto& [fd, answer] : withheld_) {
    Send(fd, answer);
    close(fd);
  }
  withheld_.clear();
}

void EventReceiver::SetAnswer(Answer answer) {
  std::lock_guard lock(mu_);
  answer_ = answer;
}

// Returns a copy taken under the lock, which stays stable while the server goes on receiving.
std::vector<ReceivedEvent> EventReceiver::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<ReceivedEvent> EventReceiver::CheckIns() {
  std::lock_guard lock(mu_);
  return check_ins_;
}

std::vector<std::string> EventReceiver::Problems() {
  std::lock_guard lock(mu_);
  return problems_;
}

int EventReceiver::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

// Walks the dot-separated names one object level at a time. A non-object along the way, or a
// missing name, gives "<absent>". When an object repeats a name, the last match wins. With
// {"tags":{"name":1}}, "tags.name" gives "1".
std::string JsonMemberText(const std::string& json, const std::string& path) {
  auto doc = base::ParseJson(json);
  if (!doc) return "<bad json>";
  const base::JsonValue* v = &*doc;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t dot = path.find('.', pos);
    if (dot == std::string::npos) dot = path.size();
    if (!v->IsObject()) return "<absent>";
    std::string name = path.substr(pos, dot - pos);
    const base::JsonValue* next = nullptr;
    for (const auto& m : v->GetObject()) {
      if (name == m.name.GetString()) next = &m.value;
    }
    if (next == nullptr) return "<absent>";
    v = next;
    pos = dot + 1;
  }
  // The explicit length keeps any embedded NUL bytes.
  if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
  auto text = base::EncodeJson(*v);
  return text ? *text : "<bad json>";
}

}  // namespace testing_support
