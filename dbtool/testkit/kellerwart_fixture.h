// The fixture of Kellerwart's controller tests: a fresh user (HOME, XDG_*,
// TMPDIR), a program folder of its own, the component layer reset, the
// recorded ports and view, and a real Hammerlook data folder where the
// settings-path rule puts it, made on first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbtool/control/main_controller.h"
#include "dbtool/control/main_view.h"
#include "dbtool/testkit/hammerlook_data_folder.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"

namespace testkit {

// Records what the controller shows.
class RecordingView final : public kellerwart::MainView {
 public:
  void ClearProtocol() override { lines.clear(); }
  void AddProtocolLine(const std::string& line) override { lines.push_back(line); }
  void SetProgressMaximum(int maximum) override { progress_maximum = maximum; }
  void SetProgress(int position) override { progress.push_back(position); }
  void SetActionsEnabled(bool value) override { enabled.push_back(value); }
  void ShowArchive() override { ++archive_shown; }

  std::vector<std::string> lines;
  int progress_maximum = -1;
  std::vector<int> progress;
  std::vector<bool> enabled;
  int archive_shown = 0;
};

class KellerwartTest : public ComponentTest {
 protected:
  KellerwartTest();
  ~KellerwartTest() override;

  std::string ProgramFolder() const { return dir_.path() + "/prog/"; }
  // Where Hammerlook keeps its data without "Pfad.ini".
  std::string DefaultDataFolder() const { return user_.data() + "/Velmora/Hammerlook Pro/"; }
  HammerlookDataFolder& Data();
  kellerwart::TQDKController& Controller();
  // FormCreate, then FormShow's answer.
  bool Start();
  // The protocol's lines since `first`.
  std::vector<std::string> Protocol(size_t first = 0) const;

  ScopedUserDirs user_;
  FakeDialogs dialogs_;
  FakeUi ui_;
  FakeShell shell_;
  RecordingView view_;

 private:
  std::unique_ptr<HammerlookDataFolder> data_;
  std::unique_ptr<kellerwart::TQDKController> controller_;
};

}  // namespace testkit
