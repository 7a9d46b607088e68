// Fuzz target of the copy format's readers: any bytes as a stored copy,
// restored from a copy file, restored from inside a backup and skipped.
// Every outcome is success or an engine error; a successful restore from a
// backup holds exactly TotalBytes.
#include <cstdint>
#include <cstdlib>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/base_file.h"

namespace {

using nimbra::TBaseFile;
using nimbra::TDataEngine;

void Restore(TDataEngine& engine, const uint8_t* data, size_t size) {
  TBaseFile* source = nullptr;
  const int32_t source_handle = engine.CreateFile("fuzz.copy", true, source, false, false);
  source->Write(source_handle, data, static_cast<int32_t>(size));
  TBaseFile* target = nullptr;
  const int32_t target_handle = engine.CreateFile("fuzz.dat", true, target, false, false);
  engine.CloseFile(source, true, source_handle);

  try {
    engine.CopyFromFile(target, target_handle, true, "fuzz.copy", nullptr, nullptr, 0);
  } catch (const nimbra::ENIMBRAEngineError&) {
  }

  bool marked = false;
  bool read_only = false;
  const int32_t backup_handle = engine.OpenFile("fuzz.copy", true, source, marked, read_only, false, false, false);
  for (const int64_t total : {int64_t{0}, int64_t{1000}, int64_t{131072}, static_cast<int64_t>(size)}) {
    source->Seek(backup_handle, 0, 0);
    try {
      engine.CopyFromHandle(target, target_handle, source, backup_handle, total, nullptr, nullptr, 0);
      if (target->FileSize() != total) std::abort();
    } catch (const nimbra::ENIMBRAEngineError&) {
    }
    source->Seek(backup_handle, 0, 0);
    try {
      engine.SkipFromHandle(source, backup_handle, total);
    } catch (const nimbra::ENIMBRAEngineError&) {
    }
  }
  engine.CloseFile(source, true, backup_handle);
  engine.CloseFile(target, true, target_handle);
  engine.DeleteFile("fuzz.copy", true);
  engine.DeleteFile("fuzz.dat", true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine engine;
  if (size > (1u << 20)) return 0;
  Restore(engine, data, size);
  return 0;
}
