// A loopback stand-in for the identity provider: "/oauth/token" answers from a queue (then a default),
// "/userinfo" with a fixed answer; an answer may also drop the connection, as a network failure would.
// Also: access tokens in the JSON Web Token compact form, made here with the expiry a test needs.
#pragma once

#include "test_server.hpp"
#include "vortiq/auth/identity.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vortiq::auth::testing {

using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;

std::string base64url(std::string_view bytes);
// header.payload.signature with {"exp": exp, "sub": "u1"} as the payload.
std::string make_jwt(std::uint64_t exp);

struct Answer {
  unsigned status = 200;
  std::string body;
  bool drop = false;  // close the connection without a word
};

// A grant answer carrying `access_token` and, when not empty, `refresh_token`.
Answer token_answer(const std::string& access_token, const std::string& refresh_token = {});
Answer error_answer(unsigned status, const std::string& error, const std::string& description);

class FakeProvider {
 public:
  FakeProvider();

  void queue_token(Answer answer);
  void set_default_token(Answer answer);
  void set_userinfo(Answer answer);

  IdentityProvider provider() const;
  // Requests to "/oauth/token" so far, their bodies in order.
  std::vector<std::string> token_bodies() const;
  std::size_t userinfo_count() const;
  std::vector<ServerRequest> received() const { return server_.received(); }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> token_queue_;
  Answer default_token_;
  Answer userinfo_;
  TestServer server_;
};

}  // namespace vortiq::auth::testing
