// SiblingToolProbe: whether the maker's sibling tool Quendel, which opens
// the same database, is running. The watch-list table is upgraded only
// while it is not.
//
// FlockSiblingToolProbe asks the tool's single-instance lock "Quendel.lock"
// in the folder every program's instance lock uses (plat::InstanceFilePath):
// it opens the file read-only (close-on-exec), tries flock(LOCK_EX|LOCK_NB)
// and releases at once. No file: not running. Held elsewhere: running. A
// file that exists but cannot be opened or locked counts as running. The
// probe never creates the file.
#pragma once

#include <string>

namespace hammerlook {

class SiblingToolProbe {
 public:
  virtual ~SiblingToolProbe() = default;
  virtual bool IsSiblingToolRunning() = 0;
};

class FlockSiblingToolProbe final : public SiblingToolProbe {
 public:
  // The lock file of the tool: "Quendel.lock" in the instance folder.
  static std::string DefaultLockPath();

  explicit FlockSiblingToolProbe(std::string lock_path = DefaultLockPath()) : lock_path_(std::move(lock_path)) {}
  bool IsSiblingToolRunning() override;

 private:
  std::string lock_path_;
};

}  // namespace hammerlook
