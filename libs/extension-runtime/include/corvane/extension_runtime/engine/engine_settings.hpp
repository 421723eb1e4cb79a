// The engine settings of extension components and the precompiled images made with them.
//
// An image is the engine's own serialized form of a compiled component: a header naming the
// engine version and every setting, then the component. It is usable only by an engine of
// the same version with the same settings; anything else is refused, never recompiled.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::extension_runtime::engine {

struct EngineSettings {
  std::string target = "x86_64-unknown-linux-gnu";  // what this build runs on
  bool component_model = true;
  bool fuel = true;
  bool epoch_interruption = true;
  std::string optimisation = "none";  // the interpreter compiles nothing; kept for images

  // The one-line form stored in images.
  std::string describe() const;
};

// The settings every extension engine uses.
const EngineSettings& extension_engine_settings();

// Wraps component bytes into an image for `settings`.
std::vector<std::uint8_t> make_image(std::span<const std::uint8_t> component,
                                     const EngineSettings& settings = extension_engine_settings());

// Checks an image against `settings` and returns the component bytes it carries.
base::Result<std::vector<std::uint8_t>> read_image(
    std::span<const std::uint8_t> image,
    const EngineSettings& settings = extension_engine_settings());

}  // namespace corvane::extension_runtime::engine
