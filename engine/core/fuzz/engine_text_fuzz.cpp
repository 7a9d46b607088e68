// Fuzz target over the engine's text parsers, matchers and Decompress. The
// first byte picks the routine, the rest is its input ("|" separates two
// texts). Bad input must end in a plat::Exception (engine errors included),
// never in a crash, a sanitizer report or another exception.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/util/date_picture.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/pattern_match.h"
#include "engine/util/sql_text.h"
#include "engine/util/text_form.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace nimbra;

// Cuts at the first bar, so "a|b|c" gives "a" and "b|c", and text without a bar gives the whole
// text and an empty second part. The parts are owned strings because the matchers need terminated
// text from c_str().
std::pair<std::string, std::string> Split(std::string_view text) {
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

void BufferRoutines(std::string_view text, uint8_t type) {
  // No terminator: the routines must stop at the buffer's end.
  std::vector<uint8_t> buffer(text.begin(), text.end());
  // An empty vector may return a null data(), so at least one zero byte is kept.
  buffer.resize(std::max<size_t>(buffer.size(), 1));
  std::vector<uint8_t> copy = buffer;
  StrToDateTimeBuffer(copy.data(), copy.size(), type, "dd/mm/yyyy", "hh:mm:ss.zzz AM/PM");
  // Reads the copy the parser has just worked on, so this call meets the parser's results rather
  // than the raw input.
  DateTimeBufferToStr(copy.data(), copy.size(), type, "d.m.yy", "h:nn a/p");
  copy = buffer;
  StrToEngineDateTimeBuffer(copy.data(), copy.size(), type);
  copy = buffer;
  StrToNumberBuffer(copy.data(), copy.size(), type, static_cast<uint8_t>(text.size() % 40), ',');
  NumberBufferToStr(copy.data(), copy.size(), type, ',');
  copy = buffer;
  // Formats the raw bytes here, reaching values that no parse would have produced.
  NumberBufferToStr(copy.data(), copy.size(), type, '.');
}

// The low four bits of the selector choose the case, which leaves the higher bits free as extra
// arguments.
void Run(uint8_t selector, std::string_view text) {
  // Built once and kept across inputs, so the cost of construction is not paid on each run.
  static TDataEngine engine;
  const auto [a, b] = Split(text);
  switch (selector % 16) {
    case 0: AnsiStrToDate(text); break;
    case 1: AnsiStrToTime(text); break;
    case 2: AnsiStrToDateTime(text); break;
    case 3: AnsiStrToBoolean(text); break;
    case 4: AnsiStrToFloat(text); break;
    case 5: AnsiStrToCurr(text); break;
    case 6: TextToInt64(text); break;
    case 7: StrToDateByFormat(b, a); break;
    case 8: StrToTimeByFormat(b, a); break;
    case 9: StrToDateTimeByFormat(b, a, "hh:mm:ss"); break;
    case 10: BufferRoutines(text, static_cast<uint8_t>(selector / 16 % 19)); break;
    case 11:
      LikeMatch(0, a.c_str(), b.c_str(), '\\');
      LikeMatch(0x0407, a.c_str(), b.c_str(), 0);
      break;
    // Both texts are cut to 64 characters to bound the matching work. Selector 60, for example,
    // picks case 12 (60 % 16) and has bits 16 and 32 set, so both flags are true.
    case 12: WildcardMatch(a.substr(0, 64), b.substr(0, 64), selector & 16, "\\", selector & 32); break;
    case 13: engine.Decompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1 << 20); break;
    case 14: UndoubleQuotes('\'', QuotedSQLStr(text)); break;
    case 15: {
      CompareLocaleStrings(0x0407, a.c_str(), b.c_str(), static_cast<uint16_t>(text.size() % 5), selector & 16);
      CompareLocaleStrings(0, a.c_str(), b.c_str(), 0, selector & 16);
      // UpperCaseLocale takes a writable pointer, hence the copy of the constant a.
      std::string s = a;
      UpperCaseLocale(0x041F, s.data());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  try {
    // A single byte of input gives an empty text, which is a valid run.
    Run(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const plat::Exception&) {
  }
  return 0;
}
