// Prints the key that detect_key_from_file names for each file given, one line per file:
// "<file>\t<key name>" (or "<file>\tUnknown" with the error on standard error).
// Used by key_accuracy.sh to score the estimation on a corpus.

#include <cstdio>

#include "audio_analysis/audio_analysis.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    auto key = audio_analysis::detect_key_from_file(argv[i]);
    if (!key) std::fprintf(stderr, "%s: %s\n", argv[i], key.error().text.c_str());
    std::printf("%s\t%s\n", argv[i], key ? key.value().c_str() : "Unknown");
  }
}
