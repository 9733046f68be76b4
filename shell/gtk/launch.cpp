// Opens a URI with the system's default handler for its kind.

#include <gio/gio.h>

#include "shell/plugins/opener.hpp"

namespace shell {

std::optional<std::string> launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  // Unlike gtk_show_uri_on_window, this reports a missing handler as a failure.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string message = error != nullptr ? error->message : "Failed to open " + uri;
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace shell
