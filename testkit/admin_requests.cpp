/*
 * Holds a fixed table of sample administration requests, each pairing a layout (code, name, value
 * kinds) with values that fit it. Build fills the table once, on the first call of AdminRequests,
 * and later calls hand out a view of the same data. Kinds and values are parallel lists: value i
 * belongs to kind i, so both must change together.
 */
#include "testkit/admin_requests.h"

namespace testkit {
namespace {

using K = WireKind;

std::vector<AdminRequest> Build() {
  const WireValue name = Text("Eva");
  const WireValue days = Raw({0, 1, 0, 0, 1, 0, 0});
  // The round brackets matter: they give twelve bytes of 1, where braces would give the two bytes
  // 12 and 1.
  const WireValue months = Raw(std::vector<uint8_t>(12, 1));
  // Adding and modifying a user share this layout and its values, so a change here alters both
  // requests.
  const std::vector<K> user = {K::String, K::String, K::String, K::U8, K::U16};
  const std::vector<WireValue> user_values = {name, Text("pw"), Text("Beschreibung"), Num(0), Num(3)};
  // Twelve kinds for the twelve values below. The ninth and the last are Record, where the 7 raw
  // bytes of days and the 12 of months go.
  const std::vector<K> event = {K::String, K::String, K::U8,  K::Double, K::Double, K::Double,
                                K::Double, K::U16,    K::Record, K::U8,   K::U8,     K::Record};
  // Num supplies the values for U8, U16 and Double alike, so the list of kinds is what tells them
  // apart.
  const std::vector<WireValue> event_values = {Text("Sicherung"), Text("nachts"), Num(2), Num(46000), Num(46400),
                                               Num(0),            Num(0),         Num(1), days,       Num(1),
                                               Num(1),            months};
  // Nothing sorts these rows, while the header promises them ascending by code, so a new request
  // must be put in at its place.
  return {
      {{860, "REQUEST_ADDUSER", user}, user_values},
      {{870, "REQUEST_MODIFYUSER", user}, user_values},
      {{880, "REQUEST_DELETEUSER", {K::String}}, {name}},
      {{890, "REQUEST_GETUSER", {K::String}}, {name}},
      {{910, "REQUEST_ADDDB", {K::String, K::String, K::String}}, {Text("Lager"), Text(""), Text("lager")}},
      {{911, "REQUEST_ADDPROC", {K::String, K::String}}, {Text("Zaehlen"), Text("")}},
      {{920, "REQUEST_MODIFYDB", {K::String, K::String, K::String}}, {Text("Lager"), Text(""), Text("lager")}},
      {{921, "REQUEST_MODIFYPROC", {K::String, K::String}}, {Text("Zaehlen"), Text("")}},
      {{930, "REQUEST_DELETEDB", {K::String}}, {Text("Lager")}},
      {{931, "REQUEST_DELETEPROC", {K::String}}, {Text("Zaehlen")}},
      {{940, "REQUEST_GETDB", {K::String}}, {Text("Lager")}},
      {{941, "REQUEST_GETPROC", {K::String}}, {Text("Zaehlen")}},
      {{950, "REQUEST_GETDBUSERNAMES", {K::String}}, {Text("Lager")}},
      {{951, "REQUEST_GETPROCUSERNAMES", {K::String}}, {Text("Zaehlen")}},
      {{960, "REQUEST_ADDDBUSER", {K::String, K::String, K::I32}}, {Text("Lager"), name, Num(1)}},
      {{961, "REQUEST_ADDPROCUSER", {K::String, K::String, K::I32}}, {Text("Zaehlen"), name, Num(1)}},
      {{970, "REQUEST_MODIFYDBUSER", {K::String, K::String, K::I32}}, {Text("Lager"), name, Num(3)}},
      {{971, "REQUEST_MODIFYPROCUSER", {K::String, K::String, K::I32}}, {Text("Zaehlen"), name, Num(1)}},
      {{980, "REQUEST_DELETEDBUSER", {K::String, K::String}}, {Text("Lager"), name}},
      {{981, "REQUEST_DELETEPROCUSER", {K::String, K::String}}, {Text("Zaehlen"), name}},
      {{990, "REQUEST_GETDBUSER", {K::String, K::String}}, {Text("Lager"), name}},
      {{991, "REQUEST_GETPROCUSER", {K::String, K::String}}, {Text("Zaehlen"), name}},
      {{1010, "REQUEST_ADDEVENT", event}, event_values},
      {{1020, "REQUEST_MODIFYEVENT", event}, event_values},
      {{1030, "REQUEST_DELETEEVENT", {K::String}}, {Text("Sicherung")}},
      {{1040, "REQUEST_GETEVENT", {K::String}}, {Text("Sicherung")}},
      {{1050, "REQUEST_MODIFYCONFIG",
        {K::U8, K::U16, K::U16, K::U16, K::U16, K::U16, K::String, K::NameList, K::NameList}},
       {Num(0), Num(5), Num(300), Num(30), Num(600), Num(64), Text("/tmp/"), Names({"*"}), Names({"10.*"})}},
      {{1080, "REQUEST_GETLOGRECORD", {K::I32}}, {Num(1)}},
      {{1210, "REQUEST_GETSESSIONINFO", {K::I32}}, {Num(1)}},
      {{1220, "REQUEST_DISCONNECTSESSION", {K::I32}}, {Num(99)}},
      {{1230, "REQUEST_REMOVESESSION", {K::I32}}, {Num(99)}},
  };
}

}  // namespace

// The static vector is built on first use, which C++ makes safe between threads. It is const and
// lives until the program ends, so the returned span stays valid.
std::span<const AdminRequest> AdminRequests() {
  static const std::vector<AdminRequest> requests = Build();
  return requests;
}

}  // namespace testkit
