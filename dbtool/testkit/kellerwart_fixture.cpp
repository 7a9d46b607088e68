/*
 * Gives each test its own user and program folder and builds the data folder and controller only
 * when first asked for. Tests therefore fill Data() before Start() if the controller is to find
 * tables there.
 */
#include "dbtool/testkit/kellerwart_fixture.h"

#include <filesystem>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"

namespace testkit {

KellerwartTest::KellerwartTest() : user_(dir_.path()) {
  std::filesystem::create_directories(ProgramFolder());
  // Nothing of this process stays open into a forked holder.
  nimbra::DefaultSession().SetKeepConnections(false);
}

KellerwartTest::~KellerwartTest() {
  // The controller goes first, while the ports, the view and the data folder still exist.
  controller_.reset();
  data_.reset();
}

HammerlookDataFolder& KellerwartTest::Data() {
  if (!data_) data_ = std::make_unique<HammerlookDataFolder>(DefaultDataFolder());
  return *data_;
}

kellerwart::TQDKController& KellerwartTest::Controller() {
  if (!controller_) {
    controller_ = std::make_unique<kellerwart::TQDKController>(kellerwart::ControllerPorts{dialogs_, ui_, shell_},
                                                               view_, ProgramFolder());
  }
  return *controller_;
}

bool KellerwartTest::Start() {
  // FormCreate must precede FormShow, whose result tells whether the program may go on.
  Controller().FormCreate();
  return Controller().FormShow();
}

std::vector<std::string> KellerwartTest::Protocol(size_t first) const {
  // Returns the lines from index first on; without this check a larger index would move the
  // iterator past the end.
  if (first >= view_.lines.size()) return {};
  return std::vector<std::string>(view_.lines.begin() + static_cast<std::ptrdiff_t>(first), view_.lines.end());
}

}  // namespace testkit
