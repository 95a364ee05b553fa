/*
 * Checks that the environment password is taken, unset and zeroed in place, and that ReadPassword
 * prefers the environment over the file and names an unreadable password file in its error.
 */
#include "app/password.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

TEST(PasswordTest, TakenFromTheEnvironmentLeavesNoTraceOfIt) {
  unsetenv("TESSORY_PASSWORD");
  EXPECT_FALSE(TakeEnvironmentPassword().has_value());

  // As the process's first environment holds it: text in the process's
  // own memory, which the variable points at.
  char entry[] = "TESSORY_PASSWORD=pa=ss word";
  // putenv makes entry itself the environment's text, so the zeroing can be seen in this array.
  ASSERT_EQ(putenv(entry), 0);
  const std::optional<std::string> taken = TakeEnvironmentPassword();
  ASSERT_TRUE(taken.has_value());
  // Only the first '=' ends the name; the later one belongs to the password.
  EXPECT_EQ(*taken, "pa=ss word");
  EXPECT_EQ(std::getenv("TESSORY_PASSWORD"), nullptr);
  EXPECT_EQ(std::string(entry, sizeof(entry) - 1),
            std::string(sizeof(entry) - 1, '\0'));
  // A second take finds nothing once the variable has been removed.
  EXPECT_FALSE(TakeEnvironmentPassword().has_value());

  // An empty password is a password.
  char empty[] = "TESSORY_PASSWORD=";
  ASSERT_EQ(putenv(empty), 0);
  EXPECT_EQ(TakeEnvironmentPassword(), std::optional<std::string>(""));
}

TEST(PasswordTest, TheEnvironmentsComesBeforeTheFile) {
  testing::TempDir dir("password");
  const std::string file = dir.Sub("password");
  // The file's CRLF and its second line show that only the first line is taken, with its line end
  // stripped.
  testing::WriteFileBytes(file, "from file\r\nsecond line\n");
  std::string password, error;
  ASSERT_TRUE(ReadPassword(std::string("from env"), file, &password, &error));
  EXPECT_EQ(password, "from env");
  ASSERT_TRUE(ReadPassword(std::nullopt, file, &password, &error)) << error;
  EXPECT_EQ(password, "from file");
  EXPECT_FALSE(ReadPassword(std::nullopt, dir.Sub("none"), &password, &error));
  EXPECT_NE(error.find("password file"), std::string::npos);
}

}  // namespace
}  // namespace tessory::cli
