// Index: status texts · exchanges · result records · the enrollment · entry points
#include "qv_stream/team_enrollment.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "qv/json.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/http.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_stream::team_enrollment {

namespace {

namespace http = qv_signal::http;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Shared by the local deadline check in poll() and by status 410, so the user reads the same text
// whichever side notices first.
constexpr std::string_view kCodeExpired = "the Team enrollment code expired before approval";

struct StatusText {
  int status;
  std::string_view text;
};

// The first row with the status wins. A status without a row gets the fallback with the status
// added, so an unexpected answer can still be told apart.
qv::Error status_error(int status, std::initializer_list<StatusText> table, std::string_view fallback) {
  for (const auto& row : table)
    if (row.status == status) return qv::Error(std::string(row.text));
  return qv::Error(std::string(fallback) + " (HTTP " + http::status_text(status) + ")");
}

// ---- exchanges ----

// A response as far as the enrollment reads it: the body, or why it could not be read.
struct Reply {
  int status = 0;
  // Holds the error instead of the text when the body did not arrive whole; the status above is
  // valid in both cases.
  std::variant<std::string, qv::Error> body;

  // The body when it was read whole.
  std::optional<std::string> text() const {
    // Returns a copy and drops the reason for a failed body. read_bounded_json() is the way to
    // report that reason.
    if (const auto* b = std::get_if<std::string>(&body)) return *b;
    return std::nullopt;
  }
};

http::Options client_options() {
  http::Options o;
  // The total limit equals the connect limit, so a slow connection leaves less time for the reply:
  // 4 s spent connecting leaves 1 s.
  o.connect_limit = 5s;
  o.total_limit = 5s;
  // Request bodies here can carry a device code or a registration key, so they are not sent on to
  // a redirect target.
  o.max_redirects = 0;
  o.max_reply_bytes = kMaxReplyBytes;
  return o;
}

// One request through the cancellation handle. Errors are EnrollmentCancelled or the
// client's transport failure, without a phrase (the caller knows which exchange it was).
// Once the status came, the exchange has its response; a body that then fails to arrive
// is that response's failure, for the status to decide whether it matters.
qv::Result<Reply> send(const EnrollmentCancellation& cancellation, const http::Request& request) {
  const http::Options options = client_options();
  // The stop token lets a cancellation from elsewhere end the request while it is in flight.
  auto response = cancellation.run([&](std::stop_token stop) { return http::perform(request, options, stop); });
  if (response) return Reply{response->status, std::move(response->body)};
  const auto* t = http::transport_failure(response.error());
  // Cancellation wins even when a status has already come. Without a status there was no response,
  // so the plain error goes back, and register_computer() may try again.
  if (!t || !t->status || t->kind == http::FailureKind::Cancelled || is_enrollment_cancelled(response.error()))
    return std::unexpected(response.error());
  if (t->kind == http::FailureKind::TooLarge) return Reply{*t->status, qv::Error("Team enrollment response was too large")};
  // Braced initialisers run left to right, so the status is read through t before the error is
  // moved from. For poll() this means that a 428 with a broken body still counts as "not yet
  // approved", while a 200 with one fails in read_bounded_json().
  return Reply{*t->status, std::move(response.error()).context("read Team enrollment response")};
}

// A cancellation passes without the phrase, so that callers further up still recognise it with
// is_enrollment_cancelled().
qv::Error transport_error(qv::Error err, std::string_view phrase) {
  if (is_enrollment_cancelled(err)) return err;
  return std::move(err).context(std::string(phrase));
}

template <class Record>
qv::Result<Record> read_bounded_json(const Reply& reply) {
  // Call this once the status has been accepted: a body that failed to arrive becomes the result
  // here, before anything is decoded.
  if (const auto* err = std::get_if<qv::Error>(&reply.body)) return std::unexpected(*err);
  auto record = Record::decode(std::get<std::string>(reply.body));
  // The decoder's own error is replaced by a fixed text, so nothing from the reply reaches the
  // message.
  if (!record) return qv::fail("Team enrollment response was malformed");
  return record;
}

http::Request post(const Url& url, qv::Secret body) { return http::json_post(url.text(), std::move(body)); }

// ---- result records ----

// The authority as records keep it: the origin without any trailing "/".
std::string record_authority(const Url& authority) {
  // The loop below removes several slashes if there are several, so records for one directory hold
  // the same text.
  std::string text = authority.text();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Pretty JSON, one member per line indented by two spaces, written by hand: it holds the credential.
class RecordWriter {
 public:
  // The brace opened here is closed by finish(); members appear in the order of the calls between
  // the two.
  RecordWriter() : out_("{") {}
  RecordWriter& number(std::string_view key, int value) { return raw(key, std::to_string(value)); }
  RecordWriter& text(std::string_view key, std::string_view value) { return raw(key, qv::json::quote(value)); }
  // Credentials are lowercase hexadecimal: nothing to escape, and no plain copy is made.
  RecordWriter& secret(std::string_view key, const qv::Secret& value) {
    // Appends straight to the Secret buffer instead of going through raw(), whose argument would
    // first need a quoted string.
    begin(key);
    out_.append("\"");
    out_.append(value.view());
    out_.append("\"");
    return *this;
  }
  qv::Secret finish() {
    out_.append("\n}");
    // Moves the buffer out, so finish() is the last call on a writer.
    return std::move(out_);
  }

 private:
  void begin(std::string_view key) {
    // The separator goes before a member, which avoids a comma after the last one. Version 1 alone
    // gives the brace, a new line, two spaces, "version": 1, a new line and the closing brace.
    out_.append(first_ ? "\n  " : ",\n  ");
    first_ = false;
    out_.append(qv::json::quote(key));
    out_.append(": ");
  }
  // The value is written as it is and must already be valid JSON: digits from number(), a quoted
  // string from text().
  RecordWriter& raw(std::string_view key, std::string_view value) {
    begin(key);
    out_.append(value);
    return *this;
  }
  qv::Secret out_;
  bool first_ = true;
};

// ---- the enrollment ----

class Enrollment {
 public:
  // The cancellation, callback and timing are kept as references and must outlive the object. It
  // serves a single run(), which fills the fields at the end of the class step by step.
  Enrollment(EnrollmentMethod method, const EnrollmentCancellation& cancellation,
             std::optional<nanoseconds> poll_delay, const InstructionsCallback& on_instructions,
             const EnrollmentTiming& timing)
      : method_(std::move(method)),
        cancellation_(cancellation),
        poll_delay_(poll_delay),
        on_instructions_(on_instructions),
        timing_(timing) {}

  qv::Result<EnrollmentReceipt> run(EnrollmentOptions options);

 private:
  // Called between steps so that a cancellation takes effect even where a step has no stop token
  // of its own.
  qv::Status checkpoint() const {
    if (cancellation_.check()) return std::unexpected(enrollment_cancelled());
    return {};
  }
  qv::Status check_method() const;
  qv::Result<CodeResponse> request_code(const std::string& digest);
  qv::Result<ApprovalResponse> register_computer(const EnrollmentMethod::EmployeeSignIn& way, const CodeResponse& code);
  qv::Result<ApprovalResponse> register_with_key(const EnrollmentMethod::RegistrationKey& way, const CodeResponse& code);
  qv::Result<ApprovalResponse> poll(const CodeResponse& code, const EnrollmentDeadline& deadline);
  qv::Result<EnrollmentReceipt> save(const ApprovalResponse& approval, const EnrollmentDeadline& deadline);
  qv::Secret record(const ApprovalResponse& approval) const;

  EnrollmentMethod method_;
  const EnrollmentCancellation& cancellation_;
  std::optional<nanoseconds> poll_delay_;
  const InstructionsCallback& on_instructions_;
  const EnrollmentTiming& timing_;

  // Set as the steps run.
  std::optional<ValidatedOptions> options_;
  std::filesystem::path destination_;
  // For a Host the fingerprint of its own identity, for a Viewer with a target that of the target,
  // otherwise empty. validate_approval() receives it to check the approval against.
  std::optional<std::string> bound_fingerprint_;
  // Stays in this process until record() writes it; the requests for a code carry its digest
  // instead.
  qv::Secret credential_;
};

// Reads options_, so run() must have set it first. Device code and email pass unchecked here;
// request_code() checks the email way.
qv::Status Enrollment::check_method() const {
  const ValidatedOptions& o = *options_;
  if (const auto* w = std::get_if<EnrollmentMethod::EmployeeSignIn>(&method_.way)) {
    if (o.kind == EnrollmentKind::Viewer) return qv::fail("computer registration requests require Host enrollment");
    if (auto s = validate_id("workspace", w->workspace_id); !s) return s;
    // The viewer token is later sent as the bearer to o.authority. This exact comparison keeps it
    // from reaching a directory other than the one it belongs to.
    if (w->credentials.authority.text() != o.authority.text())
      return qv::fail("Team employee sign-in belongs to a different directory");
  } else if (const auto* k = std::get_if<EnrollmentMethod::RegistrationKey>(&method_.way)) {
    if (o.kind == EnrollmentKind::Viewer) return qv::fail("registration keys require Host enrollment");
    if (auto s = validate_id("workspace", k->workspace_id); !s) return s;
    // Refuses a mistyped key before any file is touched or request sent.
    if (auto s = validate_lower_hex("registration key", k->registration_key.view(), kCredentialChars); !s) return s;
  }
  return {};
}

// Local work comes first and the network second: options, directory, locks, identity and
// credential are all settled before request_code(). A local problem thus ends the run before the
// directory has issued a code. Both locks stay held through polling and saving.
qv::Result<EnrollmentReceipt> Enrollment::run(EnrollmentOptions options) {
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());
  auto validated = ValidatedOptions::from(std::move(options));
  if (!validated) return std::unexpected(validated.error());
  // Must precede check_method(), which dereferences options_ without a test.
  options_ = std::move(*validated);
  const ValidatedOptions& o = *options_;
  const bool host = o.kind == EnrollmentKind::Host;
  if (auto s = check_method(); !s) return std::unexpected(s.error());
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());

  // The lock is taken inside this directory, so it has to exist first.
  if (auto s = prepare_private_directory(o.config_dir); !s) return std::unexpected(s.error());
  // Held until the enrollment ends, however it ends; released after the run guard.
  auto lock = EnrollmentLock::acquire(o.config_dir);
  if (!lock) return std::unexpected(lock.error());
  destination_ = o.config_dir / (host ? managed_session::kHostFileName : managed_session::kViewerFileName);
  // Checked under the lock, so another enrollment that takes the same lock cannot create the file
  // between this test and the save.
  if (auto s = ensure_destination_absent(destination_); !s) return std::unexpected(s.error());
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());

  // Taken after the enrollment lock, as every other holder of both does.
  std::optional<team_host::ManagedHostRunGuard> run_guard;
  std::filesystem::path identity_dir;
  if (host) {
    // The path is dereferenced without a test, so ValidatedOptions::from() has to refuse Host
    // options that lack one.
    identity_dir = o.identity_path->parent_path();
    auto guard = team_host::ManagedHostRunGuard::acquire_at(identity_dir);
    if (!guard) return std::unexpected(guard.error());
    run_guard.emplace(std::move(*guard));
  }
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());

  if (host) {
    if (auto s = prepare_private_directory(identity_dir); !s) return std::unexpected(s.error());
    // A first check, made before anything is requested. save() repeats it, because a Host could be
    // started while the approval is awaited.
    if (auto s = ensure_host_is_stopped(identity_dir); !s) return std::unexpected(s.error());
    // The identity has to exist now, since its fingerprint is part of the code request below.
    auto identity = load_or_create_host_identity(*o.identity_path);
    if (!identity) return std::unexpected(identity.error());
    bound_fingerprint_ = identity->fingerprint_hex();
  } else if (o.target) {
    bound_fingerprint_ = o.target->fingerprint;
  }

  auto credential = generate_credential();
  if (!credential) return std::unexpected(credential.error());
  credential_ = std::move(*credential);
  // The directory gets to know the credential by this digest, sent with the code or email request.
  const std::string digest = credential_digest(credential_);
  // Set up before the first exchange, which may need TLS.
  qv_net::ensure_crypto_provider();

  auto code = request_code(digest);
  if (!code) return std::unexpected(code.error());
  // Checks the code reply against the authority and turns its lifetime into a deadline, which both
  // poll() and save() obey.
  auto deadline = validate_code_response(*code, o.authority, *timing_.clock);
  if (!deadline) return std::unexpected(deadline.error());

  // Stays empty for the device code and email ways, which then wait in poll(). The other two get
  // their approval from one registration request and skip both instructions and polling.
  std::optional<ApprovalResponse> approval;
  if (const auto* w = std::get_if<EnrollmentMethod::EmployeeSignIn>(&method_.way)) {
    auto a = register_computer(*w, *code);
    if (!a) return std::unexpected(a.error());
    approval = std::move(*a);
  } else if (const auto* k = std::get_if<EnrollmentMethod::RegistrationKey>(&method_.way)) {
    auto a = register_with_key(*k, *code);
    if (!a) return std::unexpected(a.error());
    approval = std::move(*a);
  }
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());

  if (!approval) {
    const EnrollmentInstructions instructions{code->user_code, code->verification_uri, bound_fingerprint_,
                                              code->expires_at};
    // Runs on this thread before the first pause, and the deadline is already running: a callback
    // that blocks uses up the lifetime of the code.
    if (on_instructions_) on_instructions_(instructions);
    auto a = poll(*code, *deadline);
    if (!a) return std::unexpected(a.error());
    approval = std::move(*a);
  }
  return save(*approval, *deadline);
}

// Picks the endpoint by method: email has its own, the other three share the general one. Both
// must answer 201, and both replies are read as the same CodeResponse.
qv::Result<CodeResponse> Enrollment::request_code(const std::string& digest) {
  const ValidatedOptions& o = *options_;
  Reply reply;
  if (const auto* e = std::get_if<EnrollmentMethod::Email>(&method_.way)) {
    // Refused before the request goes out, though after the locks and the identity are in place,
    // since check_method() does not look at this way.
    if (o.kind == EnrollmentKind::Host) return qv::fail("email login is only valid for viewer enrollment");
    if (auto s = validate_email(e->address); !s) return std::unexpected(s.error());
    auto r = send(cancellation_, post(o.authority.join("/v2/launcher/login/email"),
                                      email_login_body(e->address, o.name, digest)));
    if (!r) return std::unexpected(transport_error(std::move(r.error()), "request Team email login"));
    if (r->status != 201) return std::unexpected(email_login_status_error(r->status));
    reply = std::move(*r);
  } else {
    // Sent for a Host only. A Viewer with a target also has a bound fingerprint, but that one
    // describes the target and is used later to check the approval and fill the record.
    const std::optional<std::string> fingerprint =
        o.kind == EnrollmentKind::Host ? bound_fingerprint_ : std::optional<std::string>{};
    auto r = send(cancellation_, post(o.authority.join("/v2/enrollment/code"),
                                      code_request_body(o.kind, o.name, digest, fingerprint)));
    if (!r) return std::unexpected(transport_error(std::move(r.error()), "request Team enrollment code"));
    if (r->status != 201) return std::unexpected(code_request_status_error(r->status));
    reply = std::move(*r);
  }
  return read_bounded_json<CodeResponse>(reply);
}

qv::Result<ApprovalResponse> Enrollment::register_computer(const EnrollmentMethod::EmployeeSignIn& way,
                                                           const CodeResponse& code) {
  const ValidatedOptions& o = *options_;
  http::Request request =
      post(o.authority.append({"v2", "workspaces", way.workspace_id, "host-enrollments"}), computer_request_body(code.device_code));
  // The method is const here and keeps its token, so the request gets a copy of its own.
  request.bearer = way.credentials.viewer_token.clone();
  // A placeholder that the first attempt overwrites; it is needed because Reply has no natural
  // failed state to start from.
  qv::Result<Reply> reply = qv::fail("no attempt");
  // A reply with status 500 ends the loop just like one with 200, because a response exists. If
  // all attempts fail, the error of the last one is reported.
  for (int attempt = 1; attempt <= kComputerRequestAttempts; ++attempt) {
    reply = send(cancellation_, request);
    // Only a failure without any response is sent again, at once.
    if (reply || is_enrollment_cancelled(reply.error())) break;
  }
  if (!reply) return std::unexpected(transport_error(std::move(reply.error()), "request Team computer registration"));
  // The body goes along because a 409 can carry a code that calls for a different message; text()
  // is empty if it could not be read.
  if (reply->status != 200) return std::unexpected(computer_request_error(reply->status, reply->text()));
  return read_bounded_json<ApprovalResponse>(*reply);
}

qv::Result<ApprovalResponse> Enrollment::register_with_key(const EnrollmentMethod::RegistrationKey& way,
                                                           const CodeResponse& code) {
  const ValidatedOptions& o = *options_;
  // Sent once: unlike register_computer(), a failure without a response is reported straight away.
  auto reply = send(cancellation_, post(o.authority.append({"v2", "workspaces", way.workspace_id, "host-key-enrollments"}),
                                        registration_key_body(code.device_code, way.registration_key)));
  if (!reply) return std::unexpected(transport_error(std::move(reply.error()), "request Team key registration"));
  if (reply->status != 200) return std::unexpected(registration_key_status_error(reply->status));
  return read_bounded_json<ApprovalResponse>(*reply);
}

// Each round pauses first and asks second, so the first request also waits one interval. The loop
// ends with an approval, an error, a cancellation or the expiry of the code.
qv::Result<ApprovalResponse> Enrollment::poll(const CodeResponse& code, const EnrollmentDeadline& deadline) {
  // A delay given by the caller replaces the interval from the code reply, which is in seconds.
  const nanoseconds delay = poll_delay_.value_or(std::chrono::seconds(code.interval));
  const Url url = options_->authority.join("/v2/enrollment/token");
  for (;;) {
    if (auto s = checkpoint(); !s) return std::unexpected(s.error());
    auto remaining = deadline.remaining();
    if (!remaining) return std::unexpected(remaining.error());
    // The last sleep is cut to what is left of the code's lifetime.
    const nanoseconds pause = std::min(*remaining, delay);
    // The pause runs through the cancellation handle, so a cancellation can end it early through
    // the stop token.
    auto slept = cancellation_.run([&](std::stop_token stop) -> qv::Status {
      timing_.pause(pause, stop);
      return {};
    });
    if (!slept) return std::unexpected(slept.error());
    // Checked again after the pause. With 3 s left and a delay of 5 s the pause is 3 s, the code
    // has then run out, and no request is sent for it.
    auto expired = deadline.expired();
    if (!expired) return std::unexpected(expired.error());
    if (*expired) return qv::fail(std::string(kCodeExpired));

    auto reply = send(cancellation_, post(url, token_request_body(code.device_code)));
    if (!reply) return std::unexpected(transport_error(std::move(reply.error()), "poll Team enrollment approval"));
    if (reply->status == 200) return read_bounded_json<ApprovalResponse>(*reply);
    // 428 means that approval is still pending, so the loop goes on. Any other status ends the
    // enrollment, 429 included, as does a transport failure above.
    if (reply->status != 428) return std::unexpected(approval_status_error(reply->status));
  }
}

// Writes one of three shapes: version 1 for a Host, version 1 for a Viewer bound to a target, and
// version 2 for a Viewer without one. Host ids come from the approval, those of a target from the
// options the caller gave.
qv::Secret Enrollment::record(const ApprovalResponse& approval) const {
  const ValidatedOptions& o = *options_;
  RecordWriter w;
  if (o.kind == EnrollmentKind::Host) {
    // The empty fallbacks keep the record well formed but would be useless values, so save() calls
    // validate_approval() before it comes here.
    w.number("version", 1)
        .text("authority", record_authority(o.authority))
        .text("workspace_id", approval.workspace_id.value_or(""))
        .text("host_id", approval.device_id)
        .secret("host_token", credential_)
        .text("host_fingerprint", bound_fingerprint_.value_or(""));
  } else if (o.target) {
    w.number("version", 1)
        .text("authority", record_authority(o.authority))
        .text("workspace_id", o.target->workspace)
        .text("host_id", o.target->host)
        .text("host_fingerprint", o.target->fingerprint)
        .secret("viewer_token", credential_);
  } else {
    // The writer above is left unused on this path; the version 2 shape has a builder of its own
    // that is also callable from outside.
    return viewer_registration_v2(record_authority(o.authority), credential_);
  }
  return w.finish();
}

qv::Result<EnrollmentReceipt> Enrollment::save(const ApprovalResponse& approval, const EnrollmentDeadline& deadline) {
  const ValidatedOptions& o = *options_;
  if (auto s = checkpoint(); !s) return std::unexpected(s.error());
  // Has to come before record(), which takes the ids from the approval as they are.
  if (auto s = validate_approval(approval, o, bound_fingerprint_); !s) return std::unexpected(s.error());
  // The workspace of the approval is optional, and a missing one compares unequal, so it is
  // refused like a different one.
  if (const auto* k = std::get_if<EnrollmentMethod::RegistrationKey>(&method_.way))
    if (approval.workspace_id != k->workspace_id) return qv::fail("Team key registration returned a different workspace");

  // From here the directory has approved a device: every failure tells the user to revoke it.
  const std::string& id = approval.device_id;
  auto expired = deadline.expired();
  // A clock that cannot be read counts as expired, so a record is saved only while the code is
  // known to be valid.
  if (!expired || *expired)
    return qv::fail("approved device " + id + " expired locally before it could be saved; revoke that device before retrying");
  if (o.kind == EnrollmentKind::Host)
    if (!ensure_host_is_stopped(o.identity_path->parent_path()))
      return qv::fail("approved device " + id +
                      " could not be saved because the Host is running; revoke that device before retrying");

  const qv::Secret bytes = record(approval);
  if (auto s = cancellation_.publish(o.config_dir, destination_, bytes.view()); !s) {
    // These two go back unchanged, so that the caller can tell them from a failed write. Other
    // errors are replaced by a text that names the device to revoke.
    if (is_enrollment_cancelled(s.error()) || s.error().is<PublicationAlreadyStarted>()) return std::unexpected(s.error());
    return qv::fail("approved device " + id + " could not be saved; revoke that device before retrying");
  }
  return EnrollmentReceipt{id, destination_};
}

}  // namespace

void wait_or_stop(nanoseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false and nobody notifies the local variable, so a stray wake-up
  // does not end the wait: it lasts until d has passed or a stop is requested. A zero or negative
  // d returns at once.
  cv.wait_for(lock, stop, d, [] { return false; });
}

// Writes the authority as given; record() passes it with trailing slashes already removed, and
// other callers have to do the same for matching records.
qv::Secret viewer_registration_v2(std::string_view authority, const qv::Secret& viewer_token) {
  return RecordWriter().number("version", 2).text("authority", authority).secret("viewer_token", viewer_token).finish();
}

// ---- status texts ----

qv::Error code_request_status_error(int status) {
  return status_error(status,
                      {{403, "Team enrollment is not allowed"},
                       {404, "Team enrollment is not enabled"},
                       {405, "Team enrollment is not enabled"},
                       {501, "Team enrollment is not enabled"},
                       {410, "Team enrollment is unavailable"},
                       {429, "Team enrollment is temporarily rate limited; try again later"}},
                      "Team enrollment code request failed");
}

qv::Error email_login_status_error(int status) {
  return status_error(status,
                      {{403, "Email login is not allowed"},
                       {404, "Email login is not supported by this server"},
                       {405, "Email login is not supported by this server"},
                       {501, "Email login is not supported by this server"},
                       {410, "Email login is unavailable"},
                       {429, "Email login is temporarily rate limited; try again later"}},
                      "Email login request failed");
}

// For 409 this is the general answer; computer_request_error() looks for the more specific case
// first and comes here if it finds none.
qv::Error computer_request_status_error(int status) {
  return status_error(
      status,
      {{400, "Team computer registration request is unavailable"},
       {409, "Team computer registration request is unavailable"},
       {401, "Team employee sign-in is no longer authorized"},
       {404, "Team computer registration requests are not supported by this server"},
       {405, "Team computer registration requests are not supported by this server"},
       {501, "Team computer registration requests are not supported by this server"},
       {429, "Team computer registration requests are temporarily rate limited; try again later"}},
      "Team computer registration request failed");
}

// The three rejections 400, 401 and 403 share one text, so the user is not told whether the Team
// ID or the key was wrong.
qv::Error registration_key_status_error(int status) {
  return status_error(status,
                      {{400, "Team ID or registration key was rejected"},
                       {401, "Team ID or registration key was rejected"},
                       {403, "Team ID or registration key was rejected"},
                       {404, "Team key registration is not supported by this server"},
                       {405, "Team key registration is not supported by this server"},
                       {501, "Team key registration is not supported by this server"},
                       {409, "Team registration key is no longer available"},
                       {410, "Team registration key expired or was exhausted"},
                       {429, "Team key registration is temporarily rate limited; try again later"}},
                      "Team key registration failed");
}

// 428 has no row because poll() handles it before it asks for a text. Unlike the tables above, 405
// and 501 get the fallback here.
qv::Error approval_status_error(int status) {
  return status_error(status,
                      {{403, "Team enrollment was denied"},
                       {410, kCodeExpired},
                       {429, "Team enrollment is temporarily rate limited; try again later"},
                       {404, "Team enrollment is not enabled"}},
                      "Team enrollment approval failed");
}

// Example: a 409 whose body has the code "host_registration_exists" gives the existing
// registration error. A 409 with another code, an undecodable body or none at all gives the
// general text.
qv::Error computer_request_error(int status, const std::optional<std::string>& body) {
  if (status != 409) return computer_request_status_error(status);
  if (body)
    if (auto failure = FailureResponse::decode(*body); failure && failure->code == "host_registration_exists")
      return existing_company_registration();
  return computer_request_status_error(409);
}

// ---- entry points ----

qv::Result<EnrollmentReceipt> enroll_cancellable_with_request(EnrollmentOptions options, EnrollmentMethod method,
                                                              const EnrollmentCancellation& cancellation,
                                                              std::optional<nanoseconds> poll_delay,
                                                              const InstructionsCallback& on_instructions,
                                                              const EnrollmentTiming& timing) {
  // The object lives for this one call, so the references it takes to the arguments stay valid
  // throughout.
  Enrollment enrollment(std::move(method), cancellation, poll_delay, on_instructions, timing);
  return enrollment.run(std::move(options));
}

qv::Result<EnrollmentReceipt> enroll_cancellable(EnrollmentOptions options, const EnrollmentCancellation& cancellation,
                                                 const InstructionsCallback& on_instructions) {
  // Passing no delay makes poll() use the interval from the code reply.
  return enroll_cancellable_with_poll_delay(std::move(options), cancellation, std::nullopt, on_instructions);
}

qv::Result<EnrollmentReceipt> enroll_cancellable_with_poll_delay(EnrollmentOptions options,
                                                                 const EnrollmentCancellation& cancellation,
                                                                 std::optional<nanoseconds> poll_delay,
                                                                 const InstructionsCallback& on_instructions) {
  return enroll_cancellable_with_request(std::move(options), EnrollmentMethod{EnrollmentMethod::DeviceCode{}},
                                         cancellation, poll_delay, on_instructions);
}

qv::Result<EnrollmentReceipt> request_host_enrollment(EnrollmentOptions options, std::string_view workspace_id,
                                                      const EnrollmentCancellation& cancellation,
                                                      const InstructionsCallback& on_instructions) {
  // Checked before the stored credentials are loaded, so a bad id is reported even when nobody is
  // signed in.
  if (auto s = validate_id("workspace", workspace_id); !s) return std::unexpected(s.error());
  auto credentials = managed_session::load_viewer_credentials();
  if (!credentials) return std::unexpected(credentials.error());
  // Two levels are unwrapped: the outer one fails when loading went wrong, the inner one is empty
  // when no sign-in is stored.
  if (!*credentials) return qv::fail("Team employee sign-in is required to request computer registration");
  return enroll_host_with_viewer_credentials(std::move(options), std::move(**credentials), workspace_id, cancellation,
                                             on_instructions);
}

qv::Result<EnrollmentReceipt> enroll_host_with_viewer_credentials(EnrollmentOptions options,
                                                                  managed_session::ViewerCredentials credentials,
                                                                  std::string_view workspace_id,
                                                                  const EnrollmentCancellation& cancellation,
                                                                  const InstructionsCallback& on_instructions) {
  // Repeated here because callers can enter with credentials of their own, without passing through
  // request_host_enrollment().
  if (auto s = validate_id("workspace", workspace_id); !s) return std::unexpected(s.error());
  EnrollmentMethod method{EnrollmentMethod::EmployeeSignIn{std::move(credentials), std::string(workspace_id)}};
  return enroll_cancellable_with_request(std::move(options), std::move(method), cancellation, std::nullopt,
                                         on_instructions);
}

qv::Result<EnrollmentReceipt> enroll_host_with_registration_key(EnrollmentOptions options,
                                                                std::string_view workspace_id,
                                                                qv::Secret registration_key,
                                                                const EnrollmentCancellation& cancellation) {
  // The id and key are not checked here; check_method() does that early in the run.
  EnrollmentMethod method{EnrollmentMethod::RegistrationKey{std::string(workspace_id), std::move(registration_key)}};
  // The callback does nothing, as this way is approved without instructions. The temporary lives
  // until the call returns, which covers the reference kept by the enrollment.
  return enroll_cancellable_with_request(std::move(options), std::move(method), cancellation, std::nullopt,
                                         [](const EnrollmentInstructions&) {});
}

qv::Result<EnrollmentReceipt> enroll_viewer_with_email(EnrollmentOptions options, std::string_view email,
                                                       const EnrollmentCancellation& cancellation,
                                                       const std::function<void()>& link_sent) {
  EnrollmentMethod method{EnrollmentMethod::Email{std::string(email)}};
  // The instructions callback runs after the email request got its 201 and the reply was
  // validated, and before polling starts, so link_sent() is not called for a refused request. The
  // address itself is checked in request_code().
  return enroll_cancellable_with_request(std::move(options), std::move(method), cancellation, std::nullopt,
                                         [&](const EnrollmentInstructions&) {
                                           if (link_sent) link_sent();
                                         });
}

}  // namespace qv_stream::team_enrollment
