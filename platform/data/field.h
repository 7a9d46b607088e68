// Fields: the typed view of one column of a dataset's current record.
//
// A field reads and writes its value in the dataset's active record buffer
// through the dataset's field-data hooks, in the field's native layout (all
// little-endian, byte-wise):
//   Smallint int16; Integer, AutoInc int32; Word uint16; Largeint int64;
//   Boolean uint16 (non-zero reads true, the field writes 1);
//   Float, Currency double; Date int32 day number (0001-01-01 is 1);
//   Time int32 ms since midnight; DateTime double ms (day * 86,400,000 + ms);
//   Bytes, VarBytes Size raw bytes; strings zero-terminated in the dataset's
//   string encoding (DataSize = Size + 1 for cp1252, 4 * Size + 1 for UTF-8).
// BLOB kinds have no in-record value and go through the dataset's BLOB hooks.
//
// All text access is UTF-8. Non-string fields format and parse text with the
// German conventions; empty text makes them NULL. Values that do not fit a
// field are refused, never wrapped. Accessors a type does not support raise
// EDatabaseError naming the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/component.h"
#include "platform/rtl/variant.h"

namespace plat {

class TDataSet;
class TField;

// A field class: creates a field of the class for an owner.
using TFieldClass = TField* (*)(TComponent* owner);

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool display_text)>;

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType data_type);
  ~TField() override;

  TDataSet* DataSet() const { return dataset_; }
  // Adds the field to the dataset's fields (the dataset must be closed).
  void SetDataSet(TDataSet* dataset);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TFieldType DataType() const { return data_type_; }
  // Set by the dataset when it binds the field; <= 0 for calculated fields.
  int FieldNo() const { return field_no_; }
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the native value in a record buffer (0 for BLOB kinds).
  virtual int DataSize() const { return 0; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return kind_ == fkCalculated; }
  // Offset of a calculated field's value in the dataset's calculated area.
  int Offset() const { return offset_; }
  bool IsBlob() const { return IsBlobType(data_type_); }

  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  // The caption; the field name when none was set.
  const std::string& DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& v) { display_label_ = v; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& v) { display_format_ = v; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& v) { origin_ = v; }

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;

  // Native access: GetData copies DataSize() bytes and answers false for
  // NULL; SetData(nullptr) makes the field NULL.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  // Runs OnValidate for a value about to be written (buffer holds it).
  void Validate(const void* buffer);
  // Runs OnChange after a value was written.
  void Change();

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  // Copies value and null state from another field.
  void Assign(const TField& source);

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const { return AsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual double AsDateTime() const;
  virtual void SetAsDateTime(double value);
  // The value and true, or false for NULL, in one read of the record where
  // IsNull and an As... accessor make two. GetAsString writes into `text`,
  // reusing its storage (cleared for NULL); the others leave `value` as it
  // is for NULL.
  virtual bool GetAsString(std::string& text) const;
  virtual bool GetAsFloat(double& value) const;
  virtual bool GetAsDateTime(double& value) const;
  // The value with its tag (Null for NULL); Null or Empty clears.
  virtual Variant Value() const;
  virtual void SetValue(const Variant& value);

  // Text for editing and for display: OnGetText when assigned, else AsString.
  std::string Text() const;
  void SetText(const std::string& text) { SetAsString(text); }
  std::string DisplayText() const;

  // The value in the dataset's old, new and current record states.
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);
  Variant CurValue() const;

  // For the dataset: binding and the calculated area.
  void Bind(int field_no, int offset) {
    field_no_ = field_no;
    offset_ = offset;
  }

 protected:
  [[noreturn]] void AccessError(const char* type_name) const;
  [[noreturn]] void RangeError(const std::string& value_text) const;
  // Empty text makes the field NULL; answers whether it did.
  bool ClearIfEmpty(const std::string& text);

 private:
  Variant StateValue(TDataSetState state) const;

  // While OnValidate runs, reads see the value about to be written.
  const void* validating_buffer_ = nullptr;
  bool validating_ = false;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  TFieldType data_type_;
  int field_no_ = 0;
  int size_ = 0;
  int offset_ = 0;
  TFieldKind kind_ = fkData;
  bool required_ = false;
  bool read_only_ = false;
  bool visible_ = true;
  std::string display_label_;
  std::string display_format_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  std::string origin_;
};

// Text of up to Size characters; FixedChar marks a fixed-length text.
class TStream;

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType type = ftString);
  int DataSize() const override;
  bool FixedChar() const { return fixed_char_; }
  void SetFixedChar(bool v) { fixed_char_ = v; }

  std::string AsString() const override;
  bool GetAsString(std::string& text) const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;

 private:
  bool fixed_char_ = false;
};

// A GUID in its 38-character text form.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
};

// Common text and range handling of the integer fields.
class TIntegralField : public TField {
 public:
  TIntegralField(TComponent* owner, TFieldType type, int64_t min, int64_t max);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  bool GetAsFloat(double& value) const override;
  void SetAsFloat(double value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;

 protected:
  // Native <-> int64 for the field's width.
  virtual bool ReadNative(int64_t& value) const = 0;
  virtual void WriteNative(int64_t value) = 0;
  virtual Variant Tagged(int64_t value) const = 0;

 private:
  int64_t min_, max_;
};

class TSmallintField : public TIntegralField {
 public:
  explicit TSmallintField(TComponent* owner);
  int DataSize() const override { return 2; }

 protected:
  bool ReadNative(int64_t& value) const override;
  void WriteNative(int64_t value) override;
  Variant Tagged(int64_t value) const override { return Variant(static_cast<int16_t>(value)); }
};

class TWordField : public TIntegralField {
 public:
  explicit TWordField(TComponent* owner);
  int DataSize() const override { return 2; }

 protected:
  bool ReadNative(int64_t& value) const override;
  void WriteNative(int64_t value) override;
  Variant Tagged(int64_t value) const override { return Variant(static_cast<uint16_t>(value)); }
};

class TIntegerField : public TIntegralField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType type = ftInteger);
  int DataSize() const override { return 4; }

 protected:
  bool ReadNative(int64_t& value) const override;
  void WriteNative(int64_t value) override;
  Variant Tagged(int64_t value) const override { return Variant(static_cast<int32_t>(value)); }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};

class TLargeintField : public TIntegralField {
 public:
  explicit TLargeintField(TComponent* owner);
  int DataSize() const override { return 8; }

 protected:
  bool ReadNative(int64_t& value) const override;
  void WriteNative(int64_t value) override;
  Variant Tagged(int64_t value) const override { return Variant(value); }
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType type = ftFloat);
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  bool GetAsFloat(double& value) const override;
  void SetAsFloat(double value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;
};

// Date, Time and DateTime: the value is a TDateTime (days since 1899-12-30).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType type = ftDateTime);
  int DataSize() const override { return data_size_; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsDateTime() const override;
  bool GetAsDateTime(double& value) const override;
  void SetAsDateTime(double value) override;
  double AsFloat() const override { return AsDateTime(); }
  bool GetAsFloat(double& value) const override { return GetAsDateTime(value); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  Variant Value() const override;
  void SetValue(const Variant& value) override;

 private:
  int data_size_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// The 34-byte TBcd record; the value is a Currency rounded to Size (at most
// four) decimals.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner);
  int DataSize() const override { return 34; }
  Currency AsCurr() const;
  void SetAsCurr(Currency value);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsCurr().ToDouble(); }
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsCurr(Currency::FromInt64(value)); }
  Variant Value() const override;
  void SetValue(const Variant& value) override;

 private:
  bool ReadCurrency(Currency& value) const;
};

// Size raw bytes; AsString gives them unchanged.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType type = ftBytes);
  int DataSize() const override { return Size(); }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
};

// BLOB kinds: the value lives out of the record; memo text is UTF-8, other
// kinds are raw bytes.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;
  // The whole stream (from its beginning) becomes the value; the value's
  // bytes are written to the stream at its position. Both raw, in the
  // dataset's native form.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // The BLOB was written since the record was read.
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  Variant Value() const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// The framework's field class for a type (nullptr: the type has none).
TFieldClass DefaultFieldClass(TFieldType type);

}  // namespace plat
