// The Shell port: hands a URL, a file or a help context to the desktop.
// Paths and URLs go as single arguments, never through a command line; the
// results are not examined.
#pragma once

#include <string>

namespace plat {

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void OpenFile(const std::string& path) = 0;
  virtual void OpenHelp(int context) = 0;
};

}  // namespace plat
