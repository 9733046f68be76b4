#include "shell/plugins/args.hpp"

#include "shell/args.hpp"

namespace shell::plugin_args {

Args::Args(std::string_view command, const InvokePayload& payload)
    : command_(command), payload_(payload) {}

std::string Args::error(std::string_view key, const std::string& detail) const {
  return arg_error(command_, key, detail);
}

marvoquelin::Result<nlohmann::json, std::string> Args::any(std::string_view key) const {
  auto found = find_arg(command_, payload_, key);
  if (!found) return marvoquelin::Err{std::move(found).error()};
  return *found.value();
}

marvoquelin::Result<std::string, std::string> Args::string(std::string_view key) const {
  return string_arg(command_, payload_, key);
}

marvoquelin::Result<std::uint64_t, std::string> Args::unsigned_integer(std::string_view key) const {
  return u64_arg(command_, payload_, key);
}

marvoquelin::Result<nlohmann::json, std::string> Args::optional_object(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&payload_);
  if (json == nullptr || !json->is_object() || !json->contains(key) || json->at(key).is_null()) {
    return nlohmann::json::object();
  }
  const auto& value = json->at(key);
  if (!value.is_object()) {
    return marvoquelin::Err{
        error(key, "invalid type: " + describe_json_value(value) + ", expected a map")};
  }
  return value;
}

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return {};
  return object.at(key).get<std::string>();
}

bool optional_bool(const nlohmann::json& object, std::string_view key, bool fallback) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_boolean()) return fallback;
  return object.at(key).get<bool>();
}

}  // namespace shell::plugin_args
