/*
 * Answers signed JSON requests the way a support API would, and keeps a record of how each one was
 * judged. A request is first reduced to a record holding its decoded fields and either an empty
 * problem or the text of the first rule it broke. The handler stores that record, gives a scripted
 * reply precedence, and only then turns a problem into a 401 or looks the sender up by public key.
 * Enrollments, scripts and records share one mutex, so a test thread can set them up or read them
 * while requests are being handled.
 */
#include "testsupport/support_service.hpp"

#include <openssl/evp.h>

#include <memory>

namespace testsupport {

namespace {

constexpr std::string_view kPrefix = "/v3/support/";

// Maps one character of the URL-safe alphabet to its 6-bit value. The padding sign '=' gets -1
// like any other foreign character, so padded text is refused by the decoder.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Ed25519 hashes internally, so no digest is named and the whole message goes through a single
// verify call. A key of the wrong length yields a null key, and the && chain then returns false
// before anything dereferences it.
bool verify_ed25519(const std::string& public_key, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
  // Four characters carry three bytes, so a remainder of one would leave 6 bits, too few for a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    // Old bits are not cleared; they shift out at the top, and only the lowest `held` bits still
    // count. For "TWE" the values are 19, 22 and 4: after W, 12 bits are held and 1238 >> 4 gives
    // 77 ('M'); after E, 10 are held and the next byte is 97 ('a'), leaving 2 bits.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>(bits >> held & 0xFF));
    }
  }
  // Leftover bits must be zero, so a byte string has just one accepted spelling: "TWE" decodes to
  // "Ma", while "TWF" leaves the bits 01 and is refused.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

SupportService::SupportService(std::string label) : label_(std::move(label)) {}

SupportService::Checked SupportService::check(const StandInRequest& request) const {
  Checked c;
  c.path = path_of(request);
  if (auto it = request.headers.find("authorization"); it != request.headers.end()) c.authorization = it->second;
  // Returns a copy of the record as filled so far, so a refused request still shows its path and
  // any authorization header.
  auto fail = [&](std::string problem) {
    c.problem = std::move(problem);
    return c;
  };
  if (request.method != "POST") return fail("method " + request.method);
  if (auto it = request.headers.find("content-type"); it == request.headers.end() || it->second != "application/json")
    return fail("content type");
  // Passing false makes malformed text come back as a discarded value instead of an exception. The
  // ordered type keeps the keys as they were sent, which the order comparison below depends on.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail("body is no JSON object");
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // A missing, extra or misplaced key fails here, so the lookups by key further down find existing
  // entries.
  if (keys != std::vector<std::string>{"nonce", "payload", "public_key", "signature", "timestamp"})
    return fail("keys out of order");
  // Negative and fractional numbers fail this test, so the conversion to 64 bits cannot wrap.
  if (!body["timestamp"].is_number_unsigned())
    return fail("timestamp is no integer");
  c.timestamp = body["timestamp"].get<std::uint64_t>();
  std::map<std::string, std::string> decoded;
  for (const char* key : {"nonce", "payload", "public_key", "signature"}) {
    if (!body[key].is_string()) return fail(std::string(key) + " is no string");
    auto bytes = decode_base64url(body[key].get<std::string>());
    if (!bytes) return fail(std::string(key) + " is no base64url");
    decoded[key] = std::move(*bytes);
  }
  // The sizes are those of the decoded bytes: a 24-byte nonce arrives as 32 characters.
  if (decoded["nonce"].size() != 24) return fail("nonce size");
  if (decoded["public_key"].size() != 32) return fail("public key size");
  if (decoded["signature"].size() != 64) return fail("signature size");
  c.payload = decoded["payload"];
  c.public_key = decoded["public_key"];
  // The signature covers the nonce and payload as the base64url text that was sent, not their
  // decoded bytes, joined by newlines with none at the end.
  const std::string message = label_ + "\n" + c.path + "\n" + std::to_string(c.timestamp) + "\n" +
                              body["nonce"].get<std::string>() + "\n" + body["payload"].get<std::string>();
  if (!verify_ed25519(c.public_key, decoded["signature"], message)) return fail("signature does not verify");
  return c;
}

StandInReply SupportService::handle(const StandInRequest& request) {
  // Runs before the lock is taken, so signature checking does not hold up other threads.
  Checked c = check(request);
  std::lock_guard lock(mu_);
  // Recorded before any reply is chosen, so refused and scripted requests show up in the list too.
  checked_.push_back(c);
  // Comes before the problem test, so a script can answer even a request that failed its checks.
  if (auto scripted = routes_.take(request)) return std::move(*scripted);
  if (!c.problem.empty()) return StandInReply::json(401, nlohmann::json{{"error", c.problem}}.dump());
  if (c.path == std::string(kPrefix) + "enroll") {
    // The lookup key is the decoded 32 raw bytes, so enroll() must be given those and not the
    // base64url text.
    auto it = enrolled_.find(c.public_key);
    if (it == enrolled_.end()) return StandInReply::json(404, R"({"error":"not_enrolled"})");
    return StandInReply::json(200, nlohmann::json{{"generation", it->second.generation},
                                                  {"install_id", it->second.install_id},
                                                  {"public_id", it->second.public_id}}
                                       .dump());
  }
  return StandInReply::json(404, R"({"error":"unknown_route"})");
}

void SupportService::enroll(std::string public_key, std::string public_id, std::string install_id,
                            std::uint64_t generation) {
  std::lock_guard lock(mu_);
  enrolled_[std::move(public_key)] = Enrolled{std::move(public_id), std::move(install_id), generation};
}

void SupportService::script(std::string path, std::vector<StandInReply> replies) {
  std::lock_guard lock(mu_);
  routes_.script(std::move(path), std::move(replies));
}

std::vector<SupportService::Checked> SupportService::checked() const {
  std::lock_guard lock(mu_);
  return checked_;
}

}  // namespace testsupport
