#include "vortiq/actions/executor/webhook/webhookex.hpp"

#include "vortiq/actions/textmacro/textmacro.hpp"
#include "vortiq/base/percent.hpp"

namespace vortiq::actions::executor::webhook {

namespace {

// The same object with every string member percent-encoded: what a macro takes from it is then safe in
// any part of an address. Other members read as digits, signs, points, true or false, or nothing.
nlohmann::json encoded_strings(const nlohmann::json& object) {
  if (!object.is_object()) return object;
  nlohmann::json copy = object;
  for (auto& [key, value] : copy.items()) {
    if (value.is_string()) value = percent_encode(value.get_ref<const std::string&>());
  }
  return copy;
}

}  // namespace

std::string expand_url(std::string_view url, const nlohmann::json& item, const nlohmann::json& payload) {
  const auto safe_item = encoded_strings(item);
  const auto safe_payload = encoded_strings(payload);
  return textmacro::expand_text_macros(url, {safe_item, safe_payload});
}

rt::Task<void> webhook_step(const records::action::WebhookAction& step, const steps::RunContext& run,
                            platform::http::Client client) {
  auto url = expand_url(step.url, *run.item, *run.payload);
  // Invalid UTF-8 from an event is replaced rather than failing the whole step.
  auto body = run.payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto request = platform::http::json_post(std::move(url), std::move(body));
  request.timeout = kTimeLimit;
  // No status check, no retry, no report: the answer and any failure are dropped alike.
  (void)co_await client.send(std::move(request));
}

}  // namespace vortiq::actions::executor::webhook
