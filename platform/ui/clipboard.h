// The Clipboard port: plain text and the HTML form.
#pragma once

#include <string>

namespace plat {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string GetText() = 0;
  virtual std::string GetHtml() = 0;
};

}  // namespace plat
