// The built-in extensions' files, packed by the build into one folder, are carried in the
// executable's read-only data as they are: no conversion step, and the bytes the lookups return
// are exactly the bytes the build produced, so their hashes are stable from build to build.
#include "registry/bundled_artifacts.hpp"

#include <array>

#ifndef CORVANE_BUNDLED_DIR
#error "CORVANE_BUNDLED_DIR names the folder of the packed built-in extensions"
#endif

// Carries `file` between the symbols `<symbol>_begin` and `<symbol>_end`, with the bytes of
// the assembly `before` right before it.
#define CORVANE_EMBED_AFTER(symbol, file, before)                 \
  __asm__(                                                        \
      ".section .rodata\n"                                        \
      ".balign 16\n" before ".global " #symbol "_begin\n" #symbol \
      "_begin:\n"                                                 \
      ".incbin \"" CORVANE_BUNDLED_DIR "/" file                   \
      "\"\n"                                                      \
      ".global " #symbol "_end\n" #symbol                         \
      "_end:\n"                                                   \
      ".byte 0\n"                                                 \
      ".previous\n");                                             \
  extern "C" const char symbol##_begin[];                         \
  extern "C" const char symbol##_end[];

#define CORVANE_EMBED(symbol, file) CORVANE_EMBED_AFTER(symbol, file, "")

// The engine's image header that `engine::make_image` writes before a component, as the
// engine of this build writes it. It is carried right before each component, so that the
// component's precompiled image is these bytes too and need not be copied; the lookup checks
// it against the engine's own header and makes the image itself when the two differ.
#define CORVANE_IMAGE_HEADER                                                 \
  "corvane-wasm-image\\n"                                                    \
  "engine 1; target=x86_64-unknown-linux-gnu; component-model=on; fuel=on; " \
  "epoch-interruption=on; opt=none\\n"

// A component, with the image header right before it (from `<symbol>_image`).
#define CORVANE_EMBED_COMPONENT(symbol, file)                           \
  CORVANE_EMBED_AFTER(symbol, file,                                     \
                      ".global " #symbol "_image\n" #symbol             \
                      "_image:\n.ascii \"" CORVANE_IMAGE_HEADER "\"\n") \
  extern "C" const char symbol##_image[];

#define CORVANE_EMBED_EXTENSION(n, id)                                 \
  CORVANE_EMBED(corvane_bundled_##n##_manifest, id ".toml")            \
  CORVANE_EMBED_COMPONENT(corvane_bundled_##n##_component, id ".wasm") \
  CORVANE_EMBED(corvane_bundled_##n##_package, id ".cvnx")

CORVANE_EMBED_EXTENSION(0, "agent.claude-code")
CORVANE_EMBED_EXTENSION(1, "agent.codex")
CORVANE_EMBED_EXTENSION(2, "agent.opencode")
CORVANE_EMBED_EXTENSION(3, "agent.openclaw")
CORVANE_EMBED_EXTENSION(4, "source.github")

namespace corvane::extension_runtime {
namespace {

std::string_view span_of(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

#define CORVANE_ARTIFACTS(n, id)                                                              \
  BundledArtifacts {                                                                          \
    id, span_of(corvane_bundled_##n##_manifest_begin, corvane_bundled_##n##_manifest_end),    \
        span_of(corvane_bundled_##n##_component_begin, corvane_bundled_##n##_component_end),  \
        span_of(corvane_bundled_##n##_package_begin, corvane_bundled_##n##_package_end),      \
        span_of(corvane_bundled_##n##_component_image, corvane_bundled_##n##_component_begin) \
  }

}  // namespace

std::span<const BundledArtifacts> bundled_artifacts() {
  static const std::array<BundledArtifacts, 5> artifacts = {
      CORVANE_ARTIFACTS(0, "agent.claude-code"), CORVANE_ARTIFACTS(1, "agent.codex"),
      CORVANE_ARTIFACTS(2, "agent.opencode"),    CORVANE_ARTIFACTS(3, "agent.openclaw"),
      CORVANE_ARTIFACTS(4, "source.github"),
  };
  return artifacts;
}

}  // namespace corvane::extension_runtime
