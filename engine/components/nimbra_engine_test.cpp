// The engine component's own surface: settings shared through the instance,
// the text conversions (SQL literals that always read back, time texts,
// conversion errors quoting the input as given) and administration of a
// client engine, which acts on nothing.
#include "engine/components/nimbra_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/testkit/component_test_fixture.h"
#include "engine/util/text_form.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Adds nothing to the shared fixture; the separate name gives these tests their own suite.
class NIMBRAEngineTest : public testkit::ComponentTest {};

// Reads Literal as one SQL string expression: quoted pieces ('' is a quote)
// joined by "+" with #nn characters. Fails the test on anything else.
std::string ReadSQLLiteral(const std::string& Literal) {
  // Collects the decoded text. For 'O''Neil' it takes O, turns the doubled quote into one, takes
  // Neil and stops at the last quote.
  std::string value;
  size_t i = 0;
  bool first = true;
  while (i < Literal.size()) {
    // From the second piece on a "+" must come first. EXPECT_EQ records a mismatch but goes on, so
    // the index still advances and the loop ends.
    if (!first) {
      EXPECT_EQ(Literal[i], '+') << Literal;
      ++i;
    }
    first = false;
    if (Literal[i] == '#') {
      size_t end = i + 1;
      while (end < Literal.size() && Literal[end] >= '0' && Literal[end] <= '9') ++end;
      // The digits between # and end are the character code: for #13, i + 1 to end covers "13",
      // giving a carriage return.
      value += static_cast<char>(std::stoi(Literal.substr(i + 1, end - i - 1)));
      i = end;
      continue;
    }
    EXPECT_EQ(Literal[i], '\'') << Literal;
    for (++i;; ++i) {
      // The bounds test has to precede the access below, or a literal without its closing quote
      // would be read past its end.
      if (i >= Literal.size()) {
        ADD_FAILURE() << "unterminated: " << Literal;
        return value;
      }
      if (Literal[i] != '\'') {
        value += Literal[i];
      } else if (i + 1 < Literal.size() && Literal[i + 1] == '\'') {
        value += '\'';
        // Skips the second quote of the pair; otherwise it would be taken for the closing one.
        ++i;
      } else {
        ++i;
        break;
      }
    }
  }
  return value;
}

// The order matters: both settings are written before SetActive(true), since the last step shows
// that an active engine refuses them and keeps 4711.
TEST_F(NIMBRAEngineTest, TwoComponentsShowTheSameSettings) {
  TNIMBRAEngine first;
  TNIMBRAEngine second;
  first.SetServerMainPort(4711);
  EXPECT_EQ(second.ServerMainPort(), 4711);
  second.SetTableDataExtension("dat2");
  EXPECT_EQ(first.TableDataExtension(), ".dat2");
  first.SetActive(true);
  EXPECT_TRUE(second.Active());
  EXPECT_THROW(second.SetServerMainPort(1), plat::EDatabaseError);
  EXPECT_EQ(first.ServerMainPort(), 4711);
}

// Checks the exact text and, separately, that it decodes to the input. Control characters leave
// the quotes as #nn, and a text starting with one gets an empty '' in front, so the expression
// begins with a string: "\r\nX" becomes ''+#13+#10+'X'.
TEST_F(NIMBRAEngineTest, QuotedSQLStrAlwaysReadsBackAsItsInput) {
  struct Case {
    std::string Input;
    std::string Quoted;
  };
  const std::vector<Case> cases = {
      {"O'Neil", "'O''Neil'"},
      {"", "''"},
      {"\r\nX", "''+#13+#10+'X'"},
      {"a\r\nb", "'a'+#13+#10+'b'"},
      {"end\t", "'end'+#9"},
      {"\x01", "''+#1"},
      {"Größe Müller", "'Größe Müller'"},
      {"'; DROP TABLE Watcher; --", "'''; DROP TABLE Watcher; --'"},
  };
  for (const Case& c : cases) {
    const std::string quoted = TNIMBRAEngine::QuotedSQLStr(c.Input);
    EXPECT_EQ(quoted, c.Quoted) << c.Input;
    EXPECT_EQ(ReadSQLLiteral(quoted), c.Input) << quoted;
  }
}

TEST_F(NIMBRAEngineTest, TimeDateAndBooleanTexts) {
  // A TDateTime counts days, so five minutes are 5 / 1440.
  const plat::TDateTime five_past_midnight = 5.0 / (24 * 60);
  EXPECT_EQ(TNIMBRAEngine::TimeToAnsiStr(five_past_midnight, false), "12:05 AM");
  EXPECT_EQ(TNIMBRAEngine::TimeToAnsiStr(five_past_midnight, true), "00:05");
  // A quarter of a second past 10:30 shows that the fraction does not disturb the minutes.
  const plat::TDateTime half_past_ten = (10 * 3600 + 30 * 60 + 0.25) / 86400.0;
  EXPECT_EQ(TNIMBRAEngine::TimeToAnsiStr(half_past_ten, true), "10:30");
  EXPECT_EQ(TNIMBRAEngine::DateToAnsiStr(TNIMBRAEngine::AnsiStrToDate("2024-02-29")), "2024-02-29");
  EXPECT_TRUE(TNIMBRAEngine::AnsiStrToBoolean("true"));
  EXPECT_FALSE(TNIMBRAEngine::AnsiStrToBoolean("FALSE"));
  EXPECT_EQ(TNIMBRAEngine::BooleanToAnsiStr(true), "True");
}

TEST_F(NIMBRAEngineTest, ConversionErrorsQuoteTheInputAsGiven) {
  struct Case {
    std::string Input;
    std::function<void(const std::string&)> Parse;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"yes", [](const std::string& V) { TNIMBRAEngine::AnsiStrToBoolean(V); }, "'yes' is not a valid boolean"},
      {"jä", [](const std::string& V) { TNIMBRAEngine::AnsiStrToBoolean(V); }, "'jä' is not a valid boolean"},
      {"2024-13-01", [](const std::string& V) { TNIMBRAEngine::AnsiStrToDate(V); },
       "'2024-13-01' is not a valid date"},
      {"25:00", [](const std::string& V) { TNIMBRAEngine::AnsiStrToTime(V); }, "'25:00' is not a valid time"},
      {"Mai 2024", [](const std::string& V) { TNIMBRAEngine::AnsiStrToDateTime(V); },
       "'Mai 2024' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    try {
      c.Parse(c.Input);
      // Reached only if the parser accepted the input, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.Input << " parsed";
    } catch (const plat::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

// The engine keeps its default type. Outputs start with values that differ from those passed to
// the add calls (false against true, 2 against 4), so an unwanted write would show.
TEST_F(NIMBRAEngineTest, AClientEngineAdministersNothing) {
  TNIMBRAEngine engine;
  plat::TStringList names;
  // Not active yet, so the call raises; the same call succeeds after SetActive(true).
  EXPECT_THROW(engine.GetServerUserNames(names), plat::EDatabaseError);
  engine.SetActive(true);
  engine.AddServerUser("Admin", "geheim", "Verwalter", true, 4);
  // Put in so that the count of 0 proves the list was cleared and not merely left alone.
  names.Add("stale");
  engine.GetServerUserNames(names);
  EXPECT_EQ(names.Count(), 0);

  std::string password = "kept €", description;
  bool admin = false;
  uint16_t max_connections = 2;
  engine.GetServerUser("Admin", password, description, admin, max_connections);
  EXPECT_EQ(password, "kept €");
  EXPECT_FALSE(admin);
  EXPECT_EQ(max_connections, 2);

  TDatabaseRights rights{drRead, drBackup};
  engine.AddServerDatabaseUser("Data", "Admin", {drRead});
  engine.GetServerDatabaseUser("Data", "Admin", rights);
  EXPECT_EQ(rights, (TDatabaseRights{drRead, drBackup}));

  TServerEvent event;
  event.EventDescription = "Nächtlich";
  engine.GetServerEvent("Nightly", event);
  EXPECT_EQ(event.EventDescription, "Nächtlich");

  const TLogRecord record = engine.GetServerLogRecord(1);
  EXPECT_EQ(record, TLogRecord{});
  EXPECT_EQ(engine.GetServerLogCount(), 0);
  TServerSessionInfo info;
  info.UserName = "kept";
  EXPECT_FALSE(engine.GetServerSessionInfo(1, info));
  EXPECT_EQ(info.UserName, "kept");
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
}

}  // namespace
}  // namespace nimbra
