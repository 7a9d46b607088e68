// The schema description format: broken descriptions fail with file:line
// messages; the generator's spelling rule.
#include <gtest/gtest.h>

#include "marketplace/schema/schema_codegen.h"
#include "marketplace/schema/schema_model.h"

namespace market::schema {
namespace {

const std::string kHeader =
    "schema T\n"            // line 1
    "prefix TT_\n"          // 2
    "version 1\n"           // 3
    "simple 1 string : TXWSDLString\n"  // 4
    "simple 2 int : TXWSDLInt\n";       // 5

// Each case names a message, or a part of one, that its body must cause. The validator runs only
// on text that parsed without errors, so a case aimed at one of its rules must be well formed line
// by line, or the expected message never appears.
TEST(SchemaParser, BrokenDescriptionsFailWithFileAndLine) {
  struct Case {
    const char* what;
    std::string body;  // from line 6 on
    std::string error;
  } cases[] = {
      {"duplicate id", "record 1 R\n", "t.schema:6: class id 1 is already used by string (line 4)"},
      {"duplicate name", "record 7 String\n", "t.schema:6: class String is already declared (line 4)"},
      {"id too large", "record 20000 R\n", "t.schema:6: class id 20000 is not below 20000"},
      {"unknown type", "record 7 R\n  element a Nothing\n", "t.schema:7: unknown type Nothing"},
      {"unknown base", "record 7 R : Nothing\n", "t.schema:6: unknown base Nothing"},
      {"kind against base", "request 7 R : string\n",
       "t.schema:6: a request is based on an abstract class or a request"},
      {"simple without framework base", "simple 7 S : string\n",
       "t.schema:6: a simple class is based on a framework value class"},
      {"names equal ignoring case", "record 7 A\n  element Name1 string\nrecord 8 B : A\n  element nAME1 int\n",
       "t.schema:9: property nAME1 equals another ignoring case (line 7)"},
      {"underscore on a plain word", "record 7 R\n  element _size string\n",
       "t.schema:7: \"_\" is only for the reserved words tag, type, name, label, unit, in, program: _size"},
      {"reserved word without underscore", "record 7 R\n  element type string\n",
       "t.schema:7: the reserved word type is spelled _type"},
      {"record attribute", "record 7 R\n  element e string\nrecord 8 Q\n  attribute a R\n",
       "t.schema:9: attribute a has the type R, which is no simple or enumeration value"},
      {"cycle", "record 7 A\n  element b B\nrecord 8 B\n  element a A\n",
       "t.schema:6: construction never ends: A -> B -> A"},
      {"cycle through the base", "record 7 A\n  element b B\nrecord 8 B : A\n",
       "construction never ends"},
      {"list without list class", "record 7 R\n  element a int list\n", "t.schema:7: no list class of int is declared"},
      {"list of an unknown element", "list 7 Nothing\n", "t.schema:6: unknown element class Nothing"},
      {"list class as a type", "list 8 int\nrecord 7 R\n  element a int_Array\n",
       "t.schema:8: a member names the element type and \"list\""},
      {"elements on a derived value", "derived 7 D : string\n  element e string\n",
       "t.schema:7: a derived simple class holds attributes only"},
      {"members on a root", "record 7 R\nroot 8 E : R\n  element e string\n",
       "t.schema:8: a class of this kind holds no members"},
      {"enum without flag", "enum 7 E\n  value A\n", "t.schema:6: an enumeration is \"strict\" or \"open\""},
      {"strict enumeration without values", "enum 7 E strict\n", "t.schema:6: the strict enumeration E holds no value"},
      {"strict enumeration short of its count", "enum 7 E strict expect 3\n  value A\n  value B\n",
       "t.schema:6: the strict enumeration E holds 2 of its 3 values and would refuse the others"},
      {"open enumeration without values or count", "enum 7 E open\n",
       "t.schema:6: the open enumeration E holds no value and states no \"expect\" count"},
      {"values above the count", "enum 7 E open expect 1\n  value A\n  value B\n",
       "t.schema:6: E holds 2 values, more than the 1 expected"},
      {"duplicate value", "enum 7 E open\n  value A\n  value A\n", "t.schema:8: duplicate value \"A\""},
      {"more members than expected", "record 7 R expect 1\n  element a string\n  element b string\n",
       "t.schema:6: R holds 2 members, more than the 1 expected"},
      {"unknown line", "recrod 7 R\n", "t.schema:6: unknown line \"recrod\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseSchema(kHeader + c.body, "t.schema", errors));
    // Stops the test when there is no message, because errors[0] below would read past the end of
    // an empty vector.
    ASSERT_FALSE(errors.empty());
    bool found = false;
    // One mistake can give several messages, so any of them may match. In "enum without flag" the
    // class is not stored, and its value line then falls to the simple class int and adds "values
    // belong to enumerations".
    for (const auto& e : errors) found = found || e.find(c.error) != std::string::npos;
    EXPECT_TRUE(found) << errors[0];
  }
  // The stray member line is met while reading, so its message comes first, ahead of the ones
  // about the missing schema and prefix lines, which are added after the last line.
  std::vector<std::string> errors;
  EXPECT_FALSE(ParseSchema("element a string\n", "m.schema", errors));
  EXPECT_EQ(errors.at(0), "m.schema:1: element outside a class");
  errors.clear();
  EXPECT_FALSE(ParseSchema("", "empty.schema", errors));
  EXPECT_EQ(errors.at(0), "empty.schema:1: missing \"schema\" line");
}

// Puts forms that are easy to break into one valid text: a comment after a class line, a value
// with a blank inside, a record that lists its own type, a reserved word with "_", and open
// enumerations below their count.
TEST(SchemaParser, AValidDescriptionKeepsFileOrderAndDetails) {
  std::vector<std::string> errors;
  const auto schema = ParseSchema(kHeader +
                                      "enum 7 Colour strict  # comment\n"
                                      "  value Dark Blue\n"
                                      "record 8 Node expect 9\n"
                                      "  element children Node list\n"
                                      "  attribute _Type Colour\n"
                                      "list 9 Node\n"
                                      // Open enumerations may hold fewer values than they have.
                                      "enum 10 Partial open expect 5\n"
                                      "  value A\n"
                                      "enum 11 Later open expect 3\n",
                                  "t.schema", errors);
  ASSERT_TRUE(schema) << errors.at(0);
  EXPECT_EQ(schema->prefix, "TT_");
  // Two classes come from the header and five from the text. The indexes below follow file order:
  // 2 Colour, 3 Node, 4 Node_Array, 5 Partial, 6 Later.
  ASSERT_EQ(schema->classes.size(), 7u);
  EXPECT_EQ(schema->classes[5].values, std::vector<std::string>{"A"});
  EXPECT_EQ(schema->classes[6].expect, 3);
  EXPECT_EQ(schema->classes[2].values, std::vector<std::string>{"Dark Blue"});
  EXPECT_TRUE(schema->classes[2].strict);
  EXPECT_EQ(schema->classes[3].expect, 9);
  EXPECT_EQ(schema->classes[4].name, "Node_Array");
  const auto files = GenerateSchema(*schema, 2);
  // Equal sizes, with every listed name found, mean that both functions agree on the set of files,
  // provided the list repeats no name.
  EXPECT_EQ(files.size(), GeneratedFileNames("t", 2).size());
  for (const auto& name : GeneratedFileNames("t", 2)) EXPECT_EQ(files.count(name), 1u) << name;
  // Generation is a pure function of the description.
  EXPECT_EQ(GenerateSchema(*schema, 2), files);
}

// The calls file lists a call only where both root classes exist, in byte
// order of the call names (upper case before lower case).
TEST(SchemaCodegen, CallsFileListsCallsWithBothRootsInByteOrder) {
  std::vector<std::string> errors;
  std::string text = kHeader + "abstract 3 AbstractRequestType\nabstract 4 AbstractResponseType\n";
  int id = 5;
  // The calls are given out of byte order, so the expected order cannot come from file order.
  for (const char* call : {"GetItemsAwaitingFeedback", "GetItemTransactions", "GetItem", "Lonely", "GeteBayTime"}) {
    const std::string c = call;
    text += "request " + std::to_string(id++) + " " + c + "RequestType : AbstractRequestType\n";
    text += "root " + std::to_string(id++) + " " + c + "Request : " + c + "RequestType\n";
    if (c == "Lonely") continue;  // a request without a response is no call
    text += "response " + std::to_string(id++) + " " + c + "ResponseType : AbstractResponseType\n";
    text += "root " + std::to_string(id++) + " " + c + "Response : " + c + "ResponseType\n";
  }
  // A response root of another kind's name does not make a call either.
  text += "request " + std::to_string(id++) + " OddRequestType : AbstractRequestType\n";
  // OddResponse has the name a response root would have but is of kind response, so Odd must be
  // missing from the result.
  text += "root " + std::to_string(id++) + " OddRequest : OddRequestType\n";
  text += "response " + std::to_string(id++) + " OddResponse : AbstractResponseType\n";
  const auto schema = ParseSchema(text, "t.schema", errors);
  ASSERT_TRUE(schema) << errors.at(0);
  const std::string calls = GenerateSchema(*schema, 1).at("t_calls.h");
  std::vector<std::string> lines;
  // The newline at the start of the search text accepts only lines that begin with the macro, not
  // other mentions of it.
  for (size_t at = 0; (at = calls.find("\nSCHEMA_CALL(", at)) != std::string::npos;) {
    const size_t end = calls.find('\n', at + 1);
    lines.push_back(calls.substr(at + 1, end - at - 1));
    // end is the newline that closes this line and also the one the next match starts with; going
    // on from end + 1 would miss a call on the line directly below.
    at = end;
  }
  // GetItem is a prefix of the next two and comes first. After it "T" sorts before "s", and GetI
  // before Gete, because upper-case letters have the lower byte values.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "SCHEMA_CALL(GetItem, TT_GetItemRequest, TT_GetItemResponse)",
                       "SCHEMA_CALL(GetItemTransactions, TT_GetItemTransactionsRequest, TT_GetItemTransactionsResponse)",
                       "SCHEMA_CALL(GetItemsAwaitingFeedback, TT_GetItemsAwaitingFeedbackRequest, "
                       "TT_GetItemsAwaitingFeedbackResponse)",
                       "SCHEMA_CALL(GeteBayTime, TT_GeteBayTimeRequest, TT_GeteBayTimeResponse)"}));
  // The header must undefine the macro at its end, so that a user can include it again with
  // another definition.
  EXPECT_NE(calls.find("\n#undef SCHEMA_CALL\n"), std::string::npos);
}

// "_name" stays because its "_" stands before a lower-case letter, while "_Name" loses it and gets
// one at the end. In "set_Extra-Large" only the "-" is unusable, yet the rule also appends "_". A
// lone digit cannot start an identifier, so 2 gets "v_" in front and becomes v_2_.
TEST(SchemaCodegen, OneSpellingRuleForUnusableNames) {
  struct Case {
    const char* name;
    const char* spelled;
  } cases[] = {{"itemId", "itemId"},   {"_name", "_name"},  {"_Name", "Name_"},     {"class", "class_"},
               {"linux", "linux_"},    {"unix", "unix_"},   {"set_Extra-Large", "set_Extra_Large_"},
               {"a__b", "a_b_"},       {"Value", "Value_"}, {"Count", "Count_"},    {"set_2", "set_2"},
               {"2", "v_2_"}};
  for (const auto& c : cases) EXPECT_EQ(SpellIdentifier(c.name), c.spelled) << c.name;
}

}  // namespace
}  // namespace market::schema
