/*
 * Answers web view requests for the two custom schemes: front-end pages and files of the asset
 * scope. on_request starts on the GUI thread and posts the work to the blocking pool, where
 * page_answer or asset_answer builds an Answer; a job posted back to the loop passes it to WebKit
 * in finish(). The requests share one constant SchemeSource, so pool threads read it without a
 * lock. A file that is refused or cannot be opened becomes an Answer with an error status, so it
 * takes the same way back.
 */
#include "vortiq/platform/gtk/schemes.hpp"

#include "vortiq/platform/bridge/pages.hpp"
#include "vortiq/platform/desktop/gobject.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

namespace vortiq::platform::gtk {
namespace {

using desktop::GErrorSlot;
using desktop::GRef;

// A length of -1 tells WebKit that the size is unknown; the functions below replace it. Only
// page_answer sets policy, so assets and error texts carry no policy header.
struct Answer {
  int status = 200;
  std::string content_type;
  GRef<GInputStream> stream;
  gint64 length = -1;
  std::optional<std::string> policy;
};

// Each registered scheme owns one. The loop is a plain pointer and must outlive the context, while
// the source is shared because a pool job may still be reading it after the handler is deleted.
struct Handler {
  desktop::RunLoop* loop;
  std::shared_ptr<const SchemeSource> source;
};

// The string moves to the heap and the GBytes points into it without copying. The stream holds its
// own reference to the GBytes, so the string is deleted when the stream lets go.
GRef<GInputStream> stream_of(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  return stream;
}

Answer text_answer(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.content_type = "text/plain";
  // The size is read before the move, which may leave text empty. page_answer keeps the same
  // order.
  answer.length = static_cast<gint64>(text.size());
  answer.stream = stream_of(std::move(text));
  return answer;
}

Answer page_answer(const SchemeSource& source, const std::string& path) {
  auto page = bridge::serve_frontend(source.files, source.policy, path);
  Answer answer;
  answer.status = page.status;
  answer.content_type = std::move(page.content_type);
  answer.policy = std::move(page.content_security_policy);
  answer.length = static_cast<gint64>(page.body.size());
  answer.stream = stream_of(std::move(page.body));
  return answer;
}

Answer asset_answer(const SchemeSource& source, const std::string& path) {
  auto file = bridge::resolve_scoped_file(source.asset_scope, path, source.asset_withheld);
  if (!file) return text_answer(file.error().status, file.error().reason);
  auto gfile = GRef<GFile>::adopt(g_file_new_for_path(file->path.c_str()));
  GErrorSlot error;
  auto stream = GRef<GInputStream>::adopt(G_INPUT_STREAM(g_file_read(gfile.get(), nullptr, error.out())));
  // A path that resolved can still fail to open, for instance if the file was removed in between;
  // the page then gets a 404 with the system's message.
  if (!stream) return text_answer(404, error.message());
  Answer answer;
  answer.content_type = std::move(file->content_type);
  answer.length = static_cast<gint64>(file->size);
  answer.stream = std::move(stream);
  return answer;
}

void finish(WebKitURISchemeRequest* request, Answer& answer) {
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(answer.stream.get(), answer.length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.policy) soup_message_headers_append(headers, "Content-Security-Policy", answer.policy->c_str());
  // A stored copy must be checked again before it is reused.
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data, bool asset) {
  const auto& handler = *static_cast<Handler*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string request_path = path != nullptr ? path : "";
  // Our reference to the request is taken and dropped on the GUI thread only: WebKit objects are not
  // thread-safe. Should the loop be gone before the answer, the reference is left to the ending process.
  g_object_ref(request);
  desktop::RunLoop* loop = handler.loop;
  // The job takes its own copy of the source pointer and the path, and does not touch handler,
  // which the context may delete before the job runs.
  boost::asio::post(rt::Runtime::global().blocking_pool(),
                    [loop, source = handler.source, asset, request, request_path = std::move(request_path)] {
                      auto answer = std::make_shared<Answer>(asset ? asset_answer(*source, request_path)
                                                                   : page_answer(*source, request_path));
                      loop->post([request, answer] {
                        finish(request, *answer);
                        g_object_unref(request);
                      });
                    });
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  on_request(request, data, false);
}
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  on_request(request, data, true);
}

void delete_handler(gpointer data) {
  delete static_cast<Handler*>(data);
}

}  // namespace

void register_schemes(WebKitWebContext* context, desktop::RunLoop& loop, SchemeSource source) {
  auto shared = std::make_shared<const SchemeSource>(std::move(source));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto [scheme, callback] :
       {std::pair{kPageScheme, &on_page_request}, std::pair{kAssetScheme, &on_asset_request}}) {
    // The scheme is a string_view, which promises no terminating zero, while the C functions need
    // one.
    const std::string name(scheme);
    // WebKit owns the Handler from here and calls delete_handler when it drops the registration.
    webkit_web_context_register_uri_scheme(context, name.c_str(), callback, new Handler{&loop, shared},
                                           &delete_handler);
    // Secure like https: pages keep the APIs of a secure context and load assets without mixed-content rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  }
}

}  // namespace vortiq::platform::gtk
