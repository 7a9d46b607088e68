/*
 * Converts between typed values and the one W3C text each object stores. Setters format their
 * value and end in TXWSDLType::SetValue, which trims, stores and clears the null flag. Readers
 * fetch the text through the virtual GetW3CStringValue, which raises on null, and parse it anew on
 * each call.
 */
#include "marketplace/xwsdl_type.h"

#include <cmath>
#include <limits>

#include "marketplace/market_error.h"
#include "platform/rtl/exceptions.h"
#include "marketplace/w3c_text.h"

namespace market {
namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale. The length check comes
// first and keeps the index within both texts.
bool IsTrueText(std::string_view text) {
  if (text == "1") return true;
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != "true"[i]) return false;
  }
  return true;
}

}  // namespace

void TXWSDLType::SetValue(std::string_view value) {
  FW3CValue.assign(TrimControls(value));
  FIsNull = false;
}

void TXWSDLType::CheckNotNull() const {
  if (IsNull()) throw EXWSDLError(std::string(ClassName()) + " is Null");
}

std::string TXWSDLType::GetW3CStringValue() const {
  CheckNotNull();
  return FW3CValue;
}

void TXWSDLType::Clear() {
  // The XML marker goes too; SetValue does not reset it.
  FValueIsXML = false;
  FIsNull = true;
  FW3CValue.clear();
}

void TXWSDLEnum::SetValue(std::string_view value) {
  if (!Info()->customValue) {
    bool found = false;
    // Runs before anything is stored, so a refused text leaves the object untouched.
    for (uint16_t i = 0; i < Info()->valueCount && !found; ++i) found = value == Info()->values[i];
    if (!found) {
      throw EXWSDLError(" Enum Value Undefined - " + std::string(ClassName()) + " : " +
                        std::string(value));
    }
  }
  TXWSDLString::SetValue(value);
}

bool TXWSDLBoolean::Value() const { return IsTrueText(GetW3CStringValue()); }

int32_t TXWSDLInt::Value() const { return W3CToInt32(GetW3CStringValue()); }

int64_t TXWSDLLong::Value() const { return W3CToInt64(GetW3CStringValue()); }

float TXWSDLSingle::Value() const {
  const std::string text = GetW3CStringValue();
  const double value = W3CToFloat(text);
  // Casting a double beyond float's range is undefined, so "1e39" raises here, while infinities
  // and NaN pass through.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    throw plat::EConvertError("'" + text + "' is not a valid floating point value");
  }
  return static_cast<float>(value);
}

void TXWSDLSingle::SetValue(float value) { TXWSDLType::SetValue(FloatToW3C(static_cast<double>(value))); }

double TXWSDLDouble::Value() const { return W3CToFloat(GetW3CStringValue()); }

void TXWSDLDouble::SetValue(double value) { TXWSDLType::SetValue(FloatToW3C(value)); }

plat::TDateTime TXWSDLDateTime::AsGMTDateTime() const { return W3CToDateTime(GetW3CStringValue()); }

void TXWSDLDateTime::SetAsGMTDateTime(plat::TDateTime value) {
  TXWSDLType::SetValue(DateTimeToW3C(value));
}

plat::TDateTime TXWSDLDateTime::AsLocalDateTime() const { return GMTToLocal(AsGMTDateTime()); }

// Only GMT is stored; local time exists just at this boundary.
void TXWSDLDateTime::SetAsLocalDateTime(plat::TDateTime value) {
  SetAsGMTDateTime(LocalToGMT(value));
}

}  // namespace market
