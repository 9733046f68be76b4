#pragma once

// Reading a plugin command's arguments from its JSON payload, with the shell's argument
// error texts ("invalid args `key` for command `cmd`: ...").

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/invoke.hpp"

namespace shell::plugin_args {

class Args {
 public:
  Args(std::string_view command, const InvokePayload& payload);

  // The value at `key`; an error when missing (or the payload is no object) or ill-typed.
  marvoquelin::Result<std::string, std::string> string(std::string_view key) const;
  marvoquelin::Result<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;
  marvoquelin::Result<nlohmann::json, std::string> any(std::string_view key) const;
  // The object at `key`; an empty object when the key is missing or null.
  marvoquelin::Result<nlohmann::json, std::string> optional_object(std::string_view key) const;

  std::string error(std::string_view key, const std::string& detail) const;

 private:
  std::string command_;
  const nlohmann::json* object_ = nullptr;
};

// Optional fields of an options object: the fallback (or nothing) when absent, null or of
// another type.
std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key);
bool optional_bool(const nlohmann::json& object, std::string_view key, bool fallback);

}  // namespace shell::plugin_args
