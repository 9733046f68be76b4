#pragma once

// Which dropped URIs name files of this machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The path of a file URI that names a file of this machine: its host empty ("file:///a") or
// "localhost" (in any case). Nothing for another host ("file://otherhost/a" names that
// machine's file), for any other scheme and for a URI that is not well formed.
std::optional<std::string> local_path_of_file_uri(std::string_view uri);

// The paths of the URIs that name local files, in order; the others are left out.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

}  // namespace shell
