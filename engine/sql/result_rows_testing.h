// Tests only: a result cursor's rows as text, one "v|v|v" line per row in
// the cursor's order, hidden columns included unless left out (integers,
// floats cut to four characters, texts and BLOBs as they stand, NULL for a
// blank field).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

// Walks the cursor from its beginning with one reused record buffer and picks each field's
// conversion by its data type, gathering all rows in a single string; the cursor's earlier
// position is not restored.
enum class THiddenColumns { Included, Left };

inline std::string ResultRowsText(TDataCursor& Result, THiddenColumns Hidden = THiddenColumns::Included) {
  std::string Text;
  std::vector<uint8_t> Record(Result.RecordSize());
  Result.SetToBegin();
  while (Result.GetNextRecord(Record.data()) == 0) {
    size_t Shown = 0;
    for (uint16_t Field = 1; Field <= Result.FieldCount(); ++Field) {
      const TFieldDefinition& Definition = Result.GetFieldDefinitionByPos(Field);
      if (Definition.Hidden && Hidden == THiddenColumns::Left) continue;
      // The extra zero byte ends a text that fills all of DataSize, since the last branch reads
      // the value up to its first zero.
      std::vector<uint8_t> Value(Definition.DataSize + 1u, 0);
      bool Blank = true;
      Result.GetField(Field, Record.data(), Value.data(), Blank);
      // Counts printed fields, not positions: with field 1 left out, fields 2 and 3 give "b|c"
      // without a leading bar.
      Text += Shown++ > 0 ? "|" : "";
      if (Blank) {
        Text += "NULL";
      } else if (Definition.DataType == kTypeBlob) {
        int32_t Size = 0;
        int32_t Got = 0;
        Result.OpenBlob(Field, Record.data(), kBlobRead, false, false, Size);
        std::string Blob(static_cast<size_t>(Size), '\0');
        // An empty BLOB is not read, so Got stays 0 and the field prints as nothing, unlike a
        // blank one's NULL.
        if (Size > 0) Result.GetBlob(Field, Record.data(), 0, reinterpret_cast<uint8_t*>(Blob.data()), Size, Got, false);
        Result.FreeBlob(Field, Record.data(), false, false);
        Text += Blob.substr(0, static_cast<size_t>(Got));
      } else if (Definition.DataType == kTypeFloat) {
        double Number;
        std::memcpy(&Number, Value.data(), 8);
        // Cuts without rounding, sign and point counted: 2.999 gives "2.99", -0.25 gives "-0.2"
        // and 1234.5 gives "1234".
        Text += std::to_string(Number).substr(0, 4);
      } else if (Definition.DataType == kTypeLargeInt) {
        int64_t Number;
        std::memcpy(&Number, Value.data(), 8);
        Text += std::to_string(Number);
      } else if (Definition.DataType == kTypeInteger) {
        int32_t Number;
        std::memcpy(&Number, Value.data(), 4);
        Text += std::to_string(Number);
      } else {
        Text += reinterpret_cast<const char*>(Value.data());
      }
    }
    Text += "\n";
  }
  return Text;
}

}  // namespace nimbra
