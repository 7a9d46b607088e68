// What Kellerwart's controller needs of its main window: the protocol, the
// archive's progress bar, the eight actions' enabled state and the modal
// archive browser. The Qt window implements it; tests record it.
#pragma once

#include <string>

namespace kellerwart {

class MainView {
 public:
  virtual ~MainView() = default;
  virtual void ClearProtocol() = 0;
  virtual void AddProtocolLine(const std::string& line) = 0;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void SetActionsEnabled(bool enabled) = 0;
  // Shows the archive browser modally and frees it afterwards.
  virtual void ShowArchive() = 0;
};

}  // namespace kellerwart
