/*
 * Checks how error and request codes become text. A record filled with recognisable values is
 * formatted for each row of the error table, and the result is compared with one the test builds
 * from the row's own message and field list. Further tests pin exact texts, the default text,
 * number formatting, the length limit and the treatment of percent signs. The request names are
 * checked by samples and by their total.
 */
#include "engine/storage/error_table.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/storage/error_codes.h"
#include "engine/core/request_names.h"

namespace nimbra {
namespace {

using F = TErrorField;

// A record whose every field holds a value that names the field.
TErrorRecord MarkedRecord() {
  TErrorRecord r;
  r.ErrorNumber = 1;
  r.OSErrorNumber = 104;
  r.SocketErrorNumber = 105;
  // The numbers all differ, so a text that takes the wrong one is noticed.
  r.Details = {.RemoteName = "<Remote>", .UserName = "<User>", .DatabaseName = "<Database>",
               .TableName = "<Table>", .FieldName = "<Field>", .IndexName = "<Index>",
               .Message = "<Message>", .ProcedureName = "<Procedure>", .EventName = "<Event>",
               .Line = 101, .Column = 102, .SessionID = 103};
  return r;
}

// The text each field of MarkedRecord must produce. The two have to be changed together.
const std::map<F, std::string>& Markers() {
  static const std::map<F, std::string> markers = {
      {F::RemoteName, "<Remote>"}, {F::UserName, "<User>"},   {F::DatabaseName, "<Database>"},
      {F::TableName, "<Table>"},   {F::FieldName, "<Field>"}, {F::IndexName, "<Index>"},
      {F::Message, "<Message>"},   {F::ProcedureName, "<Procedure>"}, {F::EventName, "<Event>"},
      {F::Line, "101"},            {F::Column, "102"},        {F::SessionID, "103"},
      {F::OSErrorNumber, "104"}};
  return markers;
}

// These fields are inserted with %u, the others with %s.
bool IsNumber(F field) {
  return field == F::Line || field == F::Column || field == F::SessionID || field == F::OSErrorNumber;
}

// Every row: its markers match its fields in number and kind, the text shows
// exactly its own fields in their order, and fields it does not name (such as
// the recorded server name of 11290) never appear.
TEST(ErrorTable, EveryRowFillsItsOwnFieldsInOrder) {
  const TErrorRecord record = MarkedRecord();
  for (const TErrorTableRow& row : ErrorTable()) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(TranslateErrorConstant(row.Code), row.Constant);
    const std::string text = FormatErrorText(row.Code, record);
    // A row without a message gives the default text and must list no fields.
    if (row.Message == nullptr) {
      EXPECT_EQ(text, kUnknownErrorText);
      EXPECT_EQ(row.Fields[0], F::None);
      continue;
    }
    std::string expected = row.Message;
    size_t search_from = 0;
    for (F field : row.Fields) {
      // None ends the field list before the array's end.
      if (field == F::None) break;
      const size_t at = expected.find('%', search_from);
      ASSERT_NE(at, std::string::npos) << "more fields than markers";
      EXPECT_EQ(expected[at + 1], IsNumber(field) ? 'u' : 's');
      expected.replace(at, 2, Markers().at(field));
      // The search goes on behind the inserted text: a value of 7 characters put in at 10 moves it
      // to 17, so only markers of the message itself are found.
      search_from = at + Markers().at(field).size();
    }
    EXPECT_EQ(expected.find('%', search_from), std::string::npos) << "more markers than fields";
    EXPECT_EQ(text, expected.substr(0, kMaxErrorTextLength));
    for (const auto& [field, marker] : Markers()) {
      // Numbers are left out because their digits could also belong to the message's own wording.
      if (std::find(row.Fields.begin(), row.Fields.end(), field) == row.Fields.end() &&
          !IsNumber(field)) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker;
      }
    }
  }
}

TEST(ErrorTable, KnownTextsAndPlaceholderOrder) {
  const TErrorRecord r = MarkedRecord();
  struct Case {
    uint16_t code;
    const char* text;
  };
  const Case cases[] = {
      {NIMBRA_INVALIDIDXDESC,
       "Invalid field number '<Field>' specified in the index '<Index>' for the table '<Table>'"},
      {NIMBRA_INVALIDFILTER, "Filter error for the table '<Table>' - <Message> at line 101, column 102"},
      {NIMBRA_OSUNKNOWN,
       "An unknown operating system error 104 occurred with the table or backup file '<Table>'"},
      {NIMBRA_REMOTEUNKNOWN,
       "An unknown error ('<Message>') occurred with the connection to the database server at "
       "'<Remote>', please check the server log"},
      {11303,
       "The procedure user '<User>' does not exist for the database '<Procedure>' on the database "
       "server at '<Remote>'"},
      {10243, "Cannot lock the session (ID: 103)"},
      {NIMBRA_SQLPARSE, "SQL parsing error - <Message> at line 101, column 102"},
      {11290, "The user name is either invalid or blank"},
      {15002, "Error uncompressing data"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatErrorText(c.code, r), c.text) << c.code;
}

TEST(ErrorTable, CodesWithoutMessageGiveTheDefaultText) {
  // 0 and 11284 have a constant but no message; 11316 and 1 have neither.
  for (uint16_t code : {0, 11284, 11316, 1, 8704, 65535}) {
    EXPECT_EQ(FormatErrorText(code, MarkedRecord()), "An unknown error occurred") << code;
  }
  EXPECT_EQ(TranslateErrorConstant(0), "NIMBRA_NONE");
  EXPECT_EQ(TranslateErrorConstant(11284), "NIMBRA_REMOTECALLBACK");
  // 10243 does have a message, so a text can exist without a constant.
  for (uint16_t code : {10243, 11299, 11307, 11315, 11316, 1}) {
    EXPECT_EQ(TranslateErrorConstant(code), "") << code;
  }
}

TEST(ErrorTable, NumbersShowAsUnsigned32Bit) {
  TErrorRecord r;
  // -1 has all 32 bits set and shows as 4294967295. The empty message leaves two spaces in a row.
  r.Details.Line = -1;
  r.Details.Column = 0;
  EXPECT_EQ(FormatErrorText(NIMBRA_SQLPARSE, r), "SQL parsing error -  at line 4294967295, column 0");
}

// The cut counts cp1252 bytes, so 254 bytes of a name full of "ä" (0xE4)
// stay 254 bytes.
TEST(ErrorTable, LongTextsAreCutTo254Bytes) {
  TErrorRecord r;
  r.Details.UserName = std::string(100, '\xE4');
  r.Details.DatabaseName = std::string(100, 'D');
  r.Details.RemoteName = std::string(100, 'R');
  // The full text would be 276 bytes: 200 from the two names and 76 of fixed wording. The cut
  // drops the closing quote and the last 21 letters of the database name.
  const std::string text = FormatErrorText(NIMBRA_REMOTENOTAUTH, r);
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(text, ("The user '" + r.Details.UserName + "' is not authorized to perform this operation "
                   "with the database '" + r.Details.DatabaseName + "'").substr(0, 254));
  r.Details.UserName = "u";
  r.Details.DatabaseName = "d";
  r.Details.RemoteName = "r";
  EXPECT_LT(FormatErrorText(NIMBRA_REMOTENOTAUTH, r).size(), 254u);
}

// Inserted values are never read as format markers.
TEST(ErrorTable, PercentInANameStaysLiteral) {
  TErrorRecord r;
  r.Details.TableName = "%s%u%n%%";
  r.Details.IndexName = "%d";
  EXPECT_EQ(FormatErrorText(NIMBRA_KEYVIOL, r),
            "Duplicate key found in the index '%d' of the table '%s%u%n%%'");
}

TEST(RequestNames, TranslatesKnownCodesOnly) {
  struct Case {
    uint16_t code;
    const char* name;
  };
  const Case cases[] = {
      {0, "REQUEST_CONNECTPARAMS"}, {1, "REQUEST_PING"},           {20, "REQUEST_LOGIN"},
      {780, "REQUEST_CALLBACKRESPONSE"}, {830, "REQUEST_SAVERESULT"}, {840, ""},
      {850, "REQUEST_GETUSERNAMES"}, {1251, "REQUEST_PROCEDURE"},  {1360, "REQUEST_DELETERECORDBLOCK"},
      {2, ""},                      {1361, ""},                    {65535, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslateRequestConstant(c.code), c.name) << c.code;
  int named = 0;
  // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would not
  // end.
  for (int code = 0; code <= 65535; ++code) {
    if (!TranslateRequestConstant(static_cast<uint16_t>(code)).empty()) ++named;
  }
  // The exact total shows a name added or lost anywhere in the range, beyond the samples above.
  EXPECT_EQ(named, 153);
}

}  // namespace
}  // namespace nimbra
