/*
 * Converts between the native bytes a dataset keeps for a field and the strings, numbers, dates
 * and variants that callers use. A typical setter parses and range-checks its argument, builds the
 * native buffer and passes it to SetData, which hands it to the dataset; a getter goes the other
 * way through GetData, whose false answer means NULL. BLOB fields skip this pair for their
 * contents and call the dataset's BLOB methods. While OnValidate runs, GetData answers from the
 * proposed value instead of the dataset. DefaultFieldClass maps each supported field type to the
 * factory that makes its field object.
 */
#include "platform/data/field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"
#include "platform/data/field_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/number_text.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"

namespace plat {
namespace {

// Replaces each invalid UTF-8 byte by '?' and keeps at most max_chars code
// points.
std::string CleanUtf8(const std::string& text, int max_chars) {
  std::string out;
  size_t pos = 0;
  int chars = 0;
  while (pos < text.size() && chars < max_chars) {
    size_t start = pos;
    // NextUtf8CodePoint moves pos itself, so start has to be saved first to know which bytes
    // belong to this code point.
    if (NextUtf8CodePoint(text, pos))
      out.append(text, start, pos - start);
    else
      out += '?';
    ++chars;
  }
  return out;
}

// Writes the stored form of `text` for a string field of `max_chars`
// characters into `out`, at most `room` bytes, and returns the bytes
// written: at most max_chars code points, each invalid UTF-8 byte one '?',
// and with `cp1252` each character its cp1252 byte ('?' where cp1252 has
// none). The same as CleanUtf8, then Utf8ToCp1252 when asked, then the cut
// to `room` bytes, in one pass; an ASCII byte is taken as it stands.
std::size_t WriteFieldText(std::string_view text, int max_chars, bool cp1252, char* out, std::size_t room) {
  // For "aé" with max_chars 2 this writes the two bytes 61 E9 with cp1252, and the three bytes 61
  // C3 A9 without it.
  std::size_t written = 0;
  std::size_t pos = 0;
  for (int chars = 0; pos < text.size() && chars < max_chars && written < room; ++chars) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out[written++] = static_cast<char>(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const std::optional<char32_t> cp = NextUtf8CodePoint(text, pos);
    if (!cp) {
      out[written++] = '?';
    } else if (cp1252) {
      const std::optional<unsigned char> stored = CodePointToCp1252(*cp);
      out[written++] = stored ? static_cast<char>(*stored) : '?';
    } else {
      // The copy is cut at room even in the middle of a code point. TStringField::SetAsString
      // avoids that by sizing: its room of 4 * Size() bytes holds Size() code points of the
      // longest UTF-8 form.
      const std::size_t length = std::min(pos - start, room - written);
      std::memcpy(out + written, text.data() + start, length);
      written += length;
    }
  }
  return written;
}

// Goes through memcpy because the byte buffers have no alignment guarantee for T. No bytes are
// swapped, so the layout is little-endian on a little-endian host.
template <typename T>
T LoadLE(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void StoreLE(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool IsMemoType(TFieldType t) { return t == ftMemo || t == ftFmtMemo; }

// Read from the current format settings at each call, so a changed separator takes effect at once,
// for writing numbers as well as for parsing them.
char DecimalSeparator() { return FormatSettings()->DecimalSeparator; }
std::string FloatText(double v) { return FloatToText(v, DecimalSeparator()); }

}  // namespace

// --- TField ------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType data_type) : TComponent(owner), data_type_(data_type) {}

// Takes the field out of its dataset's list, which would otherwise keep a pointer to a destroyed
// field.
TField::~TField() {
  if (dataset_) dataset_->Fields().Remove(this);
}

// Moves the field to another dataset, or to none for nullptr. Both the old and the new dataset
// must be closed, and both are checked before anything changes.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) dataset_->CheckInactive();
  if (dataset) {
    dataset->CheckInactive();
    // Adding to the new list comes before leaving the old one: if Add throws, the field is still
    // listed in its old dataset and dataset_ still points there.
    dataset->Fields().Add(this);
  }
  if (dataset_) dataset_->Fields().Remove(this);
  dataset_ = dataset;
}

void TField::SetFieldName(const std::string& name) {
  if (dataset_ && dataset_->FindField(name) && dataset_->FindField(name) != this)
    DatabaseErrorFmt(db_texts::kDuplicateFieldName, {name}, dataset_);
  field_name_ = name;
}

void TField::SetSize(int size) {
  if (dataset_) dataset_->CheckInactive();
  if (size < 0) DatabaseError(db_texts::kInvalidFieldSize, dataset_);
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_) dataset_->CheckInactive();
  kind_ = kind;
}

// A null buffer asks only whether there is a value. Otherwise the buffer must have room for
// DataSize() bytes.
bool TField::GetData(void* buffer) const {
  if (validating_) {
    // A null validating_buffer_ means that the proposed value is NULL, so nothing is copied and
    // the answer is false.
    if (validating_buffer_ && buffer) std::memcpy(buffer, validating_buffer_, static_cast<size_t>(DataSize()));
    return validating_buffer_ != nullptr;
  }
  if (!dataset_) return false;
  return dataset_->GetFieldData(const_cast<TField*>(this), buffer);
}

// A null buffer stores NULL. Unlike GetData, which answers false without a dataset, a write
// without one is an error, because the value would be lost.
void TField::SetData(const void* buffer) {
  if (!dataset_) DatabaseError(db_texts::kDataSetClosed);
  dataset_->SetFieldData(this, buffer);
}

namespace {

// Marks a field handler as running, so its dataset refuses to close under it.
class FieldHandlerScope {
 public:
  // The depth is a counter and not a flag because a handler may set another field, whose own
  // handlers then run inside the first. A null pointer stands for a field without a dataset, where
  // there is nothing to hold open.
  explicit FieldHandlerScope(int* depth) : depth_(depth) {
    if (depth_) ++*depth_;
  }
  ~FieldHandlerScope() {
    if (depth_) --*depth_;
  }
  FieldHandlerScope(const FieldHandlerScope&) = delete;
  FieldHandlerScope& operator=(const FieldHandlerScope&) = delete;

 private:
  int* depth_;
};

}  // namespace

// Runs OnValidate against a value that is not yet the field's stored one. Only the pointer is
// kept, so the buffer must stay alive until the handler returns; a null buffer proposes NULL. The
// handler rejects the value by throwing, and the exception goes on to the caller.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FieldHandlerScope scope(dataset_ ? &dataset_->field_handler_depth_ : nullptr);
  validating_ = true;
  validating_buffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    // Without this reset a rejected value would keep showing up in later reads, since GetData
    // would go on answering from validating_buffer_.
    validating_ = false;
    throw;
  }
  validating_ = false;
}

void TField::Change() {
  if (!OnChange) return;
  FieldHandlerScope scope(dataset_ ? &dataset_->field_handler_depth_ : nullptr);
  OnChange(*this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

// Copies by way of a Variant, so the two fields may be of different types; the conversion and the
// range checks are those of this field's SetValue.
void TField::Assign(const TField& source) {
  if (source.IsNull())
    Clear();
  else
    SetValue(source.Value());
}

void TField::AccessError(const char* type_name) const {
  DatabaseError(FormatText(db_texts::kFieldTypeMismatch, {DisplayName()}) + " (" + type_name + ")", dataset_);
}

void TField::RangeError(const std::string& value_text) const {
  DatabaseErrorFmt(db_texts::kValueOutOfRange, {value_text, DisplayName()}, dataset_);
}

// Lets the setters of non-text fields treat an empty string as NULL; they stop when this answers
// true. TStringField does not use it, so there an empty string is stored as an empty value and not
// as NULL.
bool TField::ClearIfEmpty(const std::string& text) {
  if (!text.empty()) return false;
  Clear();
  return true;
}

// The base accessors fail with a type mismatch, so a field class supports exactly the conversions
// it overrides. AsLargeInt is the exception among them: it widens AsInteger, so a class that
// overrides only AsInteger has it too, within the 32-bit range.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t) { AccessError("Largeint"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
double TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(double) { AccessError("DateTime"); }
Variant TField::Value() const { AccessError("Variant"); }
void TField::SetValue(const Variant&) { AccessError("Variant"); }

// Tells NULL apart from an empty text, which AsString alone cannot do. On NULL the text is
// cleared, whereas GetAsFloat and GetAsDateTime leave the caller's variable untouched.
bool TField::GetAsString(std::string& text) const {
  if (IsNull()) {
    text.clear();
    return false;
  }
  text = AsString();
  return true;
}

bool TField::GetAsFloat(double& value) const {
  if (IsNull()) return false;
  value = AsFloat();
  return true;
}

bool TField::GetAsDateTime(double& value) const {
  if (IsNull()) return false;
  value = AsDateTime();
  return true;
}

// OnGetText receives the plain AsString text and may replace it. Its last argument is false here
// and true from DisplayText, so one handler can give different texts for the two.
std::string TField::Text() const {
  std::string text = AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text = AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, true);
  return text;
}

// Without a dataset the old, new and current values read as Null, while SetNewValue fails in the
// same situation.
Variant TField::StateValue(TDataSetState state) const {
  if (!dataset_) return Variant::Null();
  return dataset_->GetStateFieldValue(state, const_cast<TField*>(this));
}

Variant TField::OldValue() const { return StateValue(dsOldValue); }
Variant TField::NewValue() const { return StateValue(dsNewValue); }

void TField::SetNewValue(const Variant& value) {
  if (!dataset_) DatabaseError(db_texts::kDataSetClosed);
  dataset_->SetStateFieldValue(dsNewValue, this, value);
}
Variant TField::CurValue() const { return StateValue(dsCurValue); }

// --- TStringField ------------------------------------------------------------

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(owner, type) { SetSize(20); }

// Size() counts characters, and the native buffer adds a terminating zero. A UTF-8 character takes
// up to four bytes, so a size of 20 needs 81 bytes, against 21 in cp1252.
int TStringField::DataSize() const {
  bool cp1252 = DataSet() && DataSet()->StringEncoding() == TStringEncoding::Cp1252;
  return cp1252 ? Size() + 1 : 4 * Size() + 1;
}

std::string TStringField::AsString() const {
  std::string text;
  GetAsString(text);
  return text;
}

bool TStringField::GetAsString(std::string& text) const {
  // The native value is read into a buffer on the stack when it fits (the
  // usual case), so that only the text may allocate.
  constexpr size_t kStackSize = 256;
  const size_t size = static_cast<size_t>(DataSize());
  char stack[kStackSize];
  std::vector<char> heap;
  char* buf = stack;
  // In cp1252 a size of up to 255 fits the stack buffer (256 bytes); in UTF-8 the limit is 63 (253
  // bytes), and 64 already needs 257 bytes and the heap.
  if (size > kStackSize) {
    heap.resize(size);
    buf = heap.data();
  }
  std::memset(buf, 0, size);
  if (!GetData(buf)) {
    text.clear();
    return false;
  }
  // The buffer was zeroed, so the text ends at the first zero byte even if the dataset fills only
  // part of it. strnlen also stops at size, should the value fill the buffer without a terminator.
  const std::string_view native(buf, strnlen(buf, size));
  if (DataSet() && DataSet()->StringEncoding() == TStringEncoding::Cp1252) {
    Cp1252ToUtf8(native, text);
  } else {
    text.assign(native);
  }
  return true;
}

void TStringField::SetAsString(const std::string& value) {
  std::vector<char> buf(static_cast<size_t>(std::max(DataSize(), 1)), '\0');
  const bool cp1252 = DataSet() && DataSet()->StringEncoding() == TStringEncoding::Cp1252;
  // One byte less than the buffer is offered, so the last byte stays zero as the terminator. Text
  // beyond Size() characters is cut without an error.
  WriteFieldText(value, Size(), cp1252, buf.data(), buf.size() - 1);
  SetData(buf.data());
}

// Parses as 64 bits first, so that a number such as 3000000000 is reported as an error instead of
// wrapping to a negative value.
int32_t TStringField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + AsString() + "' ist kein gültiger Integerwert");
  return static_cast<int32_t>(v);
}

int64_t TStringField::AsLargeInt() const { return TextToInt64(AsString()); }
double TStringField::AsFloat() const { return static_cast<double>(TextToFloat(AsString(), DecimalSeparator())); }

// Text that matches neither word throws. That includes NULL, which AsString turns into an empty
// string, whereas TBooleanField reads NULL as false.
bool TStringField::AsBoolean() const {
  std::string s = AsString();
  if (CompareTextUtf8(s, db_texts::kTrue) == 0) return true;
  if (CompareTextUtf8(s, db_texts::kFalse) == 0) return false;
  throw EConvertError("'" + s + "' ist kein gültiger boolescher Wert");
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? db_texts::kTrue : db_texts::kFalse); }

Variant TStringField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

void TStringField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty())
    Clear();
  else
    SetAsString(value.AsString());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid) { SetSize(38); }

// --- Integer fields ------------------------------------------------------------

TIntegralField::TIntegralField(TComponent* owner, TFieldType type, int64_t min, int64_t max)
    : TField(owner, type), min_(min), max_(max) {
  SetAlignment(TAlignment::taRightJustify);
}

// The integer classes differ only in ReadNative, WriteNative and their limits; the conversions
// here work on int64_t for all of them. ReadNative answers false for NULL and then leaves v unset,
// so v may be used only after a true answer.
std::string TIntegralField::AsString() const {
  int64_t v;
  return ReadNative(v) ? std::to_string(v) : std::string();
}

void TIntegralField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  SetAsLargeInt(TextToInt64(value));
}

int32_t TIntegralField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(std::to_string(v));
  return static_cast<int32_t>(v);
}

int64_t TIntegralField::AsLargeInt() const {
  int64_t v;
  return ReadNative(v) ? v : 0;
}

bool TIntegralField::GetAsFloat(double& value) const {
  int64_t v;
  if (!ReadNative(v)) return false;
  value = static_cast<double>(v);
  return true;
}

// The range check has to come before WriteNative, which narrows with a plain cast. In a smallint
// field 70000 is refused here; the cast alone would store 4464.
void TIntegralField::SetAsLargeInt(int64_t value) {
  if (value < min_ || value > max_) RangeError(std::to_string(value));
  WriteNative(value);
}

void TIntegralField::SetAsFloat(double value) {
  double r = std::nearbyint(value);
  // Written as a negated "inside the range" test because a NaN fails both comparisons and so also
  // ends in RangeError. Rounding is done first and takes halves to the even neighbour in the
  // default mode: 2.5 becomes 2 and 3.5 becomes 4.
  if (!(r >= static_cast<double>(min_) && r <= static_cast<double>(max_))) RangeError(FloatText(value));
  SetAsLargeInt(static_cast<int64_t>(r));
}

Variant TIntegralField::Value() const {
  int64_t v;
  return ReadNative(v) ? Tagged(v) : Variant::Null();
}

void TIntegralField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  if (value.Type() == VarType::String) return SetAsString(value.AsString());
  // Unsigned 64-bit values are compared with the upper limit while still unsigned, before the
  // AsInt64 conversion below. The cast of max_ is exact, as no class here has a negative upper
  // limit.
  if (value.Type() == VarType::UInt64 && value.AsUInt64() > static_cast<uint64_t>(max_))
    RangeError(value.AsString());
  // Floating-point variants take the route through SetAsFloat, so they are rounded and checked the
  // same way as a direct call.
  if (value.Type() == VarType::Double || value.Type() == VarType::Single) return SetAsFloat(value.AsDouble());
  SetAsLargeInt(value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegralField(owner, ftSmallint, -32768, 32767) {}

bool TSmallintField::ReadNative(int64_t& value) const {
  unsigned char b[2];
  if (!GetData(b)) return false;
  value = LoadLE<int16_t>(b);
  return true;
}

void TSmallintField::WriteNative(int64_t value) {
  unsigned char b[2];
  StoreLE(b, static_cast<int16_t>(value));
  SetData(b);
}

TWordField::TWordField(TComponent* owner) : TIntegralField(owner, ftWord, 0, 65535) {}

bool TWordField::ReadNative(int64_t& value) const {
  unsigned char b[2];
  if (!GetData(b)) return false;
  // Loading as unsigned is what separates this class from TSmallintField: the bytes FF FF are
  // 65535 here and -1 there.
  value = LoadLE<uint16_t>(b);
  return true;
}

void TWordField::WriteNative(int64_t value) {
  unsigned char b[2];
  StoreLE(b, static_cast<uint16_t>(value));
  SetData(b);
}

TIntegerField::TIntegerField(TComponent* owner, TFieldType type)
    : TIntegralField(owner, type, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

bool TIntegerField::ReadNative(int64_t& value) const {
  unsigned char b[4];
  if (!GetData(b)) return false;
  value = LoadLE<int32_t>(b);
  return true;
}

void TIntegerField::WriteNative(int64_t value) {
  unsigned char b[4];
  StoreLE(b, static_cast<int32_t>(value));
  SetData(b);
}

TLargeintField::TLargeintField(TComponent* owner)
    : TIntegralField(owner, ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()) {}

bool TLargeintField::ReadNative(int64_t& value) const {
  unsigned char b[8];
  if (!GetData(b)) return false;
  value = LoadLE<int64_t>(b);
  return true;
}

void TLargeintField::WriteNative(int64_t value) {
  unsigned char b[8];
  StoreLE(b, value);
  SetData(b);
}

// --- TFloatField ---------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner, type) {
  SetAlignment(TAlignment::taRightJustify);
}

// NULL reads as 0.0, because GetAsFloat leaves the value alone when there is none. Callers that
// must tell the two apart use GetAsFloat or IsNull.
double TFloatField::AsFloat() const {
  double value = 0.0;
  GetAsFloat(value);
  return value;
}

bool TFloatField::GetAsFloat(double& value) const {
  unsigned char b[8];
  if (!GetData(b)) return false;
  value = LoadLE<double>(b);
  return true;
}

void TFloatField::SetAsFloat(double value) {
  // Infinities and NaN are refused here, so this setter never stores them.
  if (!std::isfinite(value)) RangeError(FloatText(value));
  unsigned char b[8];
  StoreLE(b, value);
  SetData(b);
}

std::string TFloatField::AsString() const { return IsNull() ? std::string() : FloatText(AsFloat()); }

void TFloatField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  SetAsFloat(static_cast<double>(TextToFloat(value, DecimalSeparator())));
}

int32_t TFloatField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  // The check follows the rounding: 2147483647.4 rounds to the largest int32_t and passes, while
  // 2147483647.5 rounds up to 2147483648 and is refused. NaN fails the test as well.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) RangeError(AsString());
  return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() const {
  double r = std::nearbyint(AsFloat());
  // The upper bound is exclusive because the largest int64_t, 2^63 - 1, has no exact double; the
  // nearest one is 2^63, which no longer fits. The lower bound -2^63 is exact and allowed.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) RangeError(AsString());
  return static_cast<int64_t>(r);
}

Variant TFloatField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsFloat());
}

void TFloatField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  if (value.Type() == VarType::String) return SetAsString(value.AsString());
  SetAsFloat(value.AsDouble());
}

// --- TBooleanField -------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

// The native form is two bytes, and any nonzero value counts as true, although SetAsBoolean writes
// only 1 or 0. NULL reads as false.
bool TBooleanField::AsBoolean() const {
  unsigned char b[2];
  return GetData(b) && LoadLE<uint16_t>(b) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  unsigned char b[2];
  StoreLE<uint16_t>(b, value ? 1 : 0);
  SetData(b);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? db_texts::kTrue : db_texts::kFalse;
}

void TBooleanField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  if (CompareTextUtf8(value, db_texts::kTrue) == 0) return SetAsBoolean(true);
  if (CompareTextUtf8(value, db_texts::kFalse) == 0) return SetAsBoolean(false);
  throw EConvertError("'" + value + "' ist kein gültiger boolescher Wert");
}

Variant TBooleanField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsBoolean());
}

void TBooleanField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  if (value.Type() == VarType::String) return SetAsString(value.AsString());
  SetAsBoolean(value.AsBoolean());
}

// --- TDateTimeField ------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type)
    : TField(owner, type), data_size_(type == ftDateTime ? 8 : 4) {}

namespace {

// The TDateTime of a Date, Time or DateTime field's native value.
double DateTimeOfNative(TFieldType type, const unsigned char* b) {
  // A date is stored as a day number offset by kDateDelta, a time as milliseconds since midnight,
  // so 43200000 gives 0.5 for noon. A DateTime is a double that counts milliseconds and carries
  // both parts.
  switch (type) {
    case ftDate:
      return static_cast<double>(LoadLE<int32_t>(b) - kDateDelta);
    case ftTime:
      return static_cast<double>(LoadLE<int32_t>(b)) / kMSecsPerDay;
    default:
      return TimeStampToDateTime(MSecsToTimeStamp(LoadLE<double>(b)));
  }
}

}  // namespace

double TDateTimeField::AsDateTime() const {
  double value = 0;
  GetAsDateTime(value);
  return value;
}

bool TDateTimeField::GetAsDateTime(double& value) const {
  // Eight bytes are enough for each of the types. A date or time fills only the first four, and
  // DateTimeOfNative reads no more than that for them.
  unsigned char b[8];
  if (!GetData(b)) return false;
  value = DateTimeOfNative(DataType(), b);
  return true;
}

// The value is split into day and milliseconds first, and a value that cannot be split is out of
// range for each of the types. A date field then drops the time of day and a time field drops the
// day, without an error.
void TDateTimeField::SetAsDateTime(double value) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(value, ts)) RangeError(FloatText(value));
  unsigned char b[8];
  switch (DataType()) {
    case ftDate:
      StoreLE<int32_t>(b, ts.Date);
      break;
    case ftTime:
      StoreLE<int32_t>(b, ts.Time);
      break;
    default:
      StoreLE<double>(b, TimeStampToMSecs(ts));
  }
  SetData(b);
}

// Reads the native value once and uses that single read for both the NULL test and the text.
std::string TDateTimeField::AsString() const {
  unsigned char b[8];
  if (!GetData(b)) return {};
  return field_text::FieldValueText(DataType(), DateTimeOfNative(DataType(), b));
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  if (DataType() == ftDate) return SetAsDateTime(field_text::TextToDate(value));
  if (DataType() == ftTime) return SetAsDateTime(field_text::TextToTime(value));
  SetAsDateTime(field_text::TextToDateTime(value));
}

Variant TDateTimeField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromDate(AsDateTime());
}

void TDateTimeField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  if (value.Type() == VarType::String) return SetAsString(value.AsString());
  SetAsDateTime(value.AsDate());
}

// --- TBCDField ------------------------------------------------------------------

TBCDField::TBCDField(TComponent* owner) : TField(owner, ftBCD) {
  SetSize(4);
  SetAlignment(TAlignment::taRightJustify);
}

// BCD values are worked with as Currency, and the other getters build on this one. On NULL it
// answers false and leaves value alone.
bool TBCDField::ReadCurrency(Currency& value) const {
  std::array<uint8_t, kBcdSize> b;
  if (!GetData(b.data())) return false;
  value = BcdToCurr(BcdFromBytes(b));
  return true;
}

Currency TBCDField::AsCurr() const {
  Currency c;
  return ReadCurrency(c) ? c : Currency();
}

void TBCDField::SetAsCurr(Currency value) {
  // Size() is the number of decimals here, not a length. It is limited to 0 to 4, since Currency
  // has only four decimals: a size of 6 is written with a scale of 4.
  std::array<uint8_t, kBcdSize> b = BcdToBytes(CurrToBcd(value, 32, std::clamp(Size(), 0, 4)));
  SetData(b.data());
}

std::string TBCDField::AsString() const {
  Currency c;
  return ReadCurrency(c) ? CurrToText(c, DecimalSeparator()) : std::string();
}

void TBCDField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  SetAsCurr(TextToCurr(value, DecimalSeparator()));
}

void TBCDField::SetAsFloat(double value) {
  Currency c;
  if (!Currency::TryFromDouble(value, c)) RangeError(FloatText(value));
  SetAsCurr(c);
}

int32_t TBCDField::AsInteger() const { return Variant(AsCurr()).AsInt32(); }

Variant TBCDField::Value() const {
  Currency c;
  return ReadCurrency(c) ? Variant(c) : Variant::Null();
}

void TBCDField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  if (value.Type() == VarType::String) return SetAsString(value.AsString());
  Currency c;
  // A conversion failure is turned into the range error that names the field. Text never gets this
  // far, so its parsing errors keep their own message.
  try {
    c = value.AsCurrency();
  } catch (const EConvertError&) {
    RangeError(value.AsString());
  }
  SetAsCurr(c);
}

// --- TBytesField ---------------------------------------------------------------

TBytesField::TBytesField(TComponent* owner, TFieldType type) : TField(owner, type) { SetSize(16); }

// Answers the whole buffer of DataSize() bytes, including padding, because zero bytes may be data
// and cannot mark an end.
std::string TBytesField::AsString() const {
  std::string b(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(b.data())) return {};
  return b;
}

void TBytesField::SetAsString(const std::string& value) {
  if (ClearIfEmpty(value)) return;
  std::string b(static_cast<size_t>(DataSize()), '\0');
  // With a DataSize() of 16, a value of 3 bytes is followed by 13 zeros, and a value of 20 bytes
  // loses its last 4.
  std::memcpy(b.data(), value.data(), std::min(value.size(), b.size()));
  SetData(b.data());
}

Variant TBytesField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromBytes(AsString());
}

void TBytesField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  SetAsString(value.AsBytes());
}

// --- TBlobField ------------------------------------------------------------------

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {}

std::string TBlobField::AsString() const {
  std::string bytes;
  // An empty BLOB and a NULL one both read as an empty string; IsNull is what Value uses to tell
  // them apart.
  if (!DataSet() || DataSet()->GetBlobFieldData(FieldNo(), bytes) == 0) return {};
  if (IsMemoType(DataType()) && DataSet()->StringEncoding() == TStringEncoding::Cp1252) return Cp1252ToUtf8(bytes);
  return bytes;
}

void TBlobField::SetAsString(const std::string& value) {
  if (!DataSet()) DatabaseError(db_texts::kDataSetClosed);
  std::string bytes = value;
  // Only memos are text. Other BLOBs are stored byte for byte, as cleaning or re-encoding would
  // damage binary data. Memos have no length limit, hence the largest int as the character count.
  if (IsMemoType(DataType())) {
    bytes = CleanUtf8(value, std::numeric_limits<int>::max());
    if (DataSet()->StringEncoding() == TStringEncoding::Cp1252) bytes = Utf8ToCp1252(bytes);
  }
  DataSet()->SetBlobFieldData(this, bytes);
}

Variant TBlobField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromBytes(AsString());
}

void TBlobField::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return Clear();
  SetAsString(value.AsBytes());
}

void TBlobField::LoadFromStream(TStream& stream) {
  if (!DataSet()) DatabaseError(db_texts::kDataSetClosed);
  // The dataset must be in edit or insert mode. The value is stored when blob is destroyed at the
  // end of this method, so an error at that moment reaches the application exception handler and
  // not the caller.
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  if (!DataSet()) return;
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  stream.CopyFrom(*blob, 0);
}

// Gives the memo as a string variant, where the base class would give a byte array.
Variant TMemoField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

namespace {

template <typename T>
TField* Make(TComponent* owner) {
  return new T(owner);
}

// The factory signature takes only an owner, so the field type has to be fixed as a template
// argument. Types other than the three string types produce a TBlobField, so only BLOB types
// belong here.
template <TFieldType type>
TField* MakeTyped(TComponent* owner) {
  if constexpr (type == ftString || type == ftFixedChar || type == ftWideString)
    return new TStringField(owner, type);
  else
    return new TBlobField(owner, type);
}

}  // namespace

// Answers nullptr for a type that has no field class, so the caller has to test the result before
// using it.
TFieldClass DefaultFieldClass(TFieldType type) {
  switch (type) {
    case ftString:
      return MakeTyped<ftString>;
    case ftFixedChar:
      return MakeTyped<ftFixedChar>;
    case ftWideString:
      return MakeTyped<ftWideString>;
    case ftGuid:
      return Make<TGuidField>;
    case ftSmallint:
      return Make<TSmallintField>;
    case ftInteger:
      return Make<TIntegerField>;
    case ftWord:
      return Make<TWordField>;
    case ftAutoInc:
      return Make<TAutoIncField>;
    case ftLargeint:
      return Make<TLargeintField>;
    case ftBoolean:
      return Make<TBooleanField>;
    case ftFloat:
      return Make<TFloatField>;
    case ftCurrency:
      return Make<TCurrencyField>;
    case ftBCD:
      return Make<TBCDField>;
    case ftDate:
      return Make<TDateField>;
    case ftTime:
      return Make<TTimeField>;
    case ftDateTime:
      return Make<TDateTimeField>;
    case ftBytes:
      return Make<TBytesField>;
    case ftVarBytes:
      return Make<TVarBytesField>;
    case ftMemo:
    case ftFmtMemo:
      return Make<TMemoField>;
    case ftGraphic:
      return Make<TGraphicField>;
    case ftBlob:
    case ftOraBlob:
    // Both Ora types become fields with data type ftBlob. IsMemoType is therefore false for them,
    // and the text of an ftOraClob passes through without any change of encoding.
    case ftOraClob:
      return MakeTyped<ftBlob>;
    case ftTypedBinary:
      return MakeTyped<ftTypedBinary>;
    case ftParadoxOle:
      return MakeTyped<ftParadoxOle>;
    case ftDBaseOle:
      return MakeTyped<ftDBaseOle>;
    default:
      return nullptr;
  }
}

}  // namespace plat
