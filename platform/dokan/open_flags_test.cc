/*
 * Runs combinations of open flags through CreateRequestFromFlags and checks the access mask and
 * disposition each one yields.
 */
#include "platform/dokan/open_flags.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace tessory::drive_host {
namespace {

TEST(CreateRequestTest, AccessAndDispositionFollowTheFlags) {
  // Every write access carries FILE_WRITE_DATA alongside GENERIC_WRITE.
  constexpr DWORD kWrite = GENERIC_WRITE | FILE_WRITE_DATA;
  const struct {
    const char* what;
    int flags;
    DWORD access;
    DWORD disposition;
  } cases[] = {
      {"read", O_RDONLY, GENERIC_READ, OPEN_EXISTING},
      {"write", O_WRONLY, kWrite, OPEN_EXISTING},
      {"read and write", O_RDWR, GENERIC_READ | kWrite, OPEN_EXISTING},
      {"append", O_WRONLY | O_APPEND, kWrite, OPEN_EXISTING},
      {"create exclusive", O_WRONLY | O_CREAT | O_EXCL, kWrite, CREATE_NEW},
      {"create exclusive wins over truncate",
       O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, kWrite, CREATE_NEW},
      {"create truncating", O_WRONLY | O_CREAT | O_TRUNC, kWrite,
       CREATE_ALWAYS},
      {"create", O_RDWR | O_CREAT, GENERIC_READ | kWrite, OPEN_ALWAYS},
      {"truncate", O_WRONLY | O_TRUNC, kWrite, TRUNCATE_EXISTING},
      {"exclusive without create means nothing", O_RDONLY | O_EXCL,
       GENERIC_READ, OPEN_EXISTING},
  };
  // Each failing expectation names its case through `what`.
  for (const auto& c : cases) {
    const CreateRequest request = CreateRequestFromFlags(c.flags);
    EXPECT_EQ(request.desiredAccess, c.access) << c.what;
    EXPECT_EQ(request.creationDisposition, c.disposition) << c.what;
  }
}

}  // namespace
}  // namespace tessory::drive_host
