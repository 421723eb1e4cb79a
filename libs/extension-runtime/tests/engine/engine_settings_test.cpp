#include "corvane/extension_runtime/engine/engine_settings.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/engine/export_runner.hpp"

namespace corvane::extension_runtime::engine {
namespace engine_settings_test {

TEST(PrecompiledImage, RoundTripsWithTheSameSettings) {
  std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  auto image = make_image(bytes);
  auto back = read_image(image);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, bytes);
  // An empty component binary is still a component: it prepares.
  EXPECT_TRUE(PreparedComponent::load_image(image));
}

TEST(PrecompiledImage, RefusesOtherSettingsAndDamage) {
  std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  EngineSettings no_fuel;
  no_fuel.fuel = false;
  EXPECT_FALSE(read_image(make_image(bytes, no_fuel)));
  EngineSettings other_target;
  other_target.target = "x86_64-pc-windows-msvc";
  EXPECT_FALSE(read_image(make_image(bytes, other_target)));
  auto image = make_image(bytes);
  image.resize(10);
  EXPECT_FALSE(read_image(image));
  // The plain component bytes are not an image; they are never compiled in its place.
  EXPECT_FALSE(PreparedComponent::load_image(bytes));
}

}  // namespace engine_settings_test
}  // namespace corvane::extension_runtime::engine
