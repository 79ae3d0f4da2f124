/*
 * Runs blocking HTTP exchanges through libcurl's easy interface. Client::create checks the URL
 * scheme and starts the library, then each send builds its own handle, header list and Exchange.
 * The Exchange's address goes to the callbacks, which fill in the response and raise flags while
 * curl_easy_perform blocks. Afterwards send reads the result code together with those flags to
 * tell why a transfer ended, and answers a Response or a TransportError. The library's start-up
 * result is the only state kept here between sends.
 */
#include "core/http/client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/ascii.hpp"

namespace orv::http {
namespace {

// Folds only A to Z, so the locale plays no part: "Content-Type" equals "content-type", and other
// bytes must match exactly. The length check also keeps b[i] in range.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Threads arriving together wait in call_once until the first has stored the code. A failure is
// kept too: later calls report it again without another try.
std::expected<void, std::string> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return {};
}

// Lives on send's stack for one transfer. The hook pointers borrow from the Request, which must
// stay alive and unchanged until the transfer ends; null means the hook was not given.
struct Exchange {
  Response response;
  bool head_seen = false;
  // Any byte of an answer has arrived (the peer has decided on the request).
  bool answer_started = false;
  // The connection is up and the request is about to go out.
  bool request_started = false;
  curl_off_t body_size = 0;
  const std::function<bool()>* abandon = nullptr;
  bool abandoned = false;
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool sink_refused = false;
};

// May run many times for one body. libcurl takes any return other than the number of bytes offered
// as a failure, and sink_refused lets send tell a refusal by the sink from other write errors.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->answer_started = true;
  if (ex->sink != nullptr) {
    if ((*ex->sink)(std::string_view(data, size * count))) return size * count;
    ex->sink_refused = true;
    return 0;  // the transfer library ends the exchange with a write error
  }
  ex->response.body.append(data, size * count);
  return size * count;
}

// Header lines arrive one by one; an interim response (100 Continue) starts the list again.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->answer_started = true;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();
    // If the connection breaks inside the final head, the finished head of an interim response
    // must not count as the answer's.
    ex->head_seen = false;
    return size * count;
  }
  const std::string_view content = trim_ows_line(line);
  if (content.empty()) {
    ex->head_seen = true;
    return size * count;
  }
  if (const auto colon = content.find(':'); colon != std::string_view::npos) {
    ex->response.headers.push_back(Header{std::string(trim_ows_line(content.substr(0, colon))),
                                          std::string(trim_ows_line(content.substr(colon + 1)))});
  }
  return size * count;
}

int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->request_started = true;
  return CURL_PREREQFUNC_OK;
}

// `ulnow` counts the body bytes handed to the connection; once it reaches the body's size the
// whole request is out, and from then on (or once an answer began) nothing is abandoned.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  // Asked before the abandon rules, so it works in every phase. A non-zero return makes
  // curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
  if (ex->stop != nullptr && (*ex->stop)()) {
    ex->stopped = true;
    return 1;
  }
  if (ex->abandon == nullptr) return 0;
  const bool wanted = (*ex->abandon)();
  // With a body of 1000 bytes, 400 sent can still be abandoned and 1000 cannot. Without a body, 0
  // >= 0 holds from the start, so request_started is what keeps the connecting phase open to
  // abandoning.
  const bool sent_whole = ex->request_started && ulnow >= ex->body_size;
  if (!wanted || sent_whole || ex->answer_started) return 0;
  ex->abandoned = true;
  return 1;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      break;
  }
  return "DELETE";
}

// Appends without looking for an equal name, so repeated names go out as separate lines in call
// order.
Request& Request::add_header(std::string name, std::string value) {
  headers.push_back(Header{std::move(name), std::move(value)});
  return *this;
}

Request& Request::set_json_body(const nlohmann::ordered_json& value) {
  body = value.dump();
  return add_header("Content-Type", "application/json");
}

Request& Request::set_form_body(const FormFields& fields) {
  body = form_urlencode(fields);
  return add_header("Content-Type", "application/x-www-form-urlencoded");
}

Request& Request::set_raw_body(std::string bytes) {
  body = std::move(bytes);
  return *this;
}

// The view points into this Response's headers and is valid only while they live unchanged;
// header_values gives copies instead.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (iequals(h.name, name)) out.push_back(h.value);
  return out;
}

std::expected<Client, std::string> Client::create(ClientOptions options) {
  const std::string_view base = options.base_url;
  if (!base.starts_with("https://") && !base.starts_with("http://"))
    return std::unexpected("unsupported base URL (http or https only): " + options.base_url);
  if (auto ok = global_init(); !ok) return std::unexpected(ok.error());
  return Client(std::move(options));
}

std::string Client::url_for(const Request& request) const {
  std::string url = options_.base_url + request.path;
  if (!request.query.empty()) {
    // Path "/a" with query x=1 gives "/a?x=1"; path "/a?y=2" gives "/a?y=2&x=1".
    url.push_back(request.path.find('?') == std::string::npos ? '?' : '&');
    url += form_urlencode(request.query);
  }
  return url;
}

std::expected<Response, TransportError> Client::send(const Request& request) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(TransportError{"could not start a transfer", std::nullopt});
  CURL* c = easy.get();

  curl_slist* raw_list = nullptr;
  auto append = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so its head is kept and can
    // still be freed.
    if (curl_slist* next = curl_slist_append(raw_list, line.c_str())) raw_list = next;
  };
  for (const auto& h : request.headers) append(h.name + ": " + h.value);
  if (request.bearer) append("Authorization: Bearer " + request.bearer->reveal());
  // No "Expect: 100-continue" round trip before large bodies.
  append("Expect:");
  bool has_content_type = false;
  for (const auto& h : request.headers) has_content_type |= iequals(h.name, "Content-Type");
  // Without a type given none goes out (the library would otherwise call a POST body a form).
  if (!has_content_type) append("Content-Type:");
  // Ownership is taken only now because the first append changes the head from null. libcurl does
  // not copy the list, so it must outlive the transfer.
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);

  char error_text[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  const std::string url = url_for(request);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads
  // sending.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  if (options_.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  // Set only for a non-empty function, because calling an empty std::function throws; the
  // callbacks test the pointer alone.
  if (request.body_sink) ex.sink = &request.body_sink;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  if (request.stop) ex.stop = &request.stop;
  if (request.abandon) {
    ex.abandon = &request.abandon;
    ex.body_size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &ex);
  }
  if (request.abandon || request.stop) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    // libcurl leaves the progress callback uncalled unless this is turned off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      break;
    default: {
      const std::string_view name = method_name(request.method);
      // The temporary string is fine here because libcurl copies string options;
      // CURLOPT_POSTFIELDS below is the exception and keeps pointing into request.body.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(name).c_str());
      break;
    }
  }
  if (request.body) {
    // Setting POSTFIELDS turns the request into a POST, so the method name has to be put back. The
    // other methods have theirs from the switch.
    if (request.method == Method::Get) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    // The explicit size lets a body with zero bytes in it go out whole instead of being measured
    // as a C string.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == Method::Post) {
    // Without an explicit empty body, libcurl would try to read the POST data through its read
    // callback.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    TransportError e;
    e.message = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc);
    // The result code is the same for both hooks, so the flags tell them apart; on_progress sets
    // at most one before it ends the transfer.
    if (rc == CURLE_ABORTED_BY_CALLBACK && ex.abandoned) {
      e.message = "abandoned before the request was sent whole";
      e.abandoned = true;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && ex.stopped) {
      e.message = "stopped";
      e.stopped = true;
    }
    if (rc == CURLE_WRITE_ERROR && ex.sink_refused) e.message = "the body was refused";
    // Needs the blank line that ends a head, not just a status line. A 200 whose body breaks off
    // reports 200; a failed connection reports none.
    if (ex.head_seen && status > 0) e.status = static_cast<std::uint16_t>(status);
    return std::unexpected(std::move(e));
  }
  // A 404 or 500 also arrives here as a Response, since only transport failures become errors.
  ex.response.status = static_cast<std::uint16_t>(status);
  return std::move(ex.response);
}

}  // namespace orv::http
