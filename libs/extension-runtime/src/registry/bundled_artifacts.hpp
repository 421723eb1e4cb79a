// The embedded bytes of the built-in extensions, as the build packed them. Internal.
#pragma once

#include <span>
#include <string_view>

namespace corvane::extension_runtime {

struct BundledArtifacts {
  std::string_view id;
  std::string_view manifest;
  std::string_view component;
  std::string_view package;
  // The image header carried right before the component (see bundled_artifacts.cpp).
  std::string_view image_header;
};

std::span<const BundledArtifacts> bundled_artifacts();

}  // namespace corvane::extension_runtime
