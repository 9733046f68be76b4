/*
 * Connects WebKit's URI scheme requests to the shell's plain-C++ handlers. register_schemes
 * installs the app scheme and each plugin scheme, dropping a plugin's own "app". Each scheme gets
 * a heap SchemeBinding that WebKit's destroy notify frees. For each request, serve copies the
 * method, URI, path, headers, window label and page URL into a SchemeRequest and calls the handler
 * with a responder. That responder may run on any thread: it moves the answer to the main loop,
 * where finish_request builds the WebKit response. The request is referenced until then.
 */
#include "shell/gtk/scheme_server.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/file_body_stream.hpp"
#include "shell/gtk/main_loop.hpp"

namespace shell {

namespace {

struct SchemeBinding {
  SchemeHandler handler;
  WindowLabelOf window_label_of;
};

// The answer's body as a stream: the file it stays in, or the bytes themselves, taken over
// rather than copied.
GInputStream* body_stream(SchemeResponse& response, gint64& length) {
  // A file body is streamed from disk, and its length is the file's length.
  if (response.file) {
    length = static_cast<gint64>(response.file->length());
    return file_body_stream_new(std::move(response.file));
  }
  // The vector moves to the heap, and the GBytes points at its data. The free func deletes the
  // vector when the last reference to the bytes goes, so the stream owns the body without a copy.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse&& response) {
  gint64 length = 0;
  GInputStream* stream = body_stream(response, length);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  // The reason phrase comes from libsoup, for example 404 gives "Not Found".
  webkit_uri_scheme_response_set_status(
      reply, static_cast<guint>(response.status),
      soup_status_get_phrase(static_cast<guint>(response.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // An empty content type sets neither the response's type nor a header.
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  // The stream reference from body_stream is dropped only after the reply has gone to WebKit.
  g_object_unref(stream);
}

void serve(const SchemeBinding& binding, WebKitURISchemeRequest* request) {
  SchemeRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as GET, and a missing path as "/".
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path ? path : "/";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
        },
        &req);
  }
  // No request body is ever read: asking WebKit for one that holds a Blob crashes inside
  // WebKit, and the script bridge takes its calls through a message handler instead.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    // The webview label is the window label. A view of no window of ours gives "".
    req.window_label = binding.window_label_of(view);
    req.webview_label = req.window_label;
    if (const char* uri = webkit_web_view_get_uri(view)) req.page_url = uri;
  }
  // Keeps the request alive until finish_request runs, which may be after serve returns and after
  // the handler answers from another thread.
  g_object_ref(request);
  auto responder = [request](SchemeResponse response) {
    // Boxed once, so the copyable main-loop task carries a pointer rather than copying the body.
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    invoke_on_main([request, shared] {
      finish_request(request, std::move(*shared));
      g_object_unref(request);
    });
  };
  // The handler may answer here or later. invoke_on_main runs the finish at once when already on
  // the main loop.
  binding.handler(req, responder);
}

}  // namespace

void register_schemes(WebKitWebContext* context, App& app, WindowLabelOf window_label_of) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // The app handler holds `app` by reference.
  schemes.emplace_back("app", [&app](const SchemeRequest& request, SchemeResponder respond) {
    app.handle_app_request(request, std::move(respond));
  });
  for (const auto& scheme : app.uri_schemes()) {
    // A plugin's own "app" scheme is skipped, so the shell's handler serves the page.
    if (scheme.first != "app") schemes.push_back(scheme);
  }
  for (auto& [name, handler] : schemes) {
    // Lives as long as the context.
    auto* binding = new SchemeBinding{std::move(handler), window_label_of};
    webkit_web_context_register_uri_scheme(
        context, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          serve(*static_cast<SchemeBinding*>(data), request);
        },
        binding, [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
}

}  // namespace shell
