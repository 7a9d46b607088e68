/*
 * Runs the errno mapping over a table of inputs and expected codes, covering each case label and
 * several values that fall to the default.
 */
#include "engine/util/os_error_map.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace nimbra {
namespace {

TEST(OSErrorToEngineError, MapsEveryListedErrnoAndDefaultsToUnknown) {
  struct Case {
    int os_error;
    uint16_t code;
  };
  const Case cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},
      {EACCES, 11013}, {EPERM, 11013},   {EROFS, 11013},  {EEXIST, 11013},
      {EBUSY, 11013},  {ETXTBSY, 11013}, {EBADF, 11014},  {ENOMEM, 11016},
      {ENODEV, 11023}, {ENXIO, 11023},   {EXDEV, 11025},  {0, 11047},
      {ELOOP, 11047},  {EIO, 11047},     {ENOSPC, 11047}, {-1, 11047},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop continue after a failure, so one run reports every mismatch.
    EXPECT_EQ(OSErrorToEngineError(c.os_error), c.code) << "errno " << c.os_error;
  }
}

}  // namespace
}  // namespace nimbra
