/*
 * Copies a table's header values, fields and indexes through an open cursor into one settings
 * object that the caller can change.
 */
#include "testkit/alter_settings.h"

#include "engine/core/data_table.h"

namespace testkit {

using namespace nimbra;

TAlterTableSettings AlterSettingsOf(TDataCursor& Cursor) {
  TDataTable& table = Cursor.DataTable();
  TAlterTableSettings s{.LocaleID = table.LocaleID(),
                        .UserMajorVersion = table.UserMajorVersion(),
                        .UserMinorVersion = table.UserMinorVersion(),
                        .Encrypted = table.Encrypted(),
                        .Password = table.Password(),
                        .Description = table.Description(),
                        .IndexPageSize = table.IndexPageSize(),
                        .BlobBlockSize = table.BlobBlockSize()};
  // Field positions count from 1 and the vector from 0, so position 3 lands in Fields[2].
  for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos) s.Fields.push_back(*table.GetFieldDefinitionByPos(pos));
  s.NumberOfIndexes = Cursor.IndexCount();
  // The bound is inclusive because slot 0 comes on top of the count: with two indexes, slots 0, 1
  // and 2 are copied.
  for (uint8_t pos = 0; pos <= s.NumberOfIndexes; ++pos) s.Indexes[pos] = *Cursor.GetIndexDefinition(pos);
  // The full-text slot lies outside the counted indexes and needs its own copy.
  s.Indexes[kTextIndexPos] = *Cursor.GetIndexDefinition(kTextIndexPos);
  return s;
}

}  // namespace testkit
