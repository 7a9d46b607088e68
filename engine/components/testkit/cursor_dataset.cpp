/*
 * Implements a dataset whose cursor comes from an engine database or from a database component.
 * Each constructor sets one of database_ and component_, and Directory resolves the one that
 * applies. Opening goes through CreateHandle, which registers with a component, and DestroyHandle
 * takes the registration back. The four transfer methods go through WithCursor, which lends them
 * the open cursor or a short-lived one.
 */
#include "engine/components/testkit/cursor_dataset.h"

#include <memory>
#include <new>

#include "engine/components/nimbra_database.h"
#include "engine/core/data_directory.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/cp1252.h"

namespace testkit {

using namespace nimbra;

namespace {

std::unique_ptr<TDataCursor> OpenCursorOn(TDataDirectory& Database, const CursorDataSetOptions& Options) {
  auto cursor = std::make_unique<TDataCursor>(Database, false);
  cursor->SetTableName(plat::Utf8ToCp1252(Options.TableName));
  cursor->SetExclusive(Options.Exclusive);
  cursor->SetReadOnly(Options.ReadOnly);
  cursor->OpenCursor(false, false);
  // The index is selected only once the cursor is open. Option names are UTF-8 and go to the
  // engine as cp1252.
  if (!Options.IndexName.empty()) cursor->SetIndexName(plat::Utf8ToCp1252(Options.IndexName));
  return cursor;
}

}  // namespace

CursorDataSet::CursorDataSet(TDataDirectory& Database, CursorDataSetOptions Options, plat::TComponent* Owner)
    : TNIMBRADataSet(Owner), database_(&Database), options_(std::move(Options)) {}

CursorDataSet::CursorDataSet(TNIMBRADatabase& Database, CursorDataSetOptions Options, plat::TComponent* Owner)
    : TNIMBRADataSet(Owner), component_(&Database), options_(std::move(Options)) {
  // Lets Notification hear of the component's removal and clear component_ before it dangles.
  FreeNotification(component_);
}

CursorDataSet::~CursorDataSet() {
  Destroying();
  try {
    // Must happen in this destructor: once the base destructor runs, virtual calls no longer reach
    // this class's DestroyHandle. Errors are swallowed because an exception leaving a destructor
    // ends the process.
    Close();
  } catch (...) {
  }
  if (component_ != nullptr) component_->UnRegisterClient(this);
}

TDataDirectory& CursorDataSet::Directory() const {
  if (database_ != nullptr) return *database_;
  if (component_ == nullptr || component_->Handle() == nullptr)
    throw plat::EDatabaseError("Cannot perform this operation on a closed database");
  return *component_->Handle();
}

void CursorDataSet::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  TNIMBRADataSet::Notification(AComponent, Operation);
  if (Operation == plat::TOperation::opRemove && AComponent == component_) component_ = nullptr;
}

void CursorDataSet::DestroyHandle() {
  TNIMBRADataSet::DestroyHandle();
  if (component_ != nullptr) component_->UnRegisterClient(this);
}

TDataCursor* CursorDataSet::CreateHandle() {
  std::unique_ptr<TDataCursor> cursor = OpenCursorOn(Directory(), options_);
  // Until release() the unique_ptr owns the cursor, so a throw from the test's hook or from
  // RegisterClient still frees it.
  if (AfterCursorOpen) AfterCursorOpen(*cursor);
  if (component_ != nullptr) component_->RegisterClient(this);
  return cursor.release();
}

void CursorDataSet::GrowBufferList(int Count) {
  if (FailNextBufferGrowth) {
    // Cleared before the throw, so the failure happens once and the next growth reaches the base
    // class.
    FailNextBufferGrowth = false;
    throw std::bad_alloc();
  }
  TNIMBRADataSet::GrowBufferList(Count);
}

// A cursor made here uses the same options as the dataset's own, but AfterCursorOpen is not called
// for it; only CreateHandle does that.
template <typename Step>
void CursorDataSet::WithCursor(Step&& StepToRun) {
  if (Handle()) return StepToRun(*Handle());
  std::unique_ptr<TDataCursor> cursor = OpenCursorOn(Directory(), options_);
  StepToRun(*cursor);
  cursor->CloseCursor(true);
}

void CursorDataSet::ImportTable(const TDataSetTransferOptions& Options) {
  WithCursor([&](TDataCursor& c) { ImportFromFile(c, Options); });
}

void CursorDataSet::ExportTable(const TDataSetTransferOptions& Options) {
  WithCursor([&](TDataCursor& c) { ExportToFile(c, Options); });
}

void CursorDataSet::LoadFromStream(plat::TStream& Stream) {
  WithCursor([&](TDataCursor& c) { LoadCursorFromStream(c, Stream); });
}

void CursorDataSet::SaveToStream(plat::TStream& Stream) {
  WithCursor([&](TDataCursor& c) { SaveCursorToStream(c, Stream); });
}

}  // namespace testkit
