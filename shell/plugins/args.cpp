/*
 * Reads typed fields from a command's JSON payload and turns every mismatch into an error text
 * naming the key and the command. Args keeps a pointer into the payload, so it must not outlive
 * it; the free helpers read option objects leniently and fall back without error.
 */
#include "shell/plugins/args.hpp"

namespace shell::plugin_args {

namespace {

// Floats are tested before is_number, which is also true for them; any other kind, objects
// included, reads as a map.
const char* type_name(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_float()) return "floating point";
  if (value.is_number()) return "integer";
  if (value.is_string()) return "string";
  if (value.is_array()) return "sequence";
  return "map";
}

}  // namespace

// Only a JSON object payload is kept; raw bytes or a non-object leave object_ null, so every key
// then reads as missing.
Args::Args(std::string_view command, const InvokePayload& payload) : command_(command) {
  if (const auto* json = std::get_if<nlohmann::json>(&payload); json && json->is_object()) {
    object_ = json;
  }
}

std::string Args::error(std::string_view key, const std::string& detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

// For key k and command c a missing key yields "invalid args `k` for command `c`: command c
// missing required key k"; a value that is found is returned as a copy.
marvoquelin::Result<nlohmann::json, std::string> Args::any(std::string_view key) const {
  if (object_ == nullptr || !object_->contains(key)) {
    return marvoquelin::Err{
        error(key, "command " + command_ + " missing required key " + std::string(key))};
  }
  return object_->at(key);
}

marvoquelin::Result<std::string, std::string> Args::string(std::string_view key) const {
  auto value = any(key);
  if (!value) return marvoquelin::Err{value.error()};
  if (!value.value().is_string()) {
    return marvoquelin::Err{error(
        key, std::string("invalid type: ") + type_name(value.value()) + ", expected a string")};
  }
  return value.value().get<std::string>();
}

marvoquelin::Result<std::uint64_t, std::string> Args::unsigned_integer(std::string_view key) const {
  auto value = any(key);
  if (!value) return marvoquelin::Err{value.error()};
  // A signed integer counts when it is non-negative, so 5 passes whether stored signed or
  // unsigned, while -1 and 3.0 are refused.
  bool non_negative = value.value().is_number_unsigned() ||
                      (value.value().is_number_integer() && value.value().get<std::int64_t>() >= 0);
  if (!non_negative) {
    return marvoquelin::Err{error(key, std::string("invalid type: ") + type_name(value.value()) +
                                           ", expected an unsigned integer")};
  }
  return value.value().get<std::uint64_t>();
}

marvoquelin::Result<nlohmann::json, std::string> Args::optional_object(std::string_view key) const {
  // Null is treated like an absent key; only a present value that is not an object is an error.
  if (object_ == nullptr || !object_->contains(key) || object_->at(key).is_null()) {
    return nlohmann::json::object();
  }
  const auto& value = object_->at(key);
  if (!value.is_object()) {
    return marvoquelin::Err{
        error(key, std::string("invalid type: ") + type_name(value) + ", expected a map")};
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
