/*
 * Keeps statement parameters as a framework type plus a Variant and converts them to and from
 * fields, framework parameters, streams and the engine's packed little-endian bytes. Several items
 * may carry the same name, ignoring case; they share the type and value of the first one, which
 * Ref() looks up and caches in FParamRef. Renaming an item or changing the list therefore has to
 * reach Update, which drops the cached references. To pack a value, call GetDataSize first and
 * give GetData a buffer of at least that size; SetData reads the same layout back.
 */
#include "engine/components/nimbra_params.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "engine/components/engine_text.h"
#include "engine/storage/le_bytes.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/data/field_type_variant.h"
#include "platform/data/params.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream_persist.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {
namespace {

using plat::TFieldType;
using plat::Variant;
using plat::VarType;

constexpr size_t kMaxMemoAsMemo = 512;

// These types are packed as zero-terminated engine text. GetDataSize, GetData and SetData all ask
// here, so that size, writing and reading agree. Memos are not included, because they are packed
// without the zero.
bool IsTextKind(TFieldType Type) {
  return Type == plat::ftString || Type == plat::ftFixedChar || Type == plat::ftWideString || Type == plat::ftGuid;
}

// The framework type a Variant's tag stands for; ftUnknown when none.
TFieldType TypeOfVariant(const Variant& Value) {
  // Kinds without a field type of their own go to one that can hold them, such as UInt8 to
  // ftSmallint, and Currency becomes ftBCD, not ftCurrency. Null, Empty, Bytes and arrays end in
  // ftUnknown, which leaves the type open for a later value.
  switch (Value.Type()) {
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::Int16: return plat::ftSmallint;
    case VarType::Int32:
    case VarType::UInt32: return plat::ftInteger;
    case VarType::Single:
    case VarType::Double: return plat::ftFloat;
    case VarType::Currency: return plat::ftBCD;
    case VarType::Date: return plat::ftDateTime;
    case VarType::String: return plat::ftString;
    case VarType::Boolean: return plat::ftBoolean;
    case VarType::UInt16: return plat::ftWord;
    case VarType::Int64: return plat::ftLargeint;
    default: return plat::ftUnknown;
  }
}

// Text up to the first zero byte or Size.
std::string ZeroTerminated(const uint8_t* Buffer, size_t Size) {
  // Never looks beyond Size, so the buffer need not contain a zero. The four bytes 'a', 'b', 0,
  // 'c' give "ab".
  const void* zero = std::memchr(Buffer, 0, Size);
  const size_t length = zero == nullptr ? Size : static_cast<size_t>(static_cast<const uint8_t*>(zero) - Buffer);
  return std::string(reinterpret_cast<const char*>(Buffer), length);
}

}  // namespace

// ---- TNIMBRAParam: value and type ---------------------------------------------------

TNIMBRAParam::TNIMBRAParam(plat::TCollection* Collection) : plat::TCollectionItem(Collection) {}

// Writes the item's own name, not that of its reference. The change is reported for all items
// because a new name can alter which item is the first of its name, for this item and for others.
void TNIMBRAParam::SetName(const std::string& Value) {
  FName = Value;
  Changed(true);
}

TNIMBRAParam& TNIMBRAParam::Ref() const {
  if (FParamRef != nullptr) return *FParamRef;
  auto* self = const_cast<TNIMBRAParam*>(this);
  // Entered before the search, so a nested Ref() on this item ends here at once. It also remains
  // the answer for an unnamed item or one outside a TNIMBRAParams.
  FParamRef = self;
  auto* params = dynamic_cast<TNIMBRAParams*>(Collection());
  if (params != nullptr && !FName.empty()) {
    // With the items A, B and a, the third resolves to the first, and from then on both read and
    // write the same value.
    if (TNIMBRAParam* first = params->FindParam(FName)) FParamRef = first;
  }
  return *FParamRef;
}

void TNIMBRAParam::SetDataType(TFieldType Value) {
  TNIMBRAParam& ref = Ref();
  ref.FDataType = Value;
  std::optional<Variant> kept;
  // Only at design time is the value carried over, and only if it converts to the new type. In all
  // other cases the parameter becomes null, so at run time the type has to be set before the
  // value. Bound is left as it is.
  if (OwnerDesigning() && !ref.IsNull()) kept = plat::ValueAsFieldType(ref.FData, Value);
  ref.FData = kept.value_or(Variant());
  ref.FNull = !kept.has_value();
}

// A parameter without collection, or a collection without owner, counts as not designing.
bool TNIMBRAParam::OwnerDesigning() const {
  const plat::TComponent* owner = Collection() != nullptr ? Collection()->Owner() : nullptr;
  return owner != nullptr && owner->IsDesigning();
}

void TNIMBRAParam::SetValue(const Variant& Value) {
  TNIMBRAParam& ref = Ref();
  // An empty Variant unbinds the parameter, while Null is a real value: it leaves the parameter
  // bound and null.
  ref.FBound = !Value.IsEmpty();
  ref.FNull = Value.IsNullOrEmpty();
  // The type is derived from the value only while it is unknown. An untyped parameter given an
  // Int32 becomes ftInteger and stays so when a Double follows; the getters convert on reading.
  if (ref.FDataType == plat::ftUnknown) ref.FDataType = TypeOfVariant(Value);
  ref.FData = Value;
}

void TNIMBRAParam::SetTyped(TFieldType Type, const Variant& Value) {
  // Sets the field directly because SetDataType would clear or convert the old value. Being known,
  // the type also stops SetValue from deriving one.
  Ref().FDataType = Type;
  SetValue(Value);
}

bool TNIMBRAParam::IsNull() const {
  const TNIMBRAParam& ref = Ref();
  // Both are checked, so data that is null or empty counts as null even when the flag does not say
  // so.
  return ref.FNull || ref.FData.IsNullOrEmpty();
}

// Keeps type and Bound, unlike SetValue with an empty Variant, which also unbinds.
void TNIMBRAParam::Clear() {
  TNIMBRAParam& ref = Ref();
  ref.FNull = true;
  ref.FData = Variant();
}

std::string TNIMBRAParam::DisplayName() const {
  return FName.empty() ? plat::TCollectionItem::DisplayName() : FName;
}

// ---- Typed getters ------------------------------------------------------------------

bool TNIMBRAParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
// The typed getters return zero, false or an empty text for null; a caller that must tell null
// from 0 has to ask IsNull first.
double TNIMBRAParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
plat::Currency TNIMBRAParam::AsBCD() const { return IsNull() ? plat::Currency() : Value().AsCurrency(); }
int32_t TNIMBRAParam::AsInteger() const { return IsNull() ? 0 : Value().AsInt32(); }
int64_t TNIMBRAParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
plat::TDateTime TNIMBRAParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDate(); }

std::string TNIMBRAParam::AsString() const {
  if (IsNull()) return {};
  // Goes by the declared type, so a number stored in an ftBoolean parameter also reads as the true
  // or false text.
  if (DataType() == plat::ftBoolean) return Value().AsBoolean() ? plat::db_texts::kTrue : plat::db_texts::kFalse;
  if (Value().Type() == VarType::Bytes) return Value().AsBytes();
  return Value().AsString();
}

std::string TNIMBRAParam::AsBlob() const {
  if (IsNull()) return {};
  return Value().Type() == VarType::Bytes ? Value().AsBytes() : Value().AsString();
}

// A parameter with a known type keeps it and stores the text unconverted: "42" in an ftInteger
// parameter stays a string until a getter such as AsInteger reads it.
void TNIMBRAParam::SetText(const std::string& Value) {
  if (DataType() == plat::ftUnknown) Ref().FDataType = plat::ftString;
  SetValue(Variant(Value));
}

// ---- Assignment -----------------------------------------------------------------------

namespace {

// Type, value (cleared when the source is null), Bound and name of either
// kind of parameter.
template <typename Source>
void AssignParam(TNIMBRAParam& Param, const Source& From) {
  Param.SetDataTypeKeepingValue(From.DataType());
  if (From.IsNull()) {
    Param.Clear();
  } else {
    Param.SetValue(From.Value());
  }
  // Has to follow the value, because SetValue sets Bound itself and would mark an unbound source
  // as bound.
  Param.SetBound(From.Bound());
  // Comes last because the name decides where Ref() leads. A newly added item is still unnamed and
  // takes the value itself; named earlier, it could write into an older parameter of the same
  // name.
  Param.SetName(From.Name());
}

}  // namespace

void TNIMBRAParam::Assign(const TNIMBRAParam& Source) { AssignParam(*this, Source); }

void TNIMBRAParam::Assign(const plat::TParam& Source) { AssignParam(*this, Source); }

void TNIMBRAParam::Assign(const plat::TStrings& Source) { SetAsMemo(Source.Text()); }

void TNIMBRAParam::Assign(plat::IStreamPersist& Source) {
  plat::TMemoryStream stream;
  Source.SaveToStream(stream);
  LoadFromStream(stream, plat::ftGraphic);
}

void TNIMBRAParam::AssignDataSet(plat::IStreamPersist& DataSet) {
  plat::TMemoryStream stream;
  DataSet.SaveToStream(stream);
  LoadFromStream(stream, plat::ftBlob);
}

void TNIMBRAParam::AssignToDataSet(plat::IStreamPersist& DataSet) const {
  plat::TMemoryStream stream;
  SaveToStream(stream);
  // SaveToStream leaves the position behind the last byte, so without the rewind the data set
  // would start reading at the end.
  stream.SetPosition(0);
  DataSet.LoadFromStream(stream);
}

void TNIMBRAParam::AssignTo(plat::TParam& Destination) const {
  Destination.SetDataType(DataType());
  if (IsNull()) {
    Destination.Clear();
  } else {
    Destination.SetValue(Value());
  }
  Destination.SetBound(Bound());
  Destination.SetName(Name());
}

// Only the value is passed on; the field keeps its own type and name.
void TNIMBRAParam::AssignTo(plat::TField& Destination) const {
  if (IsNull()) {
    Destination.Clear();
  } else {
    Destination.SetValue(Value());
  }
}

void TNIMBRAParam::AssignField(const plat::TField* Field) {
  if (Field == nullptr) return;
  AssignFieldValue(*Field, Field->Value());
  // Renames the parameter after the value is stored, so the value goes to the item that the old
  // name resolved to.
  SetName(Field->FieldName());
}

// The value comes separately from the field, so a caller can combine the field's type with a value
// other than its current one.
void TNIMBRAParam::AssignFieldValue(const plat::TField& Field, const Variant& Value) {
  TFieldType type = Field.DataType();
  const auto* string_field = dynamic_cast<const plat::TStringField*>(&Field);
  if (string_field != nullptr && string_field->FixedChar()) type = plat::ftFixedChar;
  // A memo of size 512 stays a memo, one of 513 is passed as a string.
  if (type == plat::ftMemo && static_cast<size_t>(Field.Size()) > kMaxMemoAsMemo) type = plat::ftString;
  Ref().FDataType = type;
  if (Value.IsNullOrEmpty()) {
    Clear();
  } else {
    SetValue(Value);
  }
  // Clear does not touch Bound, so without this a null field value would leave the parameter
  // unbound.
  SetBound(true);
}

// ---- Packed form ------------------------------------------------------------------------

void TNIMBRAParam::RaiseUnknownType() const {
  plat::DatabaseErrorFmt(plat::db_texts::kUnknownFieldType, {DisplayName()});
}

void TNIMBRAParam::RaiseUnsupportedType() const {
  plat::DatabaseErrorFmt(plat::db_texts::kUnsupportedFieldType, {DisplayName()});
}

// Sizes must be taken from this converted text, since its length can differ from that of the UTF-8
// text.
std::string TNIMBRAParam::EngineText() const { return ToEngineText(AsString()); }

size_t TNIMBRAParam::GetDataSize() const {
  const TFieldType type = DataType();
  // The extra byte is the terminating zero, so an empty or null text still needs one byte.
  if (IsTextKind(type)) return EngineText().size() + 1;
  if (plat::IsBlobType(type)) return type == plat::ftMemo || type == plat::ftFmtMemo ? EngineText().size() : AsBlob().size();
  switch (type) {
    case plat::ftSmallint:
    case plat::ftWord:
    case plat::ftBoolean: return 2;
    case plat::ftInteger:
    case plat::ftAutoInc:
    case plat::ftDate:
    case plat::ftTime: return 4;
    case plat::ftFloat:
    case plat::ftCurrency:
    case plat::ftDateTime:
    case plat::ftLargeint: return 8;
    case plat::ftBCD: return plat::kBcdSize;
    case plat::ftBytes:
    // A value that is not held as bytes has size 0, and GetData then writes nothing.
    case plat::ftVarBytes: return Value().Type() == VarType::Bytes ? Value().AsBytes().size() : 0;
    case plat::ftUnknown: RaiseUnknownType();
    default: RaiseUnsupportedType();
  }
}

// Receives no size and cannot check the buffer: the caller must provide GetDataSize() bytes and
// must not change the parameter between the two calls.
void TNIMBRAParam::GetData(uint8_t* Buffer) const {
  const TFieldType type = DataType();
  if (IsTextKind(type)) {
    const std::string text = EngineText();
    std::memcpy(Buffer, text.data(), text.size());
    // "abc" fills four bytes, the last one being this zero.
    Buffer[text.size()] = 0;
    return;
  }
  if (plat::IsBlobType(type)) {
    const std::string bytes = type == plat::ftMemo || type == plat::ftFmtMemo ? EngineText() : AsBlob();
    std::memcpy(Buffer, bytes.data(), bytes.size());
    return;
  }
  switch (type) {
    // Only the low 16 bits are kept: -2 becomes FE FF, and 70000 would be stored as 4464.
    case plat::ftSmallint: PutLE16(Buffer, static_cast<uint16_t>(static_cast<int16_t>(AsInteger()))); return;
    case plat::ftWord: PutLE16(Buffer, static_cast<uint16_t>(AsInteger())); return;
    case plat::ftBoolean: PutLE16(Buffer, AsBoolean() ? 1 : 0); return;
    case plat::ftInteger:
    case plat::ftAutoInc: PutLE32(Buffer, static_cast<uint32_t>(AsInteger())); return;
    case plat::ftFloat:
    case plat::ftCurrency: PutLEDouble(Buffer, AsFloat()); return;
    case plat::ftBCD: {
      // The value passes through Currency, so it is packed with at most four decimals.
      const auto bytes = plat::BcdToBytes(plat::CurrToBcd(AsBCD(), 32, 4));
      std::memcpy(Buffer, bytes.data(), bytes.size());
      return;
    }
    // A date keeps only the day number and a time only the milliseconds of the day, so noon is
    // stored as 43,200,000. ftDateTime combines both into one count of milliseconds.
    case plat::ftDate: PutLE32(Buffer, static_cast<uint32_t>(plat::DateTimeToTimeStamp(AsDateTime()).Date)); return;
    case plat::ftTime: PutLE32(Buffer, static_cast<uint32_t>(plat::DateTimeToTimeStamp(AsDateTime()).Time)); return;
    case plat::ftDateTime:
      PutLEDouble(Buffer, plat::TimeStampToMSecs(plat::DateTimeToTimeStamp(AsDateTime())));
      return;
    case plat::ftLargeint: PutLE64(Buffer, static_cast<uint64_t>(AsLargeInt())); return;
    case plat::ftBytes:
    case plat::ftVarBytes: {
      // Taking the size from GetDataSize keeps both methods in step, and the test for zero avoids
      // AsBytes on a value of another kind.
      const size_t size = GetDataSize();
      if (size > 0) std::memcpy(Buffer, Value().AsBytes().data(), size);
      return;
    }
    case plat::ftUnknown: RaiseUnknownType();
    default: RaiseUnsupportedType();
  }
}

void TNIMBRAParam::SetData(const uint8_t* Buffer, size_t Size) {
  const TFieldType type = DataType();
  // Checks only the minimum; surplus bytes are ignored. It has to run before each fixed-width
  // read, which would otherwise go past the end of the buffer.
  const auto need = [&](size_t Bytes) {
    if (Size < Bytes) plat::DatabaseErrorFmt("Parameter '%s' has too few bytes for its type", {DisplayName()});
  };
  // ftMemo is tested before the BLOB kinds because its bytes are engine text that must be
  // converted back, and it keeps its type.
  if (IsTextKind(type) || type == plat::ftMemo) {
    SetTyped(type, Variant(FromEngineText(ZeroTerminated(Buffer, Size))));
    return;
  }
  if (plat::IsBlobType(type)) {
    SetTyped(plat::ftBlob, Variant::FromBytes(ZeroTerminated(Buffer, Size)));
    return;
  }
  switch (type) {
    // The cast restores the sign: FE FF gives -2 here, but 65534 for ftWord.
    case plat::ftSmallint: need(2); SetAsSmallInt(static_cast<int16_t>(GetLE16(Buffer))); return;
    case plat::ftWord: need(2); SetAsWord(GetLE16(Buffer)); return;
    case plat::ftBoolean: need(2); SetAsBoolean(GetLE16(Buffer) != 0); return;
    case plat::ftInteger:
    // SetTyped keeps ftAutoInc apart from ftInteger, although both are stored alike.
    case plat::ftAutoInc: need(4); SetTyped(type, Variant(static_cast<int32_t>(GetLE32(Buffer)))); return;
    case plat::ftFloat: need(8); SetAsFloat(GetLEDouble(Buffer)); return;
    case plat::ftCurrency: need(8); SetAsCurrency(GetLEDouble(Buffer)); return;
    case plat::ftBCD: {
      need(plat::kBcdSize);
      const plat::TBcd bcd = plat::BcdFromBytes({Buffer, plat::kBcdSize});
      // Bytes that do not form a valid BCD number are read as zero instead of raising.
      SetAsBCD(plat::IsValidBcd(bcd) ? plat::BcdToCurr(bcd) : plat::Currency());
      return;
    }
    case plat::ftDate:
      need(4);
      SetAsDate(plat::TimeStampToDateTime({0, static_cast<int32_t>(GetLE32(Buffer))}));
      return;
    case plat::ftTime:
      need(4);
      // Converted to double before the division, which yields the fraction of a day: 43,200,000 /
      // 86,400,000 is 0.5. Integer division would give 0.
      SetAsTime(static_cast<double>(static_cast<int32_t>(GetLE32(Buffer))) / plat::kMSecsPerDay);
      return;
    case plat::ftDateTime:
      need(8);
      SetAsDateTime(plat::TimeStampToDateTime(plat::MSecsToTimeStamp(GetLEDouble(Buffer))));
      return;
    case plat::ftLargeint: need(8); SetAsLargeInt(static_cast<int64_t>(GetLE64(Buffer))); return;
    case plat::ftBytes:
    case plat::ftVarBytes: return;
    case plat::ftUnknown: RaiseUnknownType();
    default: RaiseUnsupportedType();
  }
}

void TNIMBRAParam::SetBlobData(const uint8_t* Buffer, size_t Size) {
  // Takes all Size bytes, including zeros, and makes the parameter an ftBlob whatever it was
  // before.
  SetTyped(plat::ftBlob, Variant::FromBytes(std::string(reinterpret_cast<const char*>(Buffer), Size)));
}

// ---- Files and streams --------------------------------------------------------------------

void TNIMBRAParam::LoadFromFile(const std::string& FileName, TFieldType BlobType) {
  // Other programs may still read the file while it is loaded, but not write to it.
  plat::TFileStream stream(FileName, plat::fmOpenRead | plat::fmShareDenyWrite);
  LoadFromStream(stream, BlobType);
}

void TNIMBRAParam::LoadFromStream(plat::TStream& Stream, TFieldType BlobType) {
  // Loads the whole stream, wherever its position stood, so callers need not rewind after writing
  // it.
  Stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), bytes.size());
  SetTyped(BlobType, Variant::FromBytes(std::move(bytes)));
}

void TNIMBRAParam::SaveToFile(const std::string& FileName) const {
  plat::TFileStream stream(FileName, plat::fmCreate);
  SaveToStream(stream);
}

void TNIMBRAParam::SaveToStream(plat::TStream& Stream) const {
  // BLOB kinds other than ftMemo are written as raw bytes, everything else as its text; null
  // writes nothing.
  const std::string bytes = plat::IsBlobType(DataType()) && DataType() != plat::ftMemo ? AsBlob() : AsString();
  Stream.SetPosition(0);
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), bytes.size());
  // Cuts off what a longer earlier content left behind: 10 bytes written over 100 leave a stream
  // of 10.
  Stream.SetSize(static_cast<int64_t>(bytes.size()));
}

// ---- TNIMBRAParams ---------------------------------------------------------------------------

TNIMBRAParams::TNIMBRAParams(plat::TComponent* Owner)
    : plat::TOwnedCollection(Owner, [](plat::TCollection* c) { return new TNIMBRAParam(c); }) {}

// The item at this position itself, whereas Items returns the one it refers to. The cast relies on
// the factory given to the constructor, which creates only TNIMBRAParam.
TNIMBRAParam& TNIMBRAParams::Item(int Index) const {
  return *static_cast<TNIMBRAParam*>(plat::TCollection::Items(Index));
}

TNIMBRAParam& TNIMBRAParams::Items(int Index) const { return Item(Index).Ref(); }

TNIMBRAParam& TNIMBRAParams::AddParam() { return *static_cast<TNIMBRAParam*>(Add()); }

TNIMBRAParam& TNIMBRAParams::CreateParam(TFieldType FieldType, const std::string& Name) {
  TNIMBRAParam& param = AddParam();
  param.SetName(Name);
  // Goes through the reference, so creating a second parameter of an existing name changes the
  // type of the first. The returned item is still the new one.
  param.Ref().FDataType = FieldType;
  return param;
}

// Searches from the front, which is what makes the first item of a name the shared one.
TNIMBRAParam* TNIMBRAParams::FindParam(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i) {
    if (plat::CompareTextUtf8(Item(i).Name(), Name) == 0) return &Item(i);
  }
  return nullptr;
}

TNIMBRAParam& TNIMBRAParams::ParamByName(const std::string& Name) const {
  TNIMBRAParam* param = FindParam(Name);
  if (param == nullptr) plat::DatabaseErrorFmt(plat::db_texts::kParameterNotFound, {Name}, Owner());
  return param->Ref();
}

// Matches by name, not by position. Parameters missing in the source keep their values, and source
// names unknown here are passed over. Type, Bound and the spelling of the name are taken over
// along with the value.
void TNIMBRAParams::AssignValues(const TNIMBRAParams& Source) {
  for (int i = 0; i < Source.Count(); ++i) {
    if (TNIMBRAParam* param = FindParam(Source.Item(i).Name())) param->Assign(Source.Items(i));
  }
}

void TNIMBRAParams::AssignValues(const plat::TParams& Source) {
  for (int i = 0; i < Source.Count(); ++i) {
    if (TNIMBRAParam* param = FindParam(Source.Items(i)->Name())) param->Assign(*Source.Items(i));
  }
}

void TNIMBRAParams::Assign(const TNIMBRAParams& Source) {
  BeginUpdate();
  // Source must be a different list, because this one is emptied before anything is copied.
  Clear();
  for (int i = 0; i < Source.Count(); ++i) AddParam().Assign(Source.Items(i));
  EndUpdate();
}

void TNIMBRAParams::AssignTo(plat::TParams& Destination) const {
  Destination.BeginUpdate();
  Destination.Clear();
  for (int i = 0; i < Count(); ++i) Items(i).AssignTo(*Destination.AddParam());
  Destination.EndUpdate();
}

// Order matters and names are compared exactly, although the lookup ignores case.
bool TNIMBRAParams::IsEqual(const TNIMBRAParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TNIMBRAParam& a = Items(i);
    const TNIMBRAParam& b = Other.Items(i);
    // The Variant kinds must agree too: an Int32 7 and an Int64 7 are not equal.
    if (a.Value().Type() != b.Value().Type()) return false;
    if (!a.Value().IsEmpty() && !(a.Value() == b.Value())) return false;
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() || a.Bound() != b.Bound()) {
      return false;
    }
  }
  return true;
}

namespace {

// Keeps empty pieces and does not trim: "A;;B" gives "A", "" and "B", and a trailing semicolon
// adds an empty name.
std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t semicolon = Names.find(';', start);
    names.push_back(Names.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
    if (semicolon == std::string::npos) return names;
    start = semicolon + 1;
  }
}

}  // namespace

Variant TNIMBRAParams::ParamValues(const std::string& Names) const {
  // The semicolon decides the form of the result: one name gives the plain value, several give an
  // array in the order of the names. An unknown name raises.
  if (Names.find(';') == std::string::npos) return ParamByName(Names).Value();
  std::vector<Variant> values;
  for (const std::string& name : SplitNames(Names)) values.push_back(ParamByName(name).Value());
  return Variant(std::move(values));
}

void TNIMBRAParams::SetParamValues(const std::string& Names, const Variant& Values) {
  if (Names.find(';') == std::string::npos) {
    ParamByName(Names).SetValue(Values);
    return;
  }
  const std::vector<std::string> names = SplitNames(Names);
  const std::vector<Variant>& values = Values.AsArray();
  // Stops at the shorter list: "A;B;C" with two values leaves C unchanged. If a name is not found,
  // the values set before it remain.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) ParamByName(names[i]).SetValue(values[i]);
}

// Runs also while an item is being constructed (not yet a parameter).
void TNIMBRAParams::Update(plat::TCollectionItem* Item) {
  (void)Item;
  for (int i = 0; i < Count(); ++i) {
    // Every reference is dropped, since one rename or removal can change the first item for
    // others. The checked cast skips an item whose parameter part does not exist yet, which Item()
    // would cast blindly.
    if (auto* param = dynamic_cast<TNIMBRAParam*>(plat::TCollection::Items(i))) param->FParamRef = nullptr;
  }
}

}  // namespace nimbra
