/*
 * Lets a test answer HTTP requests with one plain function on top of a StandInServer. Each
 * captured request becomes a StandInRequest for the handler, and the StandInReply it returns is
 * turned back into the server's HttpReply. The constructors differ only in whether the server gets
 * an identity, which is what switches TLS on.
 */
#include "testsupport/http_stand_in.hpp"

#include <cctype>

namespace testsupport {

namespace {

StandInServer::Handler adapt(HttpStandIn::Handler handler) {
  return [handler = std::move(handler)](const Captured& c) {
    StandInRequest request{c.method, c.target, {}, c.body};
    for (const auto& [name, value] : c.headers) {
      // Names are lowered so that Content-Type and content-type are found under the same key. A
      // repeated header keeps its last value in headers, while header_order gets an entry for each
      // occurrence.
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      request.headers[lower] = value;
      request.header_order.push_back(std::move(lower));
    }
    StandInReply r = handler(request);
    return HttpReply{static_cast<unsigned>(r.status), std::move(r.body), std::move(r.headers), r.delay,
                     r.close_without_reply, r.oversize, r.chunked, r.cut_short};
  };
}

std::unique_ptr<StandInServer> serve(HttpStandIn::Handler handler, std::optional<CertKey> identity) {
  StandInServer::Options options;
  options.tls = identity.has_value();
  options.identity = std::move(identity);
  auto server = std::make_unique<StandInServer>(std::move(options));
  server->on_any_http(adapt(std::move(handler)));
  return server;
}

}  // namespace

HttpStandIn::HttpStandIn(Handler handler) : server_(serve(std::move(handler), std::nullopt)) {}

HttpStandIn::HttpStandIn(Handler handler, const CertKey& identity) : server_(serve(std::move(handler), identity)) {}

HttpStandIn::~HttpStandIn() = default;

std::uint16_t HttpStandIn::port() const { return server_->port(); }

std::string HttpStandIn::origin() const { return server_->url(); }

}  // namespace testsupport
