// CursorDataSet: a TNIMBRADataSet over one cursor on a named table of an
// open database, for the dataset tests and the dataset behaviour suite.
//
//   testkit::CursorDataSet ds(database, {.TableName = "Artikel"});
//   ds.Open();
//
// The database is an engine database (TDataDirectory) or a connected
// database component; over a component the dataset registers as its client
// while open (so the component's disconnect closes it first) and forgets a
// component freed before it. The four import/export/stream
// virtuals run the dataset's shared routines on the open cursor, or on a
// cursor of their own while the dataset is closed. AfterCursorOpen lets a
// test shape the cursor (expression fields) before the dataset reads it;
// FailNextBufferGrowth makes the next index switch fail its buffer
// re-allocation.
#pragma once

#include <functional>
#include <string>

#include "engine/components/nimbra_dataset.h"

namespace nimbra {
class TDataDirectory;
class TNIMBRADatabase;
}

namespace testkit {

struct CursorDataSetOptions {
  std::string TableName{};
  std::string IndexName{};  // UTF-8; "" the primary index
  bool Exclusive = false;
  bool ReadOnly = false;
};

class CursorDataSet : public nimbra::TNIMBRADataSet {
 public:
  CursorDataSet(nimbra::TDataDirectory& Database, CursorDataSetOptions Options, plat::TComponent* Owner = nullptr);
  CursorDataSet(nimbra::TNIMBRADatabase& Database, CursorDataSetOptions Options, plat::TComponent* Owner = nullptr);
  ~CursorDataSet() override;

  CursorDataSetOptions& Options() { return options_; }
  std::function<void(nimbra::TDataCursor&)> AfterCursorOpen;
  bool FailNextBufferGrowth = false;

  void SwitchIndex(const std::string& IndexName) { SwitchToIndex(IndexName); }
  uint8_t* KeyBufferOf(int Slot) { return KeyBuffer(Slot); }

  void ImportTable(const nimbra::TDataSetTransferOptions& Options) override;
  void ExportTable(const nimbra::TDataSetTransferOptions& Options) override;
  void LoadFromStream(plat::TStream& Stream) override;
  void SaveToStream(plat::TStream& Stream) override;

 protected:
  nimbra::TDataCursor* CreateHandle() override;
  void DestroyHandle() override;
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;
  void GrowBufferList(int Count) override;

 private:
  // The open cursor, or a new one on the table while closed.
  template <typename Step>
  void WithCursor(Step&& StepToRun);

  nimbra::TDataDirectory& Directory() const;

  nimbra::TDataDirectory* database_ = nullptr;
  nimbra::TNIMBRADatabase* component_ = nullptr;
  CursorDataSetOptions options_;
};

}  // namespace testkit
