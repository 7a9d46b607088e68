/*
 * Fills a fixed XML template from PadSettings, putting the build's version and today's local date
 * where a field is empty. A raw body bypasses the template altogether.
 */
#include "tools/fake-marketplace/fake_pad.h"

#include <ctime>

#include "tools/fake-marketplace/fake_text.h"

#ifndef FAKE_PAD_VERSION
// Applies only when the build does not define the macro itself.
#define FAKE_PAD_VERSION "8.40"
#endif

namespace fake {
namespace {

std::tm Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// A given value stays text and is escaped, not checked as a number; the fallback has no leading
// zero.
std::string Or(const std::string& value, int fallback) {
  return value.empty() ? std::to_string(fallback) : XmlEscape(value);
}

}  // namespace

std::string_view PadDefaultVersion() { return FAKE_PAD_VERSION; }

std::string PadDocument(const PadSettings& s) {
  // Tests presence, not content: an empty raw string serves an empty document.
  if (s.raw) return *s.raw;
  // Read once, so that day, month and year belong to the same moment. tm_mon counts from 0 and
  // tm_year from 1900: 2 and 124 become 3 and 2024.
  const std::tm today = Today();
  const std::string version = s.version.empty() ? std::string(PadDefaultVersion()) : XmlEscape(s.version);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<XML_DIZ_INFO>\n"
         " <Program_Info>\n"
         "  <Program_Name>" + XmlEscape(s.name) + "</Program_Name>\n"
         "  <Program_Version>" + version + "</Program_Version>\n"
         "  <Program_Release_Month>" + Or(s.month, today.tm_mon + 1) + "</Program_Release_Month>\n"
         "  <Program_Release_Day>" + Or(s.day, today.tm_mday) + "</Program_Release_Day>\n"
         "  <Program_Release_Year>" + Or(s.year, today.tm_year + 1900) + "</Program_Release_Year>\n"
         " </Program_Info>\n"
         " <Web_Info>\n"
         "  <Download_URLs>\n"
         "   <Primary_Download_URL>http://velmora.example/download/hmrlook.exe</Primary_Download_URL>\n"
         "  </Download_URLs>\n"
         " </Web_Info>\n"
         "</XML_DIZ_INFO>\n";
}

}  // namespace fake
