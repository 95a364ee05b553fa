// The password in a real Secret Service (a private bus and keyring of the
// test's own), and what the store answers where none exists.
#include "app/desktop/secret_store.h"

#include <gtest/gtest.h>

#include "app/desktop/desktop_test_support.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {
namespace {

// One call, waited for.
template <typename Call>
SecretAnswer Await(Call call) {
  // The answer starts default-constructed and `done` is set only by the callback, so if it never
  // fires the wait below fails the expectation and this default answer is returned.
  SecretAnswer result;
  bool done = false;
  call([&](const SecretAnswer& answer) {
    result = answer;
    done = true;
  });
  // WaitUntil is given 30000 as its limit; a false result is only an expectation failure, so the
  // test goes on with whatever answer exists.
  EXPECT_TRUE(WaitUntil([&] { return done; }, 30000));
  return result;
}

// The first read expects no entry, so this user must have none in the fresh keyring; the later
// steps depend on the write before them.
TEST(SecretStoreTest, PasswordIsKeptReadBackAndRemoved) {
  ASSERT_TRUE(StartPrivateKeyring());
  SecretStore store;
  const QString user = QStringLiteral("secret-store-test-user");
  // Hangul and blanks at both ends show the password comes back byte for byte, not trimmed.
  const QString password = QStringLiteral(" 암호 with blanks ");

  SecretAnswer missing = Await([&](auto done) { store.Read(user, done); });
  // Answered but not found is how the store reports "no such entry", as opposed to a refusal.
  EXPECT_TRUE(missing.answered);
  EXPECT_FALSE(missing.found);

  EXPECT_TRUE(
      Await([&](auto done) { store.Write(user, password, done); }).answered);
  SecretAnswer read = Await([&](auto done) { store.Read(user, done); });
  EXPECT_TRUE(read.found);
  EXPECT_EQ(read.password, password);
  // Another user's entry is another entry.
  EXPECT_FALSE(Await([&](auto done) {
                 store.Read(QStringLiteral("someone"), done);
               }).found);

  EXPECT_TRUE(Await([&](auto done) { store.Remove(user, done); }).answered);
  read = Await([&](auto done) { store.Read(user, done); });
  EXPECT_TRUE(read.answered);
  EXPECT_FALSE(read.found);
}

TEST(SecretStoreTest, NoStoreOnTheBusIsARefusalWithAReason) {
  // After the first test has started a keyring, this process has a store on its bus and an absent
  // store cannot be observed.
  if (PrivateKeyringStarted()) {
    GTEST_SKIP() << "this process already has a secret store on its bus";
  }
  testing::TempDir dir("secret-store");
  // Called before the store is constructed.
  UseNoSessionBus(dir.path());
  SecretStore store;
  // Both a write and a read must be refused the same way: not answered, with a non-empty error.
  for (bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read");
    SecretAnswer answer = Await([&](auto done) {
      if (write) {
        store.Write(QStringLiteral("u"), QStringLiteral("p"), done);
      } else {
        store.Read(QStringLiteral("u"), done);
      }
    });
    EXPECT_FALSE(answer.answered);
    EXPECT_FALSE(answer.error.isEmpty());
  }
}

}  // namespace
}  // namespace tessory::desktop
