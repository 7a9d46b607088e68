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

}  // namespace testkit
