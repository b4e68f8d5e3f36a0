// A local stand-in for the error-tracking service: an HTTP server on 127.0.0.1 that takes
// envelopes at /api/PROJECT/envelope/, checks their authentication against its DSN, parses
// them by the envelope rules and keeps the events, and the cron check-ins, for the tests.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ReceivedEvent {
  std::string path;             // the request's target
  std::string auth;             // the X-Sentry-Auth header
  std::string envelope_header;  // the first line
  std::string item_header;      // the item's header line
  std::string payload;          // the event's (or check-in's) JSON
  int status = 0;               // the HTTP status it was answered with
};

class EventReceiver {
 public:
  enum class Answer {
    kOk,           // 200 with {"id": ...}
    kServerError,  // 500
    kNever,        // reads the request and keeps the connection open without a word
    kTooMany,      // 429 with Retry-After: 3600
    kTooLarge,     // 413
    kOkWhenLet,    // 200 as kOk, but sent only when LetAnswersGo is called: the POST is in flight
  };

  explicit EventReceiver(std::string public_key, Answer answer = Answer::kOk);
  ~EventReceiver();
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  // http://KEY@127.0.0.1:PORT/PROJECT, with query appended as given ("?timeout=20").
  std::string Dsn(const std::string& project = "42", const std::string& query = "") const;
  const std::string& public_key() const { return key_; }
  // How the requests that come from now on are answered.
  void SetAnswer(Answer answer);
  // Sends the answers that kOkWhenLet holds back.
  void LetAnswersGo();

  // The events of well-formed, authenticated envelopes, in order of arrival.
  std::vector<ReceivedEvent> Events();
  // Likewise the check-ins (item type "check_in").
  std::vector<ReceivedEvent> CheckIns();
  // What was wrong with every other request, one line each.
  std::vector<std::string> Problems();
  // Every request received.
  int Requests();

 private:
  void Serve();
  void Handle(int fd);

  const std::string key_;
  Answer answer_;  // guarded by mu_
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mu_;
  std::vector<ReceivedEvent> events_;
  std::vector<ReceivedEvent> check_ins_;
  std::vector<std::string> problems_;
  std::vector<int> held_;                              // connections left unanswered
  std::vector<std::pair<int, std::string>> withheld_;  // connections and their answers (kOkWhenLet)
  int requests_ = 0;
  std::thread server_;
};

// The member at a dotted path ("tags.name") of a JSON object's text: a string as it is,
// anything else as JSON, "<absent>" when there is none.
std::string JsonMemberText(const std::string& json, const std::string& path);

}  // namespace testing_support
