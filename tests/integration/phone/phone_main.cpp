// The suite's lab: baresip phones 202 and 204 answer at once, 203 on command.
#include "tests/integration/phone/phone_harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qen::test::UsePhoneLab({"202", "203:manual", "204"});
  return RUN_ALL_TESTS();
}
