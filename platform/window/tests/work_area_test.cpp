/*
 * Checks fit_to_work_area against a table of sizes, running the one test body once for each row;
 * the function is pure arithmetic, so no display is needed.
 */
#include "corvane/platform/window/work_area.hpp"

#include <gtest/gtest.h>

namespace corvane::platform::window {
namespace work_area_test {

struct FitCase {
  // Printed when the comparison fails, since the generated test names hold just the row's index.
  const char* what;
  Size wanted;
  Size minimum;
  Size work_area;
  Size expected;
};

class FitToWorkArea : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToWorkArea, KeepsTheWindowOnTheScreen) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fit_to_work_area(c.wanted, c.minimum, c.work_area), c.expected) << c.what;
}

// The expected sizes rest on a frame allowance of 16 by 64: 1400 - 16 = 1384 and 1050 - 64 = 986.
// In the third row the height left is 680 - 64 = 616, below the minimum of 640, so 640 is used
// because 680 still holds it. A change to the allowance changes these rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitToWorkArea,
    ::testing::Values(FitCase{"a large screen keeps the wanted size",
                              {1495, 1052},
                              {720, 640},
                              {2560, 1400},
                              {1495, 1052}},
                      FitCase{"a 1400-pixel screen shrinks the width and leaves room for the frame",
                              {1495, 1052},
                              {720, 640},
                              {1400, 1050},
                              {1384, 986}},
                      FitCase{"a small screen keeps the minimum where the screen holds it",
                              {1495, 1052},
                              {720, 640},
                              {1024, 680},
                              {1008, 640}},
                      FitCase{"a screen below the minimum gets the whole screen",
                              {1495, 1052},
                              {720, 640},
                              {700, 500},
                              {700, 500}},
                      FitCase{"an unknown work area keeps the wanted size",
                              {1495, 1052},
                              {720, 640},
                              {0, 0},
                              {1495, 1052}}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace work_area_test
}  // namespace corvane::platform::window
