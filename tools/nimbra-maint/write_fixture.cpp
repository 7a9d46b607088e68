// nimbra-maint-fixture DIR [--old | --old-encrypted]: writes the test kit's
// fixture table "Moebel" into the folder DIR, for the walk-through of
// nimbra-maint's table commands; with --old instead a version-3 table
// "Lager" written by the test kit's old-table writer (a name, a memo, a BCD
// amount and an auto-increment number; two rows), with --old-encrypted the
// same table as "Tresor", encrypted with the password "geheim". A test
// tool; never installed.
#include <iostream>
#include <string>

#include "engine/util/field_type_codes.h"
#include "testkit/fixture_table.h"
#include "testkit/old_table_writer.h"

namespace {

void WriteOldFixture(const std::string& Folder, const std::string& Name, const std::string& Password) {
  using testkit::OldValue;
  testkit::OldTableDescription t;
  t.Version = 3;
  t.Description = Name;
  t.Password = Password;
  t.Fields = {{.Name = "Name", .DataType = nimbra::kTypeString, .Length = 10},
              {.Name = "Notiz", .DataType = nimbra::kTypeBlob, .SubType = nimbra::kSubTypeMemo},
              {.Name = "Preis", .DataType = nimbra::kTypeBCD, .Decimals = 2},
              {.Name = "Nr", .DataType = nimbra::kTypeInteger, .SubType = nimbra::kSubTypeAutoInc}};
  t.Indexes = {{.Name = "", .KeyFields = {4}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {1}, .Descending = true, .CaseInsensitive = true, .KeySize = 12}};
  t.Rows = {{OldValue::Of("Tisch"), OldValue::Of("kurz"), OldValue::Of(int64_t{199502}), OldValue::Of(int64_t{1})},
            {OldValue::Of("Stuhl"), OldValue::Of(std::string(60, 'x')), OldValue{}, OldValue::Of(int64_t{2})}};
  testkit::SaveOldTable(Folder, Name, testkit::WriteOldTable(t));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[2] : "";
  const bool old = option == "--old" || option == "--old-encrypted";
  if ((argc != 2 && !old) || std::string(argv[1]) == "--help") {
    std::cout << "Usage: nimbra-maint-fixture DIR [--old | --old-encrypted]\nwrites the fixture table Moebel into "
                 "DIR, with --old the version-3 table Lager, with --old-encrypted that table as Tresor, encrypted "
                 "with the password geheim\n";
    return argc == 2 ? 0 : 1;
  }
  try {
    if (option == "--old") {
      WriteOldFixture(argv[1], "Lager", "");
    } else if (old) {
      WriteOldFixture(argv[1], "Tresor", "geheim");
    } else {
      testkit::WriteFixtureTable(argv[1]);
    }
  } catch (const std::exception& e) {
    std::cerr << "nimbra-maint-fixture: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
