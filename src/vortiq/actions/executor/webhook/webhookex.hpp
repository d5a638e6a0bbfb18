// The web-hook step: posts the live-event payload as JSON to the step's address, with its text macros
// filled in, and ignores the outcome. Not stoppable; it ends within its time limit.
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/platform/http/http.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::webhook {

inline constexpr std::chrono::milliseconds kTimeLimit{2000};

// The address with its macros filled from [item, payload]; the values put in are percent-encoded, so an
// event's text cannot change where the request goes. Defaults are the address's own text and stay as written.
std::string expand_url(std::string_view url, const nlohmann::json& item, const nlohmann::json& payload);

// `client` is the step's own, new for every run.
rt::Task<void> webhook_step(const records::action::WebhookAction& step, const steps::RunContext& run,
                            platform::http::Client client = platform::http::Client());

}  // namespace vortiq::actions::executor::webhook
