/*
 * Goes through the engine's file class in its in-memory mode, which is set before the name is
 * given and the file created or opened.
 */
#include "testkit/memory_file.h"

#include "engine/storage/engine_file.h"

namespace testkit {

void PutMemoryFile(nimbra::TDataEngine& Engine, const std::string& Name, const std::string& Bytes) {
  nimbra::TEngineFile file(Engine);
  file.SetInMemory(true);
  file.SetFileName(Name);
  file.CreateFile();
  // An empty value skips the write, so the file is created but nothing is put in it.
  if (!Bytes.empty()) file.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  file.CloseFile();
}

std::string GetMemoryFile(nimbra::TDataEngine& Engine, const std::string& Name) {
  nimbra::TEngineFile file(Engine);
  file.SetInMemory(true);
  file.SetFileName(Name);
  file.OpenFile();
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  file.Seek(0, 0);
  if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
  file.CloseFile();
  return bytes;
}

}  // namespace testkit
