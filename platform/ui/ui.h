// The Ui port: the wait cursor, event pumping and focusing a control by its
// name. The cursor is not nested: Default() clears the hourglass however
// often Hourglass() ran.
#pragma once

#include <string>

namespace plat {

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void Hourglass() = 0;
  virtual void DefaultCursor() = 0;
  virtual void PumpEvents() = 0;
  virtual void Focus(const std::string& control_name) = 0;
};

// Shows the hourglass for its lifetime and restores the default cursor on
// every way out of the scope.
class HourglassGuard {
 public:
  explicit HourglassGuard(Ui& ui) : ui_(ui) { ui_.Hourglass(); }
  ~HourglassGuard() { ui_.DefaultCursor(); }
  HourglassGuard(const HourglassGuard&) = delete;
  HourglassGuard& operator=(const HourglassGuard&) = delete;

 private:
  Ui& ui_;
};

}  // namespace plat
