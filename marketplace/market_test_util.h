// Helpers shared by the marketplace client's tests: exception messages, the
// captured debug output, fixed Trading credentials, and objects saved to and
// loaded from XML text.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marketplace/debug_hook.h"
#include "marketplace/kivo_xml.h"
#include "marketplace/xwsdl_class.h"
#include "platform/rtl/streams.h"

namespace market {

inline constexpr const char* kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The message of the exception f throws, or "(no exception)".
template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Captures the debug output for the scope.
class DebugCapture {
 public:
  DebugCapture() {
    old_ = SetDebugHook([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~DebugCapture() { SetDebugHook(old_); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> lines;

 private:
  DebugHook old_;
};

// Trading credentials as given.
struct FixedCredentials : ITradingCredentials {
  FixedCredentials(std::string u, std::string p, std::string t)
      : user(std::move(u)), password(std::move(p)), token(std::move(t)) {}
  std::string user, password, token;
  std::string AdminUsername() const override { return user; }
  std::string AdminPassword() const override { return password; }
  std::string Token() const override { return token; }
};

// The object as an XML document with the given root element.
inline std::string SaveXml(const TXWSDLClass& obj, std::string_view root = "r",
                           std::string_view encoding = "UTF-8", bool bom = false) {
  plat::TMemoryStream stream;
  obj.SaveToStream(stream, root, encoding, bom);
  return std::string(stream.View());
}

// Clears the object and fills it from the document.
inline void LoadXml(TXWSDLClass& obj, std::string_view xml) {
  plat::TMemoryStream stream;
  stream.WriteBuffer(xml.data(), xml.size());
  stream.SetPosition(0);
  obj.LoadFromStream(stream);
}

}  // namespace market
