/*
 * Filters URIs down to local file paths: GLib parses each one, and a result counts only when its
 * host is missing, empty or localhost.
 */
#include "shell/file_uri.hpp"

#include <glib.h>

namespace shell {

std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
  std::string text(uri);
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
  std::optional<std::string> local;
  // A null path means GLib refused the URI, either because it is not a file URI or because it is
  // malformed.
  if (path && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0)) local = path;
  g_free(path);
  g_free(host);
  return local;
}

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    if (auto path = local_path_of_file_uri(uri)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace shell
