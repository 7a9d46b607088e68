// A fresh temporary folder for one test, removed with everything in it when
// the object goes. Tests write only below it.
#pragma once

#include <string>
#include <vector>

namespace testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Writes bytes to a file, replacing it; fails the test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; fails the test on error.
std::string ReadFile(const std::string& path);
// The names of the entries of a folder, sorted.
std::vector<std::string> FolderListing(const std::string& folder);

}  // namespace testkit
