#include "qv_signal/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_signal/url.hpp"

namespace qv_signal::http {

namespace {

constexpr int kMultiPollLimitMs = 1000;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Header lines may hold the bearer credential: wipe curl's copies before freeing them.
struct HeaderList {
  curl_slist* head = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* p = head; p; p = p->next) qv::cleanse(p->data, std::char_traits<char>::length(p->data));
    curl_slist_free_all(head);
  }
  bool add(std::string line) {
    curl_slist* next = curl_slist_append(head, line.c_str());
    qv::cleanse(line);
    if (!next) return false;
    head = next;
    return true;
  }
};

struct CallState {
  CURL* easy = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  const std::function<std::size_t(int)>* limit_for_status = nullptr;
  bool limit_chosen = false;
  bool too_large = false;
  const LeafCheck* pin = nullptr;
  std::string pin_failure;  // the check's own reason, reported instead of curl's
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<CallState*>(user);
  const std::size_t len = size * n;
  if (st->limit_for_status && !st->limit_chosen) {
    // The status is known by the first byte of the body.
    st->limit_chosen = true;
    long status = 0;
    curl_off_t declared = -1;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(st->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    st->max_bytes = std::min(st->max_bytes, (*st->limit_for_status)(static_cast<int>(status)));
    if (declared > static_cast<curl_off_t>(st->max_bytes)) {
      st->too_large = true;
      return 0;
    }
  }
  if (st->body.size() + len > st->max_bytes) {
    // Anything but len aborts the transfer with CURLE_WRITE_ERROR.
    st->too_large = true;
    return 0;
  }
  st->body.append(data, len);
  return len;
}

int on_verify(X509_STORE_CTX* ctx, void* arg) {
  auto* st = static_cast<CallState*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  unsigned char* der = nullptr;
  const int len = leaf ? i2d_X509(leaf, &der) : -1;
  if (len <= 0) {
    st->pin_failure = "the server sent no certificate";
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  qv::Status verdict = (*st->pin)(std::span<const std::uint8_t>(der, static_cast<std::size_t>(len)));
  OPENSSL_free(der);
  if (verdict) return 1;
  st->pin_failure = verdict.error().to_string();
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  // Replaces chain verification; verify-peer must stay on or OpenSSL ignores a refusal.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), on_verify, user);
  return CURLE_OK;
}

FailureKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return FailureKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return FailureKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::Redirect;  // the request's own scheme was checked before
    case CURLE_FILESIZE_EXCEEDED: return FailureKind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK: return FailureKind::Cancelled;
    default: return FailureKind::Other;
  }
}

std::unexpected<qv::Error> failure(const std::string& url, std::string detail, TransportFailure tag) {
  return std::unexpected(
      qv::Error(qv::text::fill("request to {url} failed: {error}", {{"url", url}, {"error", detail}}), tag));
}

constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
    {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

}  // namespace

qv::Result<Response> perform(const Request& request, const Options& options, std::stop_token stop) {
  global_init();
  const std::string& url = request.url;
  // curl takes these as C strings and header lines as they are: a NUL would cut the text
  // short and a CR or LF would start a line of the server's choosing. Neither is sent.
  if (qv::text::has_ascii_control(url))
    return failure(qv::text::debug_quote(url), "the address has characters that cannot go in a request",
                   {FailureKind::Refused});
  if (request.bearer && qv::text::has_ascii_control(request.bearer->view()))
    return failure(url, "the credential has characters that cannot go in a header", {FailureKind::Refused});
  for (const auto& h : request.headers)
    if (qv::text::has_ascii_control(h.name) || qv::text::has_ascii_control(h.value))
      return failure(url, "a request header has characters that cannot go in a header", {FailureKind::Refused});
  const auto parts = qv_signal::url::Url::parse(url);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http"))
    return failure(url, "only http and https addresses are supported", {FailureKind::Refused});
  if (request.bearer && parts->scheme != "https" && !parts->loopback_ip())
    return failure(url, "a credential is sent only over https or to a loopback address", {FailureKind::Refused});

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failure(url, "could not set up the HTTP client", {FailureKind::Other});
  CURL* c = easy.get();

  CallState st;
  st.easy = c;
  st.max_bytes = options.max_reply_bytes;
  if (options.reply_limit_for_status) st.limit_for_status = &options.reply_limit_for_status;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  HeaderList headers;
  HeaderList connect_to;
  bool ok = true;
  // The credential leads: directories expect it before the request's own headers.
  if (request.bearer) ok = ok && headers.add("Authorization: Bearer " + std::string(request.bearer->view()));
  for (const auto& h : request.headers) ok = ok && headers.add(h.name + ": " + h.value);
  // Never wait for a 100-continue that a server may not send.
  ok = ok && headers.add("Expect:");
  if (!ok) return failure(url, "could not build the request headers", {FailureKind::Other});

  // The address as the checks above read it, so the request goes where they looked.
  const std::string target = parts->text();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A name lookup runs on a thread of curl's that nothing can interrupt; without this, a stop
  // during a lookup stuck on the network would wait in curl_multi_remove_handle until the
  // system resolver gives up (10 s and more). The thread then ends on its own.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.head);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  // Only catches a declared Content-Length; the write callback catches the rest.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_reply_bytes));
  if (options.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (request.method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Never a null pointer: curl would then read the body from standard input.
    const char* data = request.body.empty() ? "" : request.body.view().data();
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  // The request's host and the hosted ones, which a followed redirect may lead to.
  std::vector<std::string> hosts{parts->host_name()};
  for (std::string_view origin : {qv_net::kHostedWebOrigin, qv_net::kHostedAccountOrigin, qv_net::kHostedCompanyOrigin})
    hosts.emplace_back(origin.substr(origin.find("://") + 3));
  for (const auto& host : hosts)
    if (auto port = qv_net::test_routing::route_for(host))
      if (!connect_to.add(host + "::127.0.0.1:" + std::to_string(*port)))
        return failure(url, "could not build the request headers", {FailureKind::Other});
  if (connect_to.head) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.head);
  const std::string extra_ca = qv_net::test_routing::extra_ca_pem();
  if (options.pin) {
    st.pin = &options.pin;
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The pin replaces the name check, and no system bundle needs loading (20 ms a call).
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    // A resumed session shows no certificate to check.
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &st);
  } else if (!extra_ca.empty()) {
    curl_blob blob{const_cast<char*>(extra_ca.data()), extra_ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }

  // The multi interface lets a stop request wake the transfer at once.
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return failure(url, "could not start the request", {FailureKind::Other});
  CURLcode result = CURLE_OK;
  // Read once the transfer has stopped: a stop that comes after it does not turn its
  // outcome into a cancellation.
  bool cancelled = false;
  {
    const std::stop_callback on_stop(stop, [&multi] { curl_multi_wakeup(multi.get()); });
    int running = 1;
    while (running && !stop.stop_requested()) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running && !stop.stop_requested()) curl_multi_poll(multi.get(), nullptr, 0, kMultiPollLimitMs, nullptr);
    }
    cancelled = stop.stop_requested();
    int left = 0;
    result = cancelled ? CURLE_ABORTED_BY_CALLBACK : CURLE_GOT_NOTHING;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
      if (msg->msg == CURLMSG_DONE && !cancelled) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), c);

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_OK) return Response{static_cast<int>(status), std::move(st.body)};

  TransportFailure tag{classify(result), static_cast<int>(result), std::nullopt};
  if (status > 0) tag.status = static_cast<int>(status);
  std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(result));
  if (cancelled) {
    tag.kind = FailureKind::Cancelled;
    detail = "cancelled";
  } else if (st.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    tag.kind = FailureKind::TooLarge;
    detail = "the reply is larger than " + std::to_string(st.max_bytes) + " bytes";
  } else if (!st.pin_failure.empty()) {
    detail = st.pin_failure;
  }
  return failure(url, std::move(detail), tag);
}

Request json_post(std::string url, qv::Secret body) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

std::string status_text(int status) {
  for (const auto& [code, phrase] : kReasons)
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  return std::to_string(status) + " <unknown status code>";
}

std::string shorten_body(std::string_view body, std::size_t max_bytes) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::string piece;
    if (auto c = qv::text::decode(body, pos)) {
      if (qv::text::is_control(*c)) piece = " ";
      else qv::text::append_utf8(piece, *c);
    } else {
      piece = "\xEF\xBF\xBD";
      ++pos;
    }
    if (out.size() + piece.size() > max_bytes) return out + "…";
    out += piece;
  }
  return out;
}

const TransportFailure* transport_failure(const qv::Error& err) { return err.find<TransportFailure>(); }

}  // namespace qv_signal::http
