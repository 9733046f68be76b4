/*
 * Extracts typed command arguments from a call's payload and builds the shell's argument error
 * texts. find_arg checks for a JSON (not bytes) payload and looks up one key in an object.
 * string_arg and u64_arg add type and range checks on the value found. Mismatch details describe
 * the value through describe_json_value. The extract_arg specialisations forward a whole Invoke to
 * these helpers.
 */
#include "shell/args.hpp"

#include <charconv>

#include "shell/json_writer.hpp"

namespace shell {

namespace {

// Shortest round-trip digits, with ".0" where they would read as an integer.
std::string double_text(double value) {
  // 32 characters hold any shortest round-trip double, sign and exponent included.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  // 2000.0 prints as "2000" and becomes "2000.0". "1e+300", "inf" and "nan" each contain one of
  // these letters and are left as they are.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

std::string mismatch(std::string_view kind, const nlohmann::json& found,
                     std::string_view expected) {
  // The result reads, for example, "invalid type: string "2000", expected u64".
  return std::string(kind) + ": " + describe_json_value(found) + ", expected " +
         std::string(expected);
}

}  // namespace

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + double_text(value.get<double>()) + "`";
    case Type::string:
      return "string " + json_string(value.get_ref<const std::string&>());
    default:
      // Array and object values are named only by type, with no contents.
      return value.type_name();  // array, object, binary
  }
}

ArgResult<const nlohmann::json*> find_arg(std::string_view command, const InvokePayload& payload,
                                          std::string_view key) {
  const std::string name(command);
  // A bytes payload has no keys, so it gets its own error instead of "missing required key".
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
    return marvoquelin::Err{arg_error(command, key,
                                      "command " + name + " expected a value for key " +
                                          std::string(key) +
                                          " but the IPC call used a bytes payload")};
  }
  const auto& json = std::get<nlohmann::json>(payload);
  // A JSON payload that is not an object (array, null, number) reads as a missing key.
  if (json.is_object()) {
    auto found = json.find(key);
    // The pointer refers into `payload` and is valid only while that payload lives unchanged.
    if (found != json.end()) return &*found;
  }
  return marvoquelin::Err{
      arg_error(command, key, "command " + name + " missing required key " + std::string(key))};
}

ArgResult<const nlohmann::json*> find_arg(const Invoke& call, std::string_view key) {
  return find_arg(call.command, call.payload, key);
}

ArgResult<std::string> string_arg(std::string_view command, const InvokePayload& payload,
                                  std::string_view key) {
  auto found = find_arg(command, payload, key);
  if (!found) return marvoquelin::Err{std::move(found).error()};
  const nlohmann::json& value = *found.value();
  if (!value.is_string()) {
    return marvoquelin::Err{arg_error(command, key, mismatch("invalid type", value, "a string"))};
  }
  return value.get<std::string>();
}

ArgResult<std::uint64_t> u64_arg(std::string_view command, const InvokePayload& payload,
                                 std::string_view key) {
  auto found = find_arg(command, payload, key);
  if (!found) return marvoquelin::Err{std::move(found).error()};
  const nlohmann::json& value = *found.value();
  // The JSON parser stores non-negative integers as unsigned, so parsed input returns here.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // Parsed JSON holds negative integers only; a value built in code may be signed and >= 0.
    const auto number = value.get<std::int64_t>();
    // Example: json(std::int64_t{5}) gives 5. A parsed -1 gives "invalid value: integer `-1`,
    // expected u64".
    if (number >= 0) return static_cast<std::uint64_t>(number);
    return marvoquelin::Err{arg_error(command, key, mismatch("invalid value", value, "u64"))};
  }
  // Floats, strings, booleans, null, arrays and objects land here, e.g. "invalid type: floating
  // point `2000.5`, expected u64".
  return marvoquelin::Err{arg_error(command, key, mismatch("invalid type", value, "u64"))};
}

// The call's own command name goes into every error text.
template <>
ArgResult<std::string> extract_arg<std::string>(const Invoke& call, std::string_view key) {
  return string_arg(call.command, call.payload, key);
}

template <>
ArgResult<std::uint64_t> extract_arg<std::uint64_t>(const Invoke& call, std::string_view key) {
  return u64_arg(call.command, call.payload, key);
}

}  // namespace shell
