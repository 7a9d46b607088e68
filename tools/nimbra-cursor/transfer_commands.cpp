/*
 * Moves records between a table and a file, as delimited text or as a binary stream. The command
 * line is first parsed into one TransferArgs that serves all four commands, then a single function
 * opens the table and branches on the command. Usage errors are raised as TransferUsageError, also
 * for a stream file that cannot be opened. The caller must check the command name first, because
 * the last branch takes whatever the others did not.
 */
#include "transfer_commands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"
#include "platform/rtl/cp1252.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace nimbracursor {

using namespace nimbra;

// A const at namespace scope is local to its source file by default, so the header has to declare
// it extern for main to link to it.
const char* const kTransferUsage =
    "       nimbra-cursor import DIR TABLE FILE [--delimiter C] [--headers] [--fields A,B]\n"
    "                     [--date PICTURE] [--time PICTURE] [--decimal C]\n"
    "       nimbra-cursor export DIR TABLE FILE (the same options)\n"
    "       nimbra-cursor save-stream DIR TABLE OUT [--mode N]\n"
    "       nimbra-cursor load-stream DIR TABLE IN [--mode N]\n";

namespace {

struct TransferArgs {
  std::string Folder, Table, File;
  char Delimiter = ',';
  bool Headers = false;
  std::vector<std::string> Fields;
  TTextFormats Formats;
  int Mode = 0;
};

// Counts bytes, so a character that takes two bytes in UTF-8, such as §, is refused, as is an
// empty value. A tab can be given as the word tab or as a backslash and t.
char OneCharacter(const std::string& Option, const std::string& Value) {
  if (Value == "tab" || Value == "\\t") return '\t';
  if (Value.size() != 1) throw TransferUsageError{Option + " needs one character"};
  return Value[0];
}

// Accepts every option for every command; those a command has no use for, such as --mode with
// export, have no effect. Table and field names are converted to Windows-1252 for the engine,
// while folder and file stay as typed.
TransferArgs Parse(const std::vector<std::string>& Args) {
  TransferArgs T;
  std::vector<std::string> positional;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= Args.size()) throw TransferUsageError{a + " needs a value"};
      return Args[++i];
    };
    if (a == "--delimiter") T.Delimiter = OneCharacter(a, value());
    else if (a == "--headers") T.Headers = true;
    else if (a == "--fields") {
      std::stringstream in(value());
      for (std::string f; std::getline(in, f, ',');) T.Fields.push_back(plat::Utf8ToCp1252(f));
    } else if (a == "--date") T.Formats.DateFormat = value();
    else if (a == "--time") T.Formats.TimeFormat = value();
    else if (a == "--decimal") T.Formats.DecSeparator = OneCharacter(a, value());
    else if (a == "--mode") {
      const std::string& m = value();
      if (m != "0" && m != "1" && m != "2") throw TransferUsageError{"--mode takes 0, 1 or 2"};
      // The check above leaves just "0", "1" and "2", so the digit gives 0 to 2, which Run casts
      // to TStreamMode unchecked.
      T.Mode = m[0] - '0';
    } else if (a.rfind("--", 0) == 0) throw TransferUsageError{"unknown option " + a};
    else positional.push_back(a);
  }
  if (positional.size() != 3) throw TransferUsageError{"needs a folder, a table and a file"};
  T.Folder = positional[0];
  T.Table = plat::Utf8ToCp1252(positional[1]);
  T.File = positional[2];
  return T;
}

// Without --fields every field is taken, BLOBs included; otherwise the named ones in the order
// given. Only one of the two loops adds anything.
std::vector<TFieldDefinition> Columns(TDataCursor& Cursor, const TransferArgs& T) {
  std::vector<TFieldDefinition> Out;
  if (T.Fields.empty()) {
    for (uint16_t i = 1; i <= Cursor.FieldCount(); ++i) Out.push_back(Cursor.GetFieldDefinition(i));
  }
  for (const std::string& Name : T.Fields) Out.push_back(Cursor.GetFieldDefinitionByName(Name));
  return Out;
}

int Run(const std::string& Command, const TransferArgs& T) {
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  testkit::TestDatabase db(engine, T.Folder);
  auto cursor = testkit::OpenTableCursor(db.Directory(), T.Table, {.Exclusive = false});
  if (Command == "import") {
    TImportOptions O{.FileToImport = T.File, .Delimiter = T.Delimiter, .Formats = T.Formats, .ReadHeaders = T.Headers};
    // With --headers the column list stays empty, so --fields plays no part in such an import.
    if (!T.Headers) {
      for (const TFieldDefinition& F : Columns(*cursor, T)) O.Columns.emplace_back(F);
    }
    const int32_t imported = ImportTable(*cursor, O);
    std::cout << "imported " << imported << "\n";
  } else if (Command == "export") {
    const int32_t exported = ExportTable(*cursor, {.ExportToFile = T.File, .Delimiter = T.Delimiter,
                                                   .Columns = Columns(*cursor, T), .Formats = T.Formats,
                                                   .WriteHeaders = T.Headers});
    std::cout << "exported " << exported << "\n";
  } else if (Command == "save-stream") {
    // The stream is complete in memory before the file is opened, so an engine error leaves an
    // existing file untouched.
    const std::vector<uint8_t> S = SaveToStream(*cursor, static_cast<TStreamMode>(T.Mode), false);
    std::ofstream out(T.File, std::ios::binary);
    out.write(reinterpret_cast<const char*>(S.data()), static_cast<std::streamsize>(S.size()));
    // Catches a failed open too, since writing to such a stream does nothing and leaves its error
    // state set.
    if (!out) throw TransferUsageError{"cannot write " + T.File};
    std::cout << "saved " << S.size() << " bytes\n";
  } else {
    std::ifstream in(T.File, std::ios::binary);
    if (!in) throw TransferUsageError{"cannot read " + T.File};
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> S((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The result is a difference of two counts, the second taken after ForceRefresh: 980 before
    // and 1000 after prints "loaded 20".
    const int32_t before = cursor->RecordCount();
    LoadFromStream(*cursor, S.data(), S.size(), {.Mode = static_cast<TStreamMode>(T.Mode)});
    cursor->ForceRefresh();
    std::cout << "loaded " << cursor->RecordCount() - before << "\n";
  }
  return 0;
}

}  // namespace

// Must name exactly the commands Run handles; a name added here alone would run as load-stream.
bool IsTransferCommand(const std::string& Command) {
  return Command == "import" || Command == "export" || Command == "save-stream" || Command == "load-stream";
}

int RunTransferCommand(const std::string& Command, const std::vector<std::string>& Args) {
  return Run(Command, Parse(Args));
}

}  // namespace nimbracursor
