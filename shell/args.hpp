#pragma once

// Extracting one argument of a command call by key and type, with the shell's argument errors:
//   "invalid args `<key>` for command `<command>`: <detail>"
// where the detail is one of
//   "command <command> missing required key <key>"   (key absent, or the payload no object)
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "invalid type: <what was found>, expected <type>"   (null counts as a wrong type)
//   "invalid value: <what was found>, expected <type>"  (right type, out of range)
// Keys other than the one asked for are not looked at.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/invoke.hpp"

namespace shell {

template <class T>
using ArgResult = marvoquelin::Result<T, std::string>;

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail);

// A found value as argument errors name it: null, boolean `true`, integer `-1`,
// floating point `2000.5`, string "2000", array, object.
std::string describe_json_value(const nlohmann::json& value);

// The value at `key` of a call's payload, or the argument error for a missing key or a bytes
// payload.
ArgResult<const nlohmann::json*> find_arg(std::string_view command, const InvokePayload& payload,
                                          std::string_view key);
ArgResult<const nlohmann::json*> find_arg(const Invoke& call, std::string_view key);

// A JSON string, copied.
ArgResult<std::string> string_arg(std::string_view command, const InvokePayload& payload,
                                  std::string_view key);
// A JSON integer from 0 to the largest unsigned 64-bit value; a number held as floating point
// is a wrong type, a negative integer a wrong value.
ArgResult<std::uint64_t> u64_arg(std::string_view command, const InvokePayload& payload,
                                 std::string_view key);

template <class T>
ArgResult<T> extract_arg(const Invoke& call, std::string_view key);

template <>
ArgResult<std::string> extract_arg<std::string>(const Invoke& call, std::string_view key);

template <>
ArgResult<std::uint64_t> extract_arg<std::uint64_t>(const Invoke& call, std::string_view key);

}  // namespace shell
