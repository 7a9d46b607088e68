// Fuzz target: any bytes as an in-memory table file. Loading either
// succeeds or refuses with EDatabaseError; a refused load leaves the rows as
// they were, and loaded rows can be read and saved again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/data/mem_dataset.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/mem_dataset_fuzz_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  plat::TMemDataSet ds;
  ds.FieldDefs().Add("Id", plat::ftString, 4);
  ds.FieldDefs().Add("Nr", plat::ftSmallint);
  ds.FieldDefs().Add("Descr", plat::ftMemo);
  ds.Open();
  ds.AppendRecord({plat::Variant("keep")});
  try {
    ds.LoadFromFile(path);
    for (ds.First(); !ds.Eof(); ds.Next())
      for (plat::TField* f : ds.Fields()) (void)f->AsString();
    ds.SaveToFile(path);
  } catch (const plat::EDatabaseError&) {
    if (ds.RecordCount() != 1) std::abort();
    ds.First();
    if (ds.FieldByName("Id").AsString() != "keep") std::abort();
  }
  ::unlink(path);
  return 0;
}
