#pragma once

// The file-system plugin's default commands (exists, mkdir, read_dir, read_file,
// read_text_file, read_text_file_lines, read_text_file_lines_next), each refusing a path
// outside the plugin's scopes with "forbidden path: " and the path.

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace shell
