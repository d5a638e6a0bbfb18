// libFuzzer target: a frame of the donation service's push socket, as the client reads it: the answer it
// sends back is JSON that copies the parts it names, and a donation's payload has its four members.
#include "fuzz_check.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/live/livepix/push_socket.hpp"

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  const auto found = object.find(name);
  return found == object.end() ? none : *found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::live::livepix;
  using vortiq::fuzz::require;
  auto received = vortiq::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!received) return 0;
  const auto& message = member(*received, "message");
  if (auto answer = livepix_answer_frame(*received)) {
    auto sent = vortiq::json::parse_value(*answer);
    require(static_cast<bool>(sent), "the answer is JSON the client itself reads");
    const auto& answered = member(*sent, "message");
    require(member(answered, "time") == member(message, "time"), "the answer copies the time");
    if (member(message, "event") == "ping")
      require(member(answered, "payload") == member(message, "payload"), "a pong copies the payload");
    else
      require(member(answered, "payload") == member(*received, "id"), "a confirmation names the frame");
  }
  const auto& donation = member(member(member(message, "payload"), "data"), "data");
  if (donation.is_object()) {
    const auto pix = livepix_pix_payload(donation);
    require(pix.size() == 4, "a donation's payload has its four members");
  }
  return 0;
}
