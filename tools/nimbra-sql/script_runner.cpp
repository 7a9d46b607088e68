/*
 * Runs SQL scripts against one local or remote database and prints the results as text. RunTool
 * parses the options, builds one Runner and hands it the scripts in turn; RunScript cuts a script
 * into pieces with the engine's scanner and passes them to Statement or Directive. The Runner
 * carries state between the pieces: the plan, live and row-limit settings, the last statement,
 * which .save needs, and the values waiting for the next statement. Statement errors are printed
 * and the script goes on, while a UsageError ends the run with exit code 2.
 */
#include "tools/nimbra-sql/script_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testkit/column_text.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"
#include "engine/util/locale_string_list.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/plan_words.h"
#include "platform/rtl/cp1252.h"
#include "testkit/record_table.h"

namespace nimbra::sqltool {

using plat::Cp1252ToUtf8;
using plat::Utf8ToCp1252;
using exprtest::Trimmed;

// stol stops at the first character it cannot use, so Used is compared with the length to refuse
// "12a". The exception thrown for that is caught just below, which gives malformed and overflowing
// numbers the same usage error.
int32_t Number(const std::string& Text, const std::string& What) {
  try {
    size_t Used = 0;
    const long Value = std::stol(Text, &Used);
    if (Used != Text.size()) throw std::invalid_argument(Text);
    return static_cast<int32_t>(Value);
  } catch (const std::exception&) {
    throw UsageError{What + " needs a number, not '" + Text + "'"};
  }
}

// The two vectors run in step: Starts[n] is the offset of Lines[n] in Text. "a\r\nb\n" gives the
// lines "a", "b" and "" with the starts 0, 3 and 5. Even an empty text gives one empty line.
ScriptLines SplitLines(const std::string& Text) {
  ScriptLines Out;
  size_t Start = 0;
  for (size_t At = 0;; ++At) {
    // The pass at the end of the text acts as a line end, so a last line without a newline is
    // stored too. It is tested before Text[At] is looked at.
    const bool End = At == Text.size();
    if (!End && Text[At] != '\n' && Text[At] != '\r') continue;
    Out.Starts.push_back(Start);
    Out.Lines.push_back(Text.substr(Start, At - Start));
    if (End) break;
    // A carriage return with a line feed behind it is one line end; without this step it would
    // produce an extra empty line and shift the numbers in messages.
    if (Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n') ++At;
    Start = At + 1;
  }
  return Out;
}

namespace {

// Every "dd.dd.dddd dd:dd:dd" becomes "<time>".
std::string MaskTimestamps(const std::string& Text) {
  static constexpr std::string_view kShape = "00.00.0000 00:00:00";
  std::string Out;
  size_t i = 0;
  while (i < Text.size()) {
    // A "0" in the shape stands for a digit, other characters stand for themselves. Requiring the
    // full length here keeps Text[i + k] inside the text.
    bool Match = i + kShape.size() <= Text.size();
    for (size_t k = 0; Match && k < kShape.size(); ++k) {
      const char C = Text[i + k];
      Match = kShape[k] == '0' ? C >= '0' && C <= '9' : C == kShape[k];
    }
    if (Match) {
      Out += "<time>";
      i += kShape.size();
    } else {
      Out += Text[i++];
    }
  }
  return Out;
}

// Text with every Name, and the path it ends (a folder on a server), as DIR.
std::string MaskName(std::string Text, const std::string& Name) {
  // An empty name would be found at every position and the loop would not end.
  if (Name.empty()) return Text;
  for (size_t At = Text.find(Name); At != std::string::npos; At = Text.find(Name, At)) {
    // After a slash the match is the end of a path, so the start moves back to the blank or quote
    // before it. With the name "shop", "open /a/b/shop failed" has At 10 and From 5, and becomes
    // "open DIR failed".
    size_t From = At;
    if (At > 0 && Text[At - 1] == '/') {
      while (From > 0 && std::string_view(" '\"").find(Text[From - 1]) == std::string_view::npos) --From;
    }
    Text.replace(From, At + Name.size() - From, "DIR");
    // The search goes on behind the inserted "DIR", so a name such as "D" is not found again in
    // its own replacement.
    At = From + 3;
  }
  return Text;
}

// A malformed fixture line is a usage error of the script.
template <typename Step>
auto ScriptStep(Step Run) {
  try {
    // Returning the call's result also works for a step that returns nothing, so the directives
    // and the column parser share this wrapper.
    return Run();
  } catch (const testkit::TableScriptError& E) {
    throw UsageError{E.what()};
  }
}

// Prints the position and, after "#", the field number, which is what index keys refer to.
// Attributes that are empty or zero are left out, so a plain column gives a short line.
std::string DescribeField(TDataCursor& Cursor, uint16_t Pos) {
  const TFieldDefinition& F = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
  std::string Text = "  " + std::to_string(Pos) + " #" + std::to_string(F.FieldNum) + " " + F.FieldName + " " +
                     FieldTypeToSQLStr(F.DataType, F.SubType, F.DataSize, F.DataDecimals);
  if (F.Required) Text += " NOT NULL";
  if (!F.Default.empty()) Text += " DEFAULT '" + F.Default + "'";
  if (!F.Minimum.empty()) Text += " MIN '" + F.Minimum + "'";
  if (!F.Maximum.empty()) Text += " MAX '" + F.Maximum + "'";
  if (F.CharCase != 0) Text += " CHARCASE " + std::to_string(F.CharCase);
  if (F.Compression != 0) Text += " COMPRESS " + std::to_string(F.Compression);
  if (!F.Description.empty()) Text += " DESCRIPTION '" + F.Description + "'";
  if (F.Hidden) Text += " HIDDEN";
  return Text;
}

// Index keys hold field numbers, not positions, so the columns are searched for the number. The
// record ID and record hash have numbers of their own and are tested first. A number that is not
// found is printed as "#" and the number.
std::string KeyFieldName(TDataCursor& Cursor, uint16_t Number) {
  if (Number == kRecordIDFieldNum) return "RecordID";
  if (Number == kRecordHashFieldNum) return "RecordHash";
  for (uint16_t Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    if (Cursor.GetPhysicalFieldDefinitionByPos(Pos).FieldNum == Number) {
      return Cursor.GetPhysicalFieldDefinitionByPos(Pos).FieldName;
    }
  }
  return "#" + std::to_string(Number);
}

std::string DescribeIndex(TDataCursor& Cursor, uint8_t Pos) {
  // The definition is dereferenced without a test, so the caller must pass a position that has
  // one; Describe checks the text index for null before it calls this.
  const TIndexDefinition& I = *Cursor.GetIndexDefinition(Pos);
  std::string Text = "  index " + std::to_string(Pos) + " '" + I.IndexName + "'";
  if (I.KeyUnique) Text += " UNIQUE";
  if (I.KeyCaseInsensitive) Text += " NOCASE";
  Text += " (";
  for (uint8_t k = 0; k < I.KeyFieldCount; ++k) {
    Text += (k > 0 ? ", " : "") + KeyFieldName(Cursor, I.KeyFields[k]) + (I.KeyDescendingFields[k] ? " DESC" : "");
  }
  Text += ")";
  if (I.KeyCompressionType != 0) Text += " COMPRESS " + std::to_string(I.KeyCompressionType);
  if (I.NoKeyStatistics) Text += " NOKEYSTATS";
  return Text;
}

// Text split at commas outside quotes and parentheses, parts trimmed.
std::vector<std::string> SplitParams(const std::string& Text) {
  // One part exists from the start, so an empty text gives one empty part, which SetParams then
  // refuses.
  std::vector<std::string> Parts(1);
  int Depth = 0;
  bool Quoted = false;
  for (const char Ch : Text) {
    // A doubled quote inside a literal flips the state twice and leaves it as it was. "T(10,2) 1,
    // T 'a,b'" gives "T(10,2) 1" and "T 'a,b'": the first comma is at depth 1 and the last is
    // quoted.
    if (Ch == '\'') Quoted = !Quoted;
    if (!Quoted && Ch == '(') ++Depth;
    if (!Quoted && Ch == ')') --Depth;
    if (!Quoted && Depth == 0 && Ch == ',') {
      Parts.emplace_back();
      continue;
    }
    Parts.back() += Ch;
  }
  for (std::string& Part : Parts) Part = Trimmed(Part);
  return Parts;
}

// The blank flag decides first, as the bytes of a blank value have no meaning. Byte columns are
// printed as hex of at most 64 bytes, and other types go through the engine's conversion to a
// string.
std::string ValueText(const TFieldDefinition& Field, const uint8_t* Value, bool Blank) {
  if (Blank) return "NULL";
  if (Field.DataType == kTypeBytes || Field.DataType == kTypeVarBytes) {
    std::string Hex;
    char Digits[3];
    for (size_t i = 0; i < std::min<size_t>(Field.DataSize, 64); ++i) {
      std::snprintf(Digits, sizeof Digits, "%02x", Value[i]);
      Hex += Digits;
    }
    return Hex;
  }
  // The conversion works in place, so the buffer must hold the larger of the stored value and the
  // string of up to 513 bytes. A 4-byte field gets 520 + 64 = 584 bytes.
  std::vector<uint8_t> Buffer(std::max<size_t>(Field.DataSize, 520) + 64, 0);
  std::memcpy(Buffer.data(), Value, Field.DataSize);
  if (!ConvertFieldData(Field.DataType, Field.DataSize, Field.DataDecimals, kTypeString, 513, 0, Buffer.data())) {
    return "?";
  }
  return reinterpret_cast<const char*>(Buffer.data());
}

// A BLOB's value: a memo's text with \n, \r, \t and \\ escaped, other BLOBs
// in hex, cut after 64 bytes with the total length.
std::string BlobText(TDataCursor& Result, uint16_t FieldPos, uint8_t* Record) {
  const TFieldDefinition& Field = Result.GetFieldDefinitionByPos(FieldPos);
  int32_t Size = 0;
  Result.OpenBlob(FieldPos, Record, kBlobRead, false, false, Size);
  // A negative size is treated as zero, since the cast would turn it into a huge allocation.
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max(Size, 0)));
  int32_t Got = 0;
  try {
    // A failing read must not leave the BLOB open, so the handler frees it and passes the
    // exception on; the normal path frees it after the block. An empty BLOB is opened and freed
    // without a read.
    if (Size > 0) Result.GetBlob(FieldPos, Record, 0, Bytes.data(), Size, Got, false);
  } catch (...) {
    Result.FreeBlob(FieldPos, Record, false, false);
    throw;
  }
  Result.FreeBlob(FieldPos, Record, false, false);
  Bytes.resize(static_cast<size_t>(std::max(Got, 0)));
  std::string Text;
  // Line breaks and tabs are written as escapes so that a row stays on one line. The backslash is
  // escaped too, which keeps a real line break distinct from a backslash followed by "n".
  if (Field.SubType == kSubTypeMemo) {
    for (const uint8_t Byte : Bytes) {
      switch (Byte) {
        case '\n': Text += "\\n"; break;
        case '\r': Text += "\\r"; break;
        case '\t': Text += "\\t"; break;
        case '\\': Text += "\\\\"; break;
        default: Text += static_cast<char>(Byte);
      }
    }
    return Text;
  }
  char Digits[3];
  for (size_t i = 0; i < std::min<size_t>(Bytes.size(), 64); ++i) {
    std::snprintf(Digits, sizeof Digits, "%02x", Bytes[i]);
    Text += Digits;
  }
  // A BLOB of 100 bytes prints 128 hex digits and then "... (100 bytes)"; one of exactly 64 bytes
  // gets no suffix.
  if (Bytes.size() > 64) Text += "... (" + std::to_string(Bytes.size()) + " bytes)";
  return Text;
}

}  // namespace

TDataDirectory* Runner::OpenLocal() {
  const bool Memory = O_.Dir == "Memory";
  // mkdir fails when the folder is already there, which is the ordinary case, so its result is not
  // looked at.
  if (!Memory) ::mkdir(O_.Dir.c_str(), 0777);
  if (O_.Password) session_->AddPassword(Utf8ToCp1252(*O_.Password));
  if (O_.Private) {
    ::mkdir(O_.Private->c_str(), 0777);
    session_->SetPrivateDirectory(*O_.Private);
  }
  // A folder is opened under the fixed database name "Skript" with its path beside it; the
  // in-memory database has a name of its own and no path.
  return session_->OpenDataDirectory(Memory ? "Memory" : "Skript", Memory ? "" : O_.Dir, false, false, false);
}

TDataDirectory* Runner::OpenRemote() {
  // The last colon separates the port, so the host may contain colons: "::1:12005" gives the host
  // "::1" and the port 12005. ParseOptions has already made sure that there is a colon.
  const size_t Colon = O_.Remote->rfind(':');
  session_->SetIsRemote(true);
  session_->SetUserName(Utf8ToCp1252(O_.User));
  TRemoteConnection& Remote = session_->Remote();
  Remote.Settings().Host = O_.Remote->substr(0, Colon);
  Remote.Settings().Port = Number(O_.Remote->substr(Colon + 1), "--remote");
  const char* Password = std::getenv("NIMBRA_REMOTE_PASSWORD");
  Remote.Settings().Password = Utf8ToCp1252(Password != nullptr ? Password : "");
  Remote.SetIsEncrypted(O_.Encrypt);
  // A variable that is not set became an empty string above, so unset and empty end here alike,
  // before a connection is made.
  if (Remote.Settings().Password.empty()) throw UsageError{"--remote needs the password in NIMBRA_REMOTE_PASSWORD"};
  Remote.Connect();
  LogIn(Remote);
  if (O_.Password) session_->AddPassword(Utf8ToCp1252(*O_.Password));
  return session_->OpenDataDirectory(Utf8ToCp1252(O_.Database), "", false, false, true);
}

// The tool has no one to ask for other credentials: the login callback is
// asked only after the server refused the ones given, and the run ends
// with the engine's error for a refused login instead of a silent abort.
void Runner::LogIn(TRemoteConnection& Remote) {
  // The callback gets the address of this local, so it must not stay installed after the function
  // returns normally. A lambda used as a plain function pointer cannot capture, hence the untyped
  // argument.
  bool refused = false;
  Remote.SetLoginCallback(&refused, [](void* Refused, std::string&, std::string&) {
    *static_cast<bool*>(Refused) = true;
    return false;
  });
  try {
    Remote.Login();
  } catch (const plat::EAbort&) {
    Remote.SetLoginCallback(nullptr, nullptr);
    // An abort during which the callback was not asked has some other cause and is passed on
    // unchanged.
    if (!refused) throw;
    engine_.RaiseError(NIMBRA_REMOTEINVLOGIN, {.RemoteName = Remote.GetRemoteLocation()});
  }
  Remote.SetLoginCallback(nullptr, nullptr);
}

// Without --stable the text passes through untouched. A remote run masks the database name first
// and then DIR, as the two can differ. For "Memory" there is no folder to hide, so the word itself
// stays readable.
std::string Runner::Masked(std::string Text) const {
  if (!O_.Stable) return Text;
  Text = MaskTimestamps(Text);
  if (O_.Remote) return MaskName(MaskName(Text, Utf8ToCp1252(O_.Database)), O_.Dir);
  if (O_.Dir == "Memory") return Text;
  return MaskName(Text, O_.Dir);
}

std::string Runner::PlanLines(std::string Plan) const {
  // Erasing one character removes the carriage return and leaves the line feed, so the plan's
  // lines end like the tool's other output.
  for (size_t At; (At = Plan.find("\r\n")) != std::string::npos;) Plan.erase(At, 1);
  if (O_.Stable) {
    constexpr std::string_view In = " rows affected in ";
    // The text between " rows affected in " and " seconds" is replaced, so "5 rows affected in
    // 0.031 seconds" becomes "5 rows affected in S seconds". The search resumes at At + 1, so it
    // moves on even when " seconds" is not found.
    for (size_t At = Plan.find(In); At != std::string::npos; At = Plan.find(In, At + 1)) {
      const size_t From = At + In.size();
      const size_t To = Plan.find(" seconds", From);
      if (To != std::string::npos) Plan.replace(From, To - From, "S");
    }
  }
  return Masked(Plan);
}

void Runner::PrintError(const ENIMBRAEngineError& E) const {
  out_ << "ERROR " << E.ErrorCode() << ": " << Masked(E.what()) << "\n";
}

// Misuse of the directive throws and ends the script, while an engine error is printed and
// returned as false, which ends the script only with --bail. The words are split at white space,
// so neither the folder nor the table name can contain a blank.
bool Runner::SaveResult(const std::string& Args, size_t Line) {
  std::istringstream Words(Args);
  std::string Dir, Table;
  Words >> Dir >> Table;
  if (Table.empty()) throw UsageError{"line " + std::to_string(Line) + ": .save DIR TABLE expected"};
  if (statement_ == nullptr) throw UsageError{"line " + std::to_string(Line) + ": no statement to save"};
  try {
    // A folder spelled exactly like the one on the command line is passed as an empty name, as
    // SaveResultToTable is then to use the statement's own database.
    statement_->SaveResultToTable(Dir == O_.Dir ? "" : Utf8ToCp1252(Dir), Table, false);
    return true;
  } catch (const ENIMBRAEngineError& E) {
    PrintError(E);
    return false;
  }
}

bool Runner::Describe(const std::string& Table) {
  CreatePending();
  // The last statement's result goes first: an INTO table is open
  // exclusively while its statement lives.
  statement_.reset();
  try {
    // The table is opened shared, as describing it changes nothing. The cursor is local to this
    // block and closes on the error path as well.
    auto Cursor = testkit::OpenTableCursor(*directory_, Table, {.Exclusive = false});
    out_ << "TABLE " << Cursor->TableName() << " locale " << Cursor->LocaleID() << " version "
              << Cursor->UserMajorVersion() << "." << Cursor->UserMinorVersion() << " last autoinc "
              << Cursor->LastAutoIncID() << " page " << Cursor->IndexPageSize() << " block "
              << Cursor->BlobBlockSize() << " encrypted " << Cursor->Encrypted() << " description '"
              << Cp1252ToUtf8(Cursor->Description()) << "' rows " << Cursor->RecordCount() << "\n";
    for (uint16_t Pos = 1; Pos <= Cursor->PhysicalFieldCount(); ++Pos) {
      out_ << Cp1252ToUtf8(DescribeField(*Cursor, Pos)) << "\n";
    }
    // Positions run from 0 up to and including IndexCount, so a count of 2 prints the indexes 0, 1
    // and 2.
    for (uint8_t Pos = 0; Pos <= Cursor->IndexCount(); ++Pos) out_ << Cp1252ToUtf8(DescribeIndex(*Cursor, Pos)) << "\n";
    const TIndexDefinition* Text = Cursor->GetIndexDefinition(kTextIndexPos);
    // The text index sits at a position of its own outside that loop. A missing definition or one
    // without key fields means there is none, and the stop words and character sets are then left
    // out too.
    if (Text != nullptr && Text->KeyFieldCount > 0) {
      out_ << Cp1252ToUtf8(DescribeIndex(*Cursor, kTextIndexPos)) << "\n";
      std::string Words;
      const TLocaleStringList& Stop = Cursor->TextStopWords();
      for (int i = 0; i < Stop.Count(); ++i) Words += (i > 0 ? " " : "") + Stop.Strings(i);
      out_ << "  stop words '" << Cp1252ToUtf8(Words) << "' space chars '"
                << Cp1252ToUtf8(CharSetToStr(Cursor->TextSpaceChars())) << "' include chars '"
                << Cp1252ToUtf8(CharSetToStr(Cursor->TextIncludeChars())) << "'\n";
    }
    return true;
  } catch (const ENIMBRAEngineError& E) {
    PrintError(E);
    return false;
  }
}

// Index comes in as the directive's line and is passed on to .rows, which reads the lines below
// it; RunScript resumes after the line it holds on return. False means a printed engine error from
// .save or .describe; the other directives return true or throw.
bool Runner::Directive(const std::vector<std::string>& Lines, size_t& Index) {
  const std::string Text = Trimmed(Lines[Index]);
  const size_t Space = Text.find_first_of(" \t");
  const std::string Name = Text.substr(0, Space);
  const std::string Args = Space == std::string::npos ? "" : Trimmed(Text.substr(Space));
  // Index counts from 0, messages count lines from 1.
  const size_t Line = Index + 1;
  // The order of the names does not matter, since they are compared whole. For .plan and .live
  // exactly "on" switches on; other text, or none, switches off.
  if (Name == ".table") ScriptStep([&] { tables_->DefineTable(Args, Line); });
  else if (Name == ".index") ScriptStep([&] { tables_->DefineIndex(Args, Line); });
  else if (Name == ".rows") ScriptStep([&] { tables_->LoadRows(Args, Lines, Index); });
  else if (Name == ".plan") plan_ = Args == "on";
  else if (Name == ".live") live_ = Args == "on";
  else if (Name == ".maxrows") max_rows_ = Number(Args, ".maxrows");
  else if (Name == ".save") return SaveResult(Args, Line);
  else if (Name == ".params") SetParams(Args, Line);
  else if (Name == ".describe") return Describe(Args);
  else throw UsageError{"line " + std::to_string(Line) + ": unknown directive " + Name};
  return true;
}

// Each value takes one flag byte, 0 for NULL and 1 otherwise, followed by DataSize bytes, and its
// definition records where that slot starts. The set is built in a local and stored at the end, so
// a new .params line replaces an earlier one instead of adding to it.
void Runner::SetParams(const std::string& Args, size_t Line) {
  const auto Fail = [&](const std::string& Why) { throw UsageError{"line " + std::to_string(Line) + ": " + Why}; };
  Params P;
  for (const std::string& Item : SplitParams(Args)) {
    int Depth = 0;
    size_t Split = 0;
    // The type ends at the first blank outside parentheses: "T(10, 2) 5" is split at position 8,
    // not at the blank inside the brackets, so the type is "T(10, 2)" and the value "5".
    for (; Split < Item.size(); ++Split) {
      Depth += Item[Split] == '(' ? 1 : Item[Split] == ')' ? -1 : 0;
      if (Depth == 0 && Item[Split] == ' ') break;
    }
    // The column grammar expects a name before the type, so a dummy "p" is put in front.
    const testkit::FieldSpec Type = ScriptStep([&] { return testkit::ParseColumnSpec("p " + Item.substr(0, Split), Line); });
    std::string Value = Split < Item.size() ? Trimmed(Item.substr(Split)) : "";
    if (Value.empty()) Fail(".params TYPE VALUE expected");
    // NULL is recognised before the quotes are removed, so 'NULL' in quotes is an ordinary text.
    // The length test below keeps a single quote character from being taken for both ends of a
    // literal.
    const bool Null = Value == "NULL";
    if (Value.size() >= 2 && Value.front() == '\'' && Value.back() == '\'') Value = Value.substr(1, Value.size() - 2);
    TFieldDefinition Definition;
    Definition.DataType = Type.DataType;
    Definition.SubType = Type.SubType;
    Definition.DataDecimals = Type.Decimals;
    // A string needs one byte more than its length for the closing zero. A BLOB's slot holds two
    // 4-byte numbers. Zero marks the types whose size is asked from the table builder below.
    Definition.DataSize = Type.DataType == kTypeString ? Type.Length + 1
                          : Type.DataType == kTypeBytes || Type.DataType == kTypeVarBytes ? Type.Length
                          : Type.DataType == kTypeBlob ? 8
                                                        : 0;
    if (Definition.DataSize == 0) {
      // Fixed sizes: as the column grammar's table would store them.
      testkit::TableSpec Spec{.Name = "p", .Fields = {Type}};
      Definition.DataSize = testkit::TableDefinition(Spec).FieldDefinitions.front().DataSize;
    }
    Definition.Offset = static_cast<uint16_t>(P.Buffer.size());
    // The extra 64 bytes are working room and are cut off again at the end of the pass, so the
    // slots lie directly behind one another: a string of length 10 takes 1 + 11 bytes, and the
    // next offset is 12.
    P.Buffer.resize(P.Buffer.size() + 1 + Definition.DataSize + 64, 0);
    // The pointer is good only until the buffer grows again, so it is taken after the resize and
    // used within this pass.
    uint8_t* Slot = P.Buffer.data() + Definition.Offset;
    Slot[0] = Null ? 0 : 1;
    if (!Null && Definition.DataType == kTypeBlob) {
      P.LongValues.push_back(Value);
      const uint32_t Length = static_cast<uint32_t>(Value.size());
      // The count is taken after the value was added, so the first long value has the number 1.
      // Both numbers are written with the lowest byte first: a length of 300 is stored as 44, 1,
      // 0, 0.
      const uint32_t Index = static_cast<uint32_t>(P.LongValues.size());
      for (int i = 0; i < 4; ++i) Slot[1 + i] = static_cast<uint8_t>(Length >> (8 * i));
      for (int i = 0; i < 4; ++i) Slot[5 + i] = static_cast<uint8_t>(Index >> (8 * i));
    } else if (!Null) {
      // The conversion works in place, so the buffer has to hold both the text and the converted
      // value. It starts zeroed, which supplies the closing zero that memcpy does not copy and
      // that Value.size() + 1 counts.
      std::vector<uint8_t> Converted(std::max<size_t>(Value.size() + 1, std::max<size_t>(Definition.DataSize, 513)) + 64, 0);
      std::memcpy(Converted.data(), Value.data(), Value.size());
      if (!ConvertFieldData(kTypeString, static_cast<int32_t>(Value.size() + 1), 0, Definition.DataType,
                            Definition.DataSize, Definition.DataDecimals, Converted.data())) {
        Fail("'" + Cp1252ToUtf8(Value) + "' is no " + Item.substr(0, Split) + " value");
      }
      std::memcpy(Slot + 1, Converted.data(), Definition.DataSize);
    }
    P.Buffer.resize(Definition.Offset + 1u + Definition.DataSize);
    P.Definitions.push_back(Definition);
  }
  params_ = std::move(P);
}

// The header loop and the row loop skip hidden columns by the same test, which keeps values under
// their headings. Records are fetched one after another into a single buffer until GetNextRecord
// returns something other than 0.
void Runner::PrintResult(TDataCursor& Result) {
  std::string Header;
  for (uint16_t i = 1; i <= Result.FieldCount(); ++i) {
    const TFieldDefinition& Field = Result.GetFieldDefinitionByPos(i);
    if (Field.Hidden) continue;
    Header += (Header.empty() ? "" : " | ") + Field.FieldName + " " +
              FieldTypeToSQLStr(Field.DataType, Field.SubType, Field.DataSize, Field.DataDecimals);
  }
  out_ << Cp1252ToUtf8(Header) << "\n";
  std::vector<uint8_t> Record(Result.RecordSize());
  int32_t Rows = 0;
  // A server's result comes this many rows a request.
  Result.SetRecordsToRead(100);
  Result.SetToBegin();
  while (Result.GetNextRecord(Record.data()) == 0) {
    std::string Line;
    // A flag is needed here, because the first value may be an empty text and an empty Line would
    // then drop the separator.
    bool FirstColumn = true;
    for (uint16_t i = 1; i <= Result.FieldCount(); ++i) {
      const TFieldDefinition& Field = Result.GetFieldDefinitionByPos(i);
      if (Field.Hidden) continue;
      std::vector<uint8_t> Value(Field.DataSize + 16u, 0);
      bool Blank = true;
      Result.GetField(i, Record.data(), Value.data(), Blank);
      // A blank BLOB is not opened: it goes to ValueText, which prints NULL.
      const bool Blob = Field.DataType == kTypeBlob && !Blank;
      Line += (FirstColumn ? "" : " | ") + (Blob ? BlobText(Result, i, Record.data()) : ValueText(Field, Value.data(), Blank));
      FirstColumn = false;
    }
    out_ << Cp1252ToUtf8(Line) << "\n";
    ++Rows;
  }
  out_ << "(" << Rows << " rows, " << (statement_->IsLiveResult() ? "live" : "canned") << ")\n";
}

// Prepares and runs one statement and prints its rows or its count. Line and Column are where it
// starts in the script, so that the engine's messages name script positions. False means an error
// was printed; the caller decides whether to go on.
bool Runner::Statement(const std::string& Sql, int32_t Line, int32_t Column) {
  CreatePending();
  if (O_.Echo) out_ << Cp1252ToUtf8(Sql) << "\n";
  try {
    // The statement is kept in the member after the function returns, so .save can still use its
    // result. It takes the place of the previous one here.
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    statement_->SetWantLiveResult(live_);
    statement_->SetMaxNumOfRows(max_rows_);
    statement_->PrepareStatement(Sql, Line, Column);
    // The callback is a plain function pointer, so the Runner travels as Self. The Runner owns the
    // statement, so it is there whenever a log line arrives.
    statement_->SetLogCallback(this, [](void* Self, const std::string& Message) {
      Runner& R = *static_cast<Runner*>(Self);
      R.out_ << "log: " << R.Masked(Cp1252ToUtf8(Message)) << "\n";
      return true;
    });
    TDataCursor* Result = nullptr;
    std::string Plan;
    const std::optional<Params> Values = std::move(params_);
    // Moving from an optional leaves it engaged with emptied contents, so it is reset explicitly;
    // otherwise the next statement would seem to have parameters.
    params_.reset();
    std::vector<const TFieldDefinition*> Definitions;
    std::vector<std::string_view> LongValues;
    if (Values) {
      // The pointers and views refer to the contents of Values, which stays unchanged until the
      // end of this block and so covers both the execution and the printing of the rows.
      for (const TFieldDefinition& Definition : Values->Definitions) Definitions.push_back(&Definition);
      for (const std::string& Value : Values->LongValues) LongValues.push_back(Value);
    }
    statement_->ExecuteStatement(Result, {Definitions, Values ? Values->Buffer : std::vector<uint8_t>{}, LongValues},
                                 plan_, Plan);
    // A null cursor means the statement has no result set, so the number of affected rows is
    // printed instead.
    if (Result != nullptr) PrintResult(*Result);
    else out_ << "(" << statement_->RowsAffected() << " rows affected)\n";
    if (plan_) out_ << PlanLines(Cp1252ToUtf8(Plan));
    return true;
  } catch (const ENIMBRAEngineError& E) {
    // The engine's class has its own handler ahead of the general one because it carries an error
    // code to print.
    PrintError(E);
    return false;
  } catch (const std::exception& E) {
    // An error of the evaluation (an overflow, an invalid operation) is the
    // statement's error like any other; a server reports it as 11279.
    out_ << "ERROR " << NIMBRA_REMOTEUNKNOWN << ": " << Masked(E.what()) << "\n";
    return false;
  }
}

bool Runner::RunScript(std::string Utf8Text) {
  // The converted text, its lines and the scanner's copy are what a long
  // script holds while it runs: the UTF-8 original goes at once.
  const std::string Text = Utf8ToCp1252(std::exchange(Utf8Text, std::string()));
  const ScriptLines Split = SplitLines(Text);
  const std::vector<std::string>& Lines = Split.Lines;
  const std::vector<size_t>& LineStarts = Split.Starts;
  // The engine's scanner finds the statements' ends and their positions.
  ExpTokenArena Arena;
  TExpressionParser Scanner(nullptr, Arena);
  Scanner.SetErrorCode(NIMBRA_SQLPARSE);
  Scanner.SetErrorContext("SQL script");
  // Restarts the scanner at the given line with its number counted from 1, so positions stay those
  // of the whole script although the scanner sees just the rest of the text. Past the last line it
  // gets an empty text, which ends the loop below. The views point into Text, which is declared
  // earlier and outlives the scanner.
  const auto StartAtLine = [&](size_t Index) {
    Scanner.SetExpression(Index < Lines.size() ? std::string_view(Text).substr(LineStarts[Index]) : "",
                          static_cast<int32_t>(Index + 1), 1);
    Scanner.NextToken();
  };
  bool Ok = true;
  try {
    StartAtLine(0);
    while (!Scanner.CheckToken(tkEnd)) {
      const size_t LineIndex = static_cast<size_t>(std::max(Scanner.CurLine() - 1, 0));
      // The token must be the first thing on its line besides blanks: in "  .plan on" the column
      // is 3 and the first other character is at offset 2. In "SELECT 1; .plan on" the dot is
      // further right, so that text is treated as SQL.
      const bool LineStart = LineIndex < Lines.size() &&
                             static_cast<size_t>(Scanner.CurColumn() - 1) == Lines[LineIndex].find_first_not_of(" \t");
      if (Scanner.CheckToken('.') && LineStart) {
        // Directive may move this copy forward over the rows it read, and the scanner restarts on
        // the line after it. Directive lines are not SQL, so their remaining text must not reach
        // the scanner.
        size_t Index = LineIndex;
        const bool Success = Directive(Lines, Index);
        Ok = Ok && Success;
        if (!Success && O_.Bail) return false;
        StartAtLine(Index + 1);
        continue;
      }
      const int32_t StartLine = Scanner.CurLine();
      const int32_t StartColumn = Scanner.CurColumn();
      // The start is marked before the tokens are read, and StatementAsString below returns the
      // text from there. The scanner does the reading, so a semicolon inside a literal or comment
      // does not end the statement.
      Scanner.MarkStatement();
      while (!Scanner.CheckToken(tkEnd) && !Scanner.CheckToken(';')) Scanner.NextToken();
      const bool Semicolon = Scanner.CheckToken(';');
      // Stepping past the semicolon lets the next pass begin with the following statement's first
      // token. A last statement may end with the script instead.
      if (Semicolon) Scanner.NextToken();
      std::string Sql = Scanner.StatementAsString();
      const bool Success = Statement(Sql, StartLine, StartColumn);
      Ok = Ok && Success;
      if (!Success && O_.Bail) return false;
    }
  } catch (const ENIMBRAEngineError& E) {
    // A literal, name or comment left open: the script cannot go on.
    PrintError(E);
    return false;
  }
  return Ok;
}

namespace {

constexpr const char* kUsage =
    "usage: nimbra-sql [--live] [--plan] [--max-rows N] [--password PW] [--private DIR] [--stable] [--echo] "
    "[--bail] [-c SQL] DIR [SCRIPT.sql ...]\n"
    "       nimbra-sql --remote HOST:PORT --user NAME [--database NAME] [--encrypt] [options] DIR [SCRIPT.sql ...]\n"
    "       (remote: the password in NIMBRA_REMOTE_PASSWORD)\n";

Options ParseOptions(const std::vector<std::string>& Args) {
  Options O;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& A = Args[i];
    // The index moves on as the value is taken, so the value is not examined as an option. A is
    // bound to the option before that, so the message names the option.
    const auto Next = [&]() -> std::string {
      if (i + 1 >= Args.size()) throw UsageError{A + " needs a value"};
      return Args[++i];
    };
    if (A == "--live") O.Live = true;
    else if (A == "--plan") O.Plan = true;
    else if (A == "--max-rows") O.MaxRows = Number(Next(), A);
    else if (A == "--stable") O.Stable = true;
    else if (A == "--echo") O.Echo = true;
    else if (A == "--bail") O.Bail = true;
    else if (A == "-c") O.Command = Next();
    else if (A == "--password") O.Password = Next();
    else if (A == "--private") O.Private = Next();
    else if (A == "--remote") O.Remote = Next();
    else if (A == "--user") O.User = Next();
    else if (A == "--database") O.Database = Next();
    else if (A == "--encrypt") O.Encrypt = true;
    else if (!A.empty() && A[0] == '-') throw UsageError{"unknown option " + A};
    else if (O.Dir.empty()) O.Dir = A;
    else O.Scripts.push_back(A);
  }
  // These checks come after the loop because the options may stand in any order. OpenRemote relies
  // on them for the colon and the user name.
  if (O.Dir.empty()) throw UsageError{"no database folder given"};
  if (O.Remote) {
    if (O.User.empty()) throw UsageError{"--remote needs --user"};
    if (O.Remote->rfind(':') == std::string::npos) throw UsageError{"--remote needs HOST:PORT"};
    if (O.Database.empty()) O.Database = O.Dir;
  }
  return O;
}

// The whole stream in one string, read in blocks: no second copy.
std::string ReadAll(std::istream& In) {
  std::string Text;
  // The last block is usually short: read then reports failure, but gcount still tells how much
  // arrived. 70,000 bytes come as 65,536 and 4,464, and the next read, with a count of 0, ends the
  // loop.
  char Block[65536];
  while (In.read(Block, sizeof Block) || In.gcount() > 0) Text.append(Block, static_cast<size_t>(In.gcount()));
  return Text;
}

}  // namespace

int RunTool(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out, std::ostream& Err) {
  // Help is looked for before the options are parsed, so it is printed even when the other
  // arguments would be refused.
  for (const std::string& A : Args) {
    if (A == "--help" || A == "-h") {
      Out << kUsage;
      return 0;
    }
  }
  try {
    const Options O = ParseOptions(Args);
    // One Runner serves the -c text and the script files alike, so a .plan or .maxrows in one is
    // still in force in the next.
    Runner R(O, Out);
    bool Ok = true;
    if (O.Command) {
      Ok = R.RunScript(*O.Command);
    } else if (O.Scripts.empty()) {
      Ok = R.RunScript(ReadAll(In));
    }
    for (const std::string& Script : O.Scripts) {
      std::ifstream File(Script);
      if (!File) throw UsageError{"cannot read " + Script};
      // The call stands on the left of &&, so a script runs even after an earlier one failed, and
      // one failure is enough to make the exit code 1.
      Ok = R.RunScript(ReadAll(File)) && Ok;
      if (!Ok && O.Bail) break;
    }
    return Ok ? 0 : 1;
  } catch (const UsageError& E) {
    // Wrong usage is answered with the usage text. Other exceptions, such as a connection that
    // cannot be made, print just their message but share the exit code 2.
    Err << "nimbra-sql: " << E.Message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& E) {
    Err << "nimbra-sql: " << E.what() << "\n";
    return 2;
  }
}

// Errors and results go into the same stream, so the transcript shows them in the order they
// arose. The input is empty, so a call without -c or a script file runs an empty script.
std::string RunToolTranscript(const std::vector<std::string>& Args) {
  std::istringstream NoInput;
  std::ostringstream Output;
  const int Status = RunTool(Args, NoInput, Output, Output);
  return Output.str() + "(exit " + std::to_string(Status) + ")\n";
}

std::vector<std::string> CorpusScripts(const std::string& Folder) {
  std::vector<std::string> Scripts;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    if (Entry.path().extension() == ".sql") Scripts.push_back(Entry.path().string());
  }
  // A directory is listed in no fixed order, so the paths are sorted to give the same sequence on
  // each run. Subfolders are not entered.
  std::sort(Scripts.begin(), Scripts.end());
  return Scripts;
}

}  // namespace nimbra::sqltool
