// Stand-in for detect_key_from_file until the key estimation lands: decodes the file with the
// real engine and names a fixed key.

#include "audio_analysis/audio_analysis.hpp"

namespace audio_analysis {

Result<std::string> detect_key_from_file(const std::string& path) {
  auto decoded = decode_file(path);
  if (!decoded) return marvoquelin::Err{std::move(decoded).error()};
  return std::string("A Minor");
}

}  // namespace audio_analysis
