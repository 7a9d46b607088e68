/*
 * Changes environment variables in constructors and puts the saved values back in destructors,
 * where an empty optional means the variable was not set and is unset again.
 */
#include "testkit/scoped_env.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace testkit {

static void SetOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into a string, since the pointer from getenv may not survive the setenv that follows.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  SetOrUnset(name_, value);
}

ScopedEnv::~ScopedEnv() { SetOrUnset(name_, old_); }

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  SetOrUnset("TZ", zone);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  SetOrUnset("TZ", old_);
  // The C library keeps the zone it last read, so restoring TZ alone would not bring the old one
  // back.
  tzset();
}

ScopedUserDirs::ScopedUserDirs(const std::string& root)
    : root_(root),
      home_("HOME", root + "/home"),
      data_("XDG_DATA_HOME", root + "/data"),
      runtime_("XDG_RUNTIME_DIR", root + "/run"),
      tmp_("TMPDIR", root + "/tmp") {
  for (const char* sub : {"/home", "/data", "/run", "/tmp"}) {
    std::filesystem::create_directories(root + sub);
  }
}

}  // namespace testkit
