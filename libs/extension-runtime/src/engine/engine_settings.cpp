/*
 * Wraps component bytes in an image whose text header names the engine and its settings, and
 * unwraps an image only if that header matches the settings in use. Writer and reader share one
 * layout (magic, settings line, newline, component bytes), so they must change together.
 */
#include "corvane/extension_runtime/engine/engine_settings.hpp"

#include <fmt/format.h>

#include <string_view>

namespace corvane::extension_runtime::engine {

namespace {

constexpr std::string_view k_magic = "corvane-wasm-image\n";
// Bumped whenever the engine's behaviour (and so what an image stands for) changes.
constexpr std::string_view k_engine_version = "engine 1";

}  // namespace

// Images are compared by this text alone, so a setting that changes what an image stands for must
// appear in it. It must hold no newline, since `read_image` ends the line at the first one.
std::string EngineSettings::describe() const {
  return fmt::format("{}; target={}; component-model={}; fuel={}; epoch-interruption={}; opt={}",
                     k_engine_version, target, component_model ? "on" : "off", fuel ? "on" : "off",
                     epoch_interruption ? "on" : "off", optimisation);
}

const EngineSettings& extension_engine_settings() {
  static const EngineSettings settings;
  return settings;
}

std::vector<std::uint8_t> make_image(std::span<const std::uint8_t> component,
                                     const EngineSettings& settings) {
  std::string header = std::string(k_magic) + settings.describe() + "\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), component.begin(), component.end());
  return out;
}

base::Result<std::vector<std::uint8_t>> read_image(std::span<const std::uint8_t> image,
                                                   const EngineSettings& settings) {
  std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
  if (!text.starts_with(k_magic))
    return base::make_error("image", "the precompiled image is not an image of this engine");
  text.remove_prefix(k_magic.size());
  auto end = text.find('\n');
  if (end == std::string_view::npos)
    return base::make_error("image", "the precompiled image is damaged");
  auto made_with = text.substr(0, end);
  auto expected = settings.describe();
  if (made_with != expected)
    return base::make_error("image", fmt::format("the precompiled image was made by another "
                                                 "engine or with other settings ({}; this "
                                                 "engine: {})",
                                                 made_with, expected));
  // `end` counts from after the magic, so the magic's length is added back. With the 19-byte magic
  // and a settings line of 80 bytes, the component starts at 19 + 80 + 1 = 100.
  auto offset = k_magic.size() + end + 1;
  return std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                   image.end());
}

}  // namespace corvane::extension_runtime::engine
