#include "corvane/host_services/process/owned.hpp"

#include <gtest/gtest.h>

namespace corvane::host_services {
namespace owned_test {

TEST(OwnedProcessTest, RunsUnderAnOwnerOfItsOwnHost) {
  ProcessOwner root = create_process_host();
  ProcessOwner owner = register_process_owner(root);
  ProcessCommand command("/bin/sh");
  command.args({"-c", "printf '%s' \"$1\"", "sh", "one argument; not a shell line"});
  auto output = run_owned_process(owner, command);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "one argument; not a shell line");
  EXPECT_FALSE(host_has_retained_children(root));
}

}  // namespace owned_test
}  // namespace corvane::host_services
