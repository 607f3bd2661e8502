/*
 * Talks to a support server over signed JSON posts and reads the Ed25519 key that signs them.
 * existing_host_public_id runs the whole path: it checks the server's URL, derives the key file's
 * name from it, loads the key, builds an Api and posts "enroll" for the host's ID. Api::request
 * wraps a payload in a signed envelope; post_json sends it and sorts failures into transport,
 * denial and response errors, whose tags later choose the user's message. Key text and seed
 * buffers are wiped on success and failure alike.
 */
#include "qv_stream/support_directory.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qv/random.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/support_event.hpp"
#include "qv_stream/support_id.hpp"

namespace qv_stream::support_runtime {

namespace http = qv_signal::http;
using qv::json::Json;
using qv::json::OrderedJson;

namespace {

constexpr const char* kInvalidAuthority = "invalid support authority";
constexpr const char* kInvalidKey = "invalid installation key";
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kKeyPathHashBytes = 12;
// The viewer's own calls; everything else (e.g. "enroll") goes without a credential.
constexpr std::string_view kCredentialPaths[] = {"request", "viewer/poll", "viewer/send", "transport/viewer"};

bool valid_credential(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// RFC 4648 section 5 alphabet, no "=" fill.
void append_base64url(qv::Secret& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes: FB FF FE splits into 62, 63, 63, 62 and gives "-__-".
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
    out.append({quad, 4});
  }
  // One or two bytes are left, padded with zero bits, and rest + 1 characters carry them: a lone
  // FF gives 63 and 48, so "_w".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    const char tail[3] = {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63]};
    out.append({tail, rest + 1});
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The key file's contents: JSON white space, "[", 32 integers 0-255 separated by ",",
// "]". Parsed here rather than by the JSON library so that every copy of the seed,
// text or number, is one this code wipes.
bool parse_seed(std::string_view text, std::array<std::uint8_t, 32>& seed) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
      ++pos;
  };
  auto take = [&](char c) {
    skip_space();
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  if (!take('[')) return false;
  for (std::size_t n = 0; n < seed.size(); ++n) {
    if (n > 0 && !take(',')) return false;
    skip_space();
    const std::size_t start = pos;
    unsigned value = 0;
    // Stopping after four digits keeps value below 10000, so it cannot overflow, and still catches
    // long numbers: 25500 is read as 2550 and fails the 255 limit.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4)
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    const std::size_t digits = pos - start;
    // No digits, a leading zero (not JSON), or a value over 255.
    if (digits == 0 || (digits > 1 && text[start] == '0') || value > 255) return false;
    // A fraction or an exponent makes the number no integer.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == 'e' || text[pos] == 'E' || (text[pos] >= '0' && text[pos] <= '9')))
      return false;
    // On a later failure the seed stays partly filled, so the caller must wipe it even when
    // parsing fails.
    seed[n] = static_cast<std::uint8_t>(value);
  }
  if (!take(']')) return false;
  skip_space();
  return pos == text.size();
}

// The tag lets bounded_identity_lookup answer "no ID" for a host that has no key yet, instead of
// showing a failed lookup.
qv::Error missing_identity() { return qv::Error("existing host identity missing", ExistingHostIdentityMissing{}); }

qv::Error transport_error(qv::Error cause) {
  return with_startup_failure(std::move(cause), SupportStartupFailure(SupportStartupFailure::Code::DirectoryTransport));
}

qv::Error denied_error(int status) {
  return with_startup_failure(qv::Error(http::status_text(status)),
                              SupportStartupFailure::directory_denied(static_cast<std::uint16_t>(status)));
}

}  // namespace

qv::Result<qv_signal::url::Url> authority(std::string_view text) {
  auto url = qv_signal::url::Url::parse(text);
  if (!url) return url;
  // Hosts are compared as text, so only these three spellings may use plain http; another
  // 127.x.x.x address needs https.
  const bool loopback_host = url->host == "[::1]" || url->host == "127.0.0.1" || url->host == "localhost";
  if (!(url->scheme == "https" || (url->scheme == "http" && loopback_host))) return qv::fail(kInvalidAuthority);
  // An empty user name passes, but a password, query or fragment that is present does not, and the
  // path must be the bare root because request paths are joined onto it.
  if ((url->user && !url->user->empty()) || url->password || url->query || url->fragment || url->path != "/")
    return qv::fail(kInvalidAuthority);
  return url;
}

// Each authority gets its own key file, named after the first 12 bytes of the SHA-256 of its text,
// which is 24 hex digits. Changing how the URL is written as text would change the name, and an
// existing key would no longer be found.
fs::path installation_key_path(const fs::path& dir, const qv_signal::url::Url& authority) {
  const std::string text = authority.text();
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return dir / ("installation-" + qv::hex(std::span<const std::uint8_t>(digest, kKeyPathHashBytes)) + ".json");
}

qv::Result<KeyPair> KeyPair::from_seed(std::span<const std::uint8_t, 32> seed) {
  EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (!raw) return qv::fail(kInvalidKey);
  KeyPair pair;
  // Ownership passes to the shared pointer before the next call that can fail, so an early return
  // still frees the key. Copies of a KeyPair share this one object.
  pair.key_ = std::shared_ptr<void>(raw, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  std::size_t len = pair.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(raw, pair.public_key_.data(), &len) != 1 || len != pair.public_key_.size())
    return qv::fail(kInvalidKey);
  return pair;
}

qv::Result<std::array<std::uint8_t, 64>> KeyPair::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t len = signature.size();
  // Ed25519 signs in one shot: no digest and no update step.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len, as_bytes(message).data(), message.size()) != 1 ||
      len != signature.size())
    return qv::fail("sign support request");
  return signature;
}

qv::Result<KeyPair> read_installation_key(const fs::path& path) {
  auto fd = host_actions::open_private_read(path, kInstallationKeyBound);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // One byte more than the bound tells a file that grew after the checks.
  std::array<char, kInstallationKeyBound + 1> text{};
  std::size_t size = 0;
  // read may return less than asked, so the loop runs until end of file or a full buffer; an
  // interrupted call is simply repeated.
  while (size < text.size()) {
    const ssize_t n = ::read(fd->get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since the calls that follow may overwrite errno.
      const int err = errno;
      qv::cleanse(text.data(), text.size());
      return qv::fail_errno(err, "read " + path.string());
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  std::array<std::uint8_t, 32> seed{};
  // The size test comes first, so an oversized text is never parsed, even if its start would be a
  // valid key.
  const bool parsed = size <= kInstallationKeyBound && parse_seed({text.data(), size}, seed);
  qv::cleanse(text.data(), text.size());
  if (!parsed) {
    qv::cleanse(seed.data(), seed.size());
    if (size > kInstallationKeyBound) return qv::fail_io(qv::IoKind::InvalidData, "local action file too large");
    return qv::fail_io(qv::IoKind::InvalidData, kInvalidKey);
  }
  auto pair = KeyPair::from_seed(seed);
  qv::cleanse(seed.data(), seed.size());
  return pair;
}

qv::Result<Enrollment> Enrollment::from_json(const Json& value) {
  if (!value.is_object()) return qv::fail("expected an enrollment object");
  Enrollment e;
  auto public_id = qv::json::get_string(value, "public_id");
  if (!public_id) return std::unexpected(std::move(public_id.error()));
  auto install_id = qv::json::get_string(value, "install_id");
  if (!install_id) return std::unexpected(std::move(install_id.error()));
  auto generation = qv::json::get_int<std::uint64_t>(value, "generation");
  if (!generation) return std::unexpected(std::move(generation.error()));
  e.public_id = std::move(*public_id);
  e.install_id = std::move(*install_id);
  e.generation = *generation;
  return e;
}

// A missing credential is allowed, as enrolling needs none; one that is present must be well
// formed. Sources left empty get the system clock and qv::random_bytes, so request can use both
// without testing them.
qv::Result<Api> Api::create(qv_signal::url::Url authority, KeyPair key, std::optional<qv::Secret> viewer_credential,
                            Sources sources) {
  if (viewer_credential && !valid_credential(viewer_credential->view())) return qv::fail("invalid viewer sign-in");
  Api api;
  api.authority_ = std::move(authority);
  api.key_ = std::move(key);
  api.credential_ = std::move(viewer_credential);
  api.sources_ = std::move(sources);
  if (!api.sources_.clock) api.sources_.clock = &qv::system_clock();
  if (!api.sources_.random) api.sources_.random = qv::random_bytes;
  return api;
}

qv::Result<http::Request> Api::request(std::string_view path, const OrderedJson& payload) const {
  const bool signed_in = std::ranges::find(kCredentialPaths, path) != std::end(kCredentialPaths);
  if (signed_in && !(credential_ && valid_credential(credential_->view())))
    return qv::fail("sign in to connect with an ID and password");
  const std::string request_path = std::string(kRequestPrefix) + std::string(path);

  // The payload of a viewer call may hold a password: its copies are wiped.
  std::string payload_text;
  try {
    payload_text = qv::json::dump_compact(payload);
  } catch (const std::exception& e) {  // invalid UTF-8 in a string
    return qv::fail(e.what());
  }
  qv::Secret payload64;
  append_base64url(payload64, as_bytes(payload_text));
  // This plain copy is wiped as soon as its encoded form exists; from here on the function holds
  // the payload in Secret buffers.
  qv::cleanse(payload_text);

  const std::string timestamp = std::to_string(sources_.clock->wall_ms());
  std::array<std::uint8_t, kNonceBytes> nonce_bytes{};
  if (!sources_.random(nonce_bytes)) return qv::fail("secure random unavailable");
  qv::Secret nonce64;
  append_base64url(nonce64, nonce_bytes);

  qv::Secret message;
  // The signature covers five lines: label, path, timestamp, nonce and encoded payload, joined by
  // newlines with none at the end. It is taken over the base64url text, so checking it needs no
  // JSON re-encoding, and with the path inside, a signature made for one call does not fit
  // another. The order is part of the format.
  for (std::string_view line : {kSignatureLabel, std::string_view(request_path), std::string_view(timestamp),
                                nonce64.view(), payload64.view()}) {
    if (!message.empty()) message.push_back('\n');
    message.append(line);
  }
  auto signature = key_->sign(message.view());
  if (!signature) return std::unexpected(std::move(signature.error()));

  // By hand, in the keys' sorted order; base64url needs no JSON escaping.
  qv::Secret body;
  // The message already counts nonce, payload and timestamp. The rest is 43 characters of public
  // key, 86 of signature and 69 of JSON, 198 in all, so 256 spare bytes hold the body without
  // regrowth.
  body.reserve(message.size() + 256);
  body.append(R"({"nonce":")");
  body.append(nonce64.view());
  body.append(R"(","payload":")");
  body.append(payload64.view());
  body.append(R"(","public_key":")");
  append_base64url(body, key_->public_key());
  body.append(R"(","signature":")");
  append_base64url(body, *signature);
  body.append(R"(","timestamp":)");
  body.append(timestamp);
  body.push_back('}');

  http::Request req = http::json_post(authority_.join(request_path).text(), std::move(body));
  if (signed_in) req.bearer = credential_->clone();
  return req;
}

qv::Result<Json> Api::post_json(std::string_view path, const OrderedJson& payload, std::stop_token stop) const {
  auto req = request(path, payload);
  if (!req) return std::unexpected(std::move(req.error()));
  // With no redirects, the signed body and the bearer credential are sent to the authority's own
  // address and not on to another host.
  auto reply = http::perform(*req, http::Options{.total_limit = kRequestLimit,
                                                 .connect_limit = kRequestLimit,
                                                 .max_reply_bytes = kMaxReplyBytes,
                                                 .max_redirects = 0},
                                  std::move(stop));
  if (!reply) {
    // Only an oversized reply is singled out; other failures, such as a refused connection, get
    // the transport tag.
    const auto* failure = http::transport_failure(reply.error());
    if (failure && failure->kind == http::FailureKind::TooLarge) {
      // A refusal is a refusal whatever its body's size.
      if (failure->status && (*failure->status < 200 || *failure->status > 299)) return std::unexpected(denied_error(*failure->status));
      return qv::fail("support response too large");
    }
    return std::unexpected(transport_error(std::move(reply.error())));
  }
  if (reply->status < 200 || reply->status > 299) return std::unexpected(denied_error(reply->status));
  auto json = qv::json::parse_strict(reply->body);
  if (!json) return std::unexpected(response_error(std::move(json.error())));
  return json;
}

qv::Error Api::response_error(qv::Error decode) {
  return with_startup_failure(std::move(decode), SupportStartupFailure(SupportStartupFailure::Code::DirectoryResponse));
}

// Looks up the ID that belongs to a key already on disk. A missing directory or key file means
// there is no identity yet, while other errors, such as a denied read, are passed on as they are.
// No credential is given, since "enroll" is not among the credential paths.
qv::Result<std::string> existing_host_public_id(std::string_view authority_text, std::stop_token stop) {
  auto url = authority(authority_text);
  if (!url) return std::unexpected(std::move(url.error()));
  auto dir = host_actions::existing_private_dir_named(kIdentityDirName);
  if (!dir) {
    if (dir.error().kind() == qv::IoKind::NotFound) return std::unexpected(missing_identity());
    return std::unexpected(std::move(dir.error()));
  }
  auto key = read_installation_key(installation_key_path(*dir, *url));
  if (!key) {
    if (key.error().kind() == qv::IoKind::NotFound) return std::unexpected(missing_identity());
    return std::unexpected(std::move(key.error()));
  }
  auto api = Api::create(std::move(*url), std::move(*key), std::nullopt);
  if (!api) return std::unexpected(std::move(api.error()));
  auto enrollment = api->post<Enrollment>("enroll", OrderedJson::object(), std::move(stop));
  if (!enrollment) return std::unexpected(std::move(enrollment.error()));
  auto canonical = normalize_id(enrollment->public_id);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // The server must send the canonical digits. An ID with a dash in it can be normalised but then
  // differs from what was sent, and is refused.
  if (*canonical != enrollment->public_id) return qv::fail("invalid support directory ID");
  return std::move(enrollment->public_id);
}

}  // namespace qv_stream::support_runtime
