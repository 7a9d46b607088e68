/*
 * Wraps C library calls and the plat clock and GUID routines in free functions that keep no state
 * between calls. A directory or host name that cannot be read comes back as an empty string. The
 * Windows version and platform are fixed values, not queries.
 */
#include "engine/util/os_services.h"

#include <limits.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/util/locale_compare.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/guid.h"

namespace nimbra {

std::string GetCurrentDirectoryName() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE alone means the buffer was too short, so only then is a doubled size tried; another
    // error would repeat forever.
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string GetTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (result.back() != '/') result += '/';
  return result;
}

std::string GetComputerNameText() {
  // gethostname is not given the last byte, which stays zero, so even a truncated name is
  // terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string result(name);
  if (result.size() > 15) result.resize(15);
  for (char& c : result) c = static_cast<char>(UpperCaseByte(0, static_cast<unsigned char>(c)));
  return result;
}

uint32_t GetProcessID() { return static_cast<uint32_t>(getpid()); }
uint32_t GetThreadID() { return static_cast<uint32_t>(gettid()); }

void LowerOwnThreadPriority() {
  const auto tid = static_cast<id_t>(gettid());
  // -1 is a valid nice value, so only errno, cleared beforehand, can tell it from a failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, current + 1);
}

void ReturnFreeMemoryToSystem() { ::malloc_trim(0); }

uint32_t GetTicks() { return static_cast<uint32_t>(plat::TickMs()); }

plat::TDateTime CurrentUTCDateTime() { return plat::NowUtc(); }

std::string NewGUIDString() { return plat::GUIDToString(plat::CreateGUID()); }

plat::Currency GetWindowsVersion() { return plat::Currency::FromRaw(61000); }

int32_t GetWindowsPlatformID() { return 2; }

}  // namespace nimbra
