#pragma once

// The application context of the program, assembled from compiled-in constants.

#include <cstdint>
#include <memory>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace config {

// The program's content-security policy.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://asset.localhost "
    "https://asset.localhost blob: data:;";

// Builds the application context around the embedded asset set. Throws std::runtime_error if
// a compiled-in text fails to parse (it does not); called once, on the context-creation thread.
shell::AppContext build_application_context(shell::EmbeddedAssets assets);

// The runtime permission authority, built from the compiled permission set of window "main".
std::shared_ptr<const shell::RuntimeAuthority> make_runtime_authority();

// The default window icon: 32 x 32 RGBA pixels, straight alpha, rows from the top (generated
// from icons/32x32.png at build time).
extern const std::uint8_t kWindowIconRgba[32 * 32 * 4];

}  // namespace config
