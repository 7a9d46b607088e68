// ForOpenTableFiles: a step run on each of a table's three files (data,
// index, BLOB) that is open, in that order: what an operation bracket over
// the whole table does to each of them.
#pragma once

#include "engine/core/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"

namespace nimbra {

template <typename Step>
void ForOpenTableFiles(TDataTable& Table, Step Do) {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&Table.DataFile()),
                              static_cast<TBufferedFile*>(&Table.IndexFile()),
                              static_cast<TBufferedFile*>(&Table.BlobFile())}) {
    if (file->IsOpen()) Do(*file);
  }
}

}  // namespace nimbra
