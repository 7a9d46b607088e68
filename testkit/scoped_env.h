// Scoped changes of the process environment for tests: an environment
// variable, and the time zone (TZ plus tzset). The previous state comes back
// when the scope ends. Not for use while other threads read the environment.
#pragma once

#include <optional>
#include <string>

namespace testkit {

class ScopedEnv {
 public:
  // value == nullopt unsets the variable for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);  // e.g. "Europe/Berlin", "UTC"
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// A fresh user for the scope: HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and
// TMPDIR point to new folders "home", "data", "run" and "tmp" below root.
class ScopedUserDirs {
 public:
  explicit ScopedUserDirs(const std::string& root);

  const std::string& root() const { return root_; }
  std::string data() const { return root_ + "/data"; }

 private:
  std::string root_;
  ScopedEnv home_, data_, runtime_, tmp_;
};

}  // namespace testkit
