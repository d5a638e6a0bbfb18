/*
 * Plays the identity provider on a local HTTP server and builds the tokens and answers it gives.
 * Each request to the token path takes the oldest queued answer, or the default one once the queue
 * is empty, while the user information path repeats one settable answer. The test thread changes
 * these answers under the same mutex the handlers take to copy them. What the service sent is read
 * back from the server's record of requests.
 */
#include "fake_provider.hpp"

#include <nlohmann/json.hpp>

namespace vortiq::auth::testing {

namespace {

// The answer is taken by value so that it lives in the coroutine: the handler's local copy is gone
// once the handler returns. The socket and request are references and must outlast the reply.
boost::asio::awaitable<bool> send(tcp::socket& socket, const ServerRequest& request, Answer answer) {
  if (answer.drop) co_return false;
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  co_return co_await TestServer::reply(socket, request, answer.status, answer.body, std::move(headers));
}

}  // namespace

// URL-safe Base64 without padding, as tokens use it. Only the low bits of the accumulator are
// read, so older bits shifting out of its 32 do no harm.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // Fills the leftover bits with zeros on the right. For "{}" the loop emits "e3" and leaves the
  // four bits 1101; shifted by two they give 52, which is "0", so the result is "e30".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

// The signature is a fixed text and the subject is constant, so two tokens with the same expiry
// are identical. Tests that must tell tokens apart give them different expiry times.
std::string make_jwt(std::uint64_t exp) {
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
         base64url(nlohmann::json{{"exp", exp}, {"sub", "u1"}}.dump()) + ".c2lnbmF0dXJl";
}

Answer token_answer(const std::string& access_token, const std::string& refresh_token) {
  // "expires_in" stays at a day even when the token's own "exp" is seconds away, so the expiry
  // tests show which of the two the service follows.
  nlohmann::json body{{"access_token", access_token}, {"expires_in", 86400}, {"token_type", "Bearer"}};
  // An empty argument leaves the key out altogether, as when a provider does not rotate the
  // refresh token.
  if (!refresh_token.empty()) body["refresh_token"] = refresh_token;
  return Answer{200, body.dump()};
}

Answer error_answer(unsigned status, const std::string& error, const std::string& description) {
  return Answer{status, nlohmann::json{{"error", error}, {"error_description", description}}.dump()};
}

FakeProvider::FakeProvider()
    : default_token_(error_answer(403, "invalid_grant", "Unknown or invalid refresh token.")),
      userinfo_{
          200,
          R"({"nickname":"ana","email":"ana@example.com","picture":"https://example.com/a.png","sub":"u1"})"},
      server_({{"/oauth/token",
                [this](tcp::socket& socket, const ServerRequest& request) {
                  Answer answer;
                  {
                    std::lock_guard lock(mutex_);
                    // Running out of queued answers gives a rejection by default, so an unplanned
                    // grant shows up as a failed one.
                    if (token_queue_.empty()) {
                      answer = default_token_;
                    } else {
                      answer = token_queue_.front();
                      token_queue_.pop_front();
                    }
                  }
                  return send(socket, request, answer);
                }},
               {"/userinfo", [this](tcp::socket& socket, const ServerRequest& request) {
                  Answer answer;
                  {
                    std::lock_guard lock(mutex_);
                    answer = userinfo_;
                  }
                  return send(socket, request, answer);
                }}}) {}

void FakeProvider::queue_token(Answer answer) {
  std::lock_guard lock(mutex_);
  token_queue_.push_back(std::move(answer));
}
void FakeProvider::set_default_token(Answer answer) {
  std::lock_guard lock(mutex_);
  default_token_ = std::move(answer);
}
void FakeProvider::set_userinfo(Answer answer) {
  std::lock_guard lock(mutex_);
  userinfo_ = std::move(answer);
}

IdentityProvider FakeProvider::provider() const {
  // The port is asked of the running server, so the address fits whichever one it listens on.
  return IdentityProvider{"http://127.0.0.1:" + std::to_string(server_.port()),
                          "ClientIdOf32LettersAndDigits0123", "https://api.example.test/"};
}

// Takes the bodies from the server's record in its order, including requests whose answer was a
// dropped connection.
std::vector<std::string> FakeProvider::token_bodies() const {
  std::vector<std::string> bodies;
  for (const auto& request : server_.received()) {
    if (request.target() == "/oauth/token") bodies.push_back(request.body());
  }
  return bodies;
}

std::size_t FakeProvider::userinfo_count() const {
  std::size_t count = 0;
  for (const auto& request : server_.received()) count += request.target() == "/userinfo";
  return count;
}

}  // namespace vortiq::auth::testing
