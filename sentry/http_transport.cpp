#include "sentry/http_transport.h"

#include <curl/curl.h>

#include <memory>

#include "base/format.h"
#include "sentry/event.h"

namespace sentry {
namespace {

// The answer's body is not needed: the status says whether the event was taken.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// What the service asks for when a 429 says nothing more.
constexpr std::chrono::seconds kDefaultRetryAfter{60};

PostOutcome Failed(base::Error err) {
  return {.answer = Answer::kRetryLater, .status = 0, .retry_after = {}, .err = std::move(err), .not_kept = {}};
}

// CURLOPT_PROTOCOLS_STR came with libcurl 7.85; older ones (RHEL 9 has 7.76) know only the bit
// mask, which newer ones call deprecated. A request that neither limits is never sent: a
// redirect or a DSN could then lead it to any protocol libcurl speaks.
// Built against older headers (the RHEL 8 build), the option is not there to try.
bool limitToHttp(CURL* c) {
#if CURL_AT_LEAST_VERSION(7, 85, 0)
  if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK) return true;
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
#pragma GCC diagnostic pop
}

}  // namespace

Answer AnswerOf(int status) {
  if (status >= 200 && status < 300) return Answer::kAccepted;
  if (status >= 400 && status < 500 && status != 429) return Answer::kRefused;
  return Answer::kRetryLater;
}

base::Error HttpTransport::Send(const Dsn& dsn, const std::string& body) {
  return Post(dsn.EnvelopeUrl(), dsn.AuthHeader(UserAgent()), body).err;
}

PostOutcome HttpTransport::Post(const std::string& url, const std::string& auth, const std::string& body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Failed(base::Error::New("send event: cannot create an HTTP request"));
  curl_slist* headers = nullptr;
  for (const std::string& h :
       {std::string("Content-Type: application/x-sentry-envelope"), std::string("Content-Encoding: gzip"),
        "X-Sentry-Auth: " + auth, "User-Agent: " + UserAgent(), std::string("Expect:")}) {
    headers = curl_slist_append(headers, h.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!limitToHttp(c)) return Failed(base::Error::New("send event: cannot limit the request to HTTP and HTTPS"));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);

  CURLcode rc = curl_easy_perform(c);
  // libcurl's own texts name the failure, never the request's headers.
  if (rc != CURLE_OK) return Failed(base::Errorf("send event to %s: %s", url, curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  PostOutcome out{
      .answer = AnswerOf(static_cast<int>(status)), .status = static_cast<int>(status), .err = {}, .not_kept = {}};
  if (out.answer == Answer::kAccepted) return out;
  out.err = base::Errorf("send event to %s: the service answered %d", url, status);
  if (status == 429) {
    // libcurl reads both forms of Retry-After: seconds and a date.
    curl_off_t wait = 0;
    if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &wait) != CURLE_OK || wait <= 0) wait = kDefaultRetryAfter.count();
    out.retry_after = std::chrono::seconds(wait);
  }
  return out;
}

}  // namespace sentry
