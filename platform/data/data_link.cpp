/*
 * Passes a dataset's changes on to the links that follow it. An event enters
 * TDataSource::DataEvent, goes through NotifyLinks to each attached link, and TDataLink::DataEvent
 * adjusts the link's window before it calls the matching virtual. State changes take their own
 * path: source and link each compare with the state they last saw and stay silent when nothing
 * changed. TMasterDataLink turns these calls into refresh or disable callbacks for a detail
 * dataset.
 */
#include "platform/data/data_link.h"

#include <algorithm>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"

namespace plat {

// --- TDataSource -----------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Marks the source first so that SetDataSet below sends no state event. Each link removes itself
  // from links_ when detached, which ends the loop.
  Destroying();
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Checked before anything changes, so a refused dataset leaves the old link intact.
  if (dataset && IsLinkedTo(dataset)) DatabaseError(db_texts::kCircularDataLink, this);
  if (dataset_) {
    dataset_->RemoveDataSource(this);
    dataset_->RemoveFreeNotification(this);
  }
  dataset_ = dataset;
  if (dataset_) {
    dataset_->AddDataSource(this);
    dataset_->FreeNotification(this);
  }
  if (!IsDestroying()) DataEvent(deUpdateState, nullptr, 0);
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  DataEvent(deUpdateState, nullptr, 0);
}

TDataSetState TDataSource::State() const {
  if (!dataset_ || !enabled_) return dsInactive;
  return dataset_->State();
}

// Climbs from dataset to its master source, then to that source's dataset, until the chain ends.
// If detail D reads its master through this source, D's first step already arrives here and the
// answer is true.
bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  while (dataset) {
    TDataSource* source = dataset->GetDataSource();
    if (!source) break;
    if (source == this) return true;
    dataset = source->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) {
    // Only drops the pointer: the dataset is going away, so SetDataSet's calls into it are
    // avoided.
    dataset_ = nullptr;
    DataEvent(deUpdateState, nullptr, 0);
  }
}

void TDataSource::DataEvent(TDataEvent event, const void* info, int scroll) {
  // Handled ahead of the enabled_ check, because disabling the source must itself reach the links,
  // as dsInactive.
  if (event == deUpdateState) {
    TDataSetState state = State();
    if (state == state_) return;
    state_ = state;
    NotifyLinks(deUpdateState, info, scroll);
    if (OnStateChange) OnStateChange(*this);
    return;
  }
  if (!enabled_) return;
  NotifyLinks(event, info, scroll);
  if (OnDataChange && (event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
                       event == deDataSetScroll || event == deLayoutChange)) {
    // info is a field only for deFieldChange; for other events the handler gets nullptr.
    OnDataChange(*this, event == deFieldChange ? static_cast<TField*>(const_cast<void*>(info)) : nullptr);
  }
}

void TDataSource::NotifyLinks(TDataEvent event, const void* info, int scroll) {
  // A link may detach itself while it is notified.
  std::vector<TDataLink*> links = links_;
  // Checks membership again before each call, so a link removed by an earlier one in this round is
  // not called.
  for (TDataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info, scroll);
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_ && !dataset_->IsDestroying()) dataset_->UpdateBufferCount();
}

// --- TDataLink ---------------------------------------------------------------

TDataLink::~TDataLink() {
  // Detaches by hand: the virtual calls SetDataSource makes would no longer reach a derived class
  // from this destructor.
  if (source_) {
    source_->RemoveLink(this);
    source_ = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) {
    source_->RemoveLink(this);
    source_ = nullptr;
    // Moving between two active sources thus gives a close and then an open. Without it
    // SetActive(true) would return early and the window would not be fitted to the new dataset.
    SetActive(false);
  }
  source_ = source;
  if (source_) source_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == buffer_count_) return;
  buffer_count_ = value;
  if (active_) {
    // Fitted for the new size first, then again because the dataset may have changed its buffers
    // in between.
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_ || source_->State() == dsSetKey) return 0;
  // With the dataset at buffer 7 and the window starting at 5, the answer is 2.
  return DataSet()->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int value) {
  if (active_ && source_->State() != dsSetKey) DataSet()->active_record_ = value + first_record_;
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // With 10 records, a window of 5 starting at 8 holds 2.
  return std::min(DataSet()->record_count_ - first_record_, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && source_ && source_->State() == dsBrowse && DataSet()) DataSet()->Edit();
  // editing_ is set only by UpdateState, so this reports the state the link was last told of, not
  // merely that Edit was called.
  return editing_;
}

int TDataLink::MoveBy(int distance) { return DataSet() ? DataSet()->MoveBy(distance) : 0; }

void TDataLink::UpdateRecord() {
  // While set, field and record changes are not passed to RecordChanged, so writing a control's
  // edits does not refresh that control midway. It is cleared on an exception too, or the link
  // would stay deaf to them.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, const void* info, int scroll) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(static_cast<TField*>(const_cast<void*>(info)));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      // Shifts the window by scroll, then just far enough to include the active record. With first
      // 0, 5 rows, scroll 0 and active 6, last is 4, count 2 and the new first 2. count is the
      // distance DataSetScrolled receives.
      if (source_->State() != dsSetKey) {
        int active = DataSet()->active_record_;
        int first = first_record_ + scroll;
        int last = first + buffer_count_ - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        first_record_ = first + count;
      }
      if (event == deDataSetChange) DataSetChanged();
      if (event == deDataSetScroll) DataSetScrolled(count);
      if (event == deLayoutChange) LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TDataLink::UpdateState() {
  TDataSetState state = source_ ? source_->State() : dsInactive;
  // Activation comes before the editing change, so EditingChanged finds active_ and the window up
  // to date.
  SetActive(state != dsInactive);
  bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value)
    UpdateRange();
  else
    first_record_ = 0;
  ActiveChanged();
}

// Needs a dataset. min is the lowest start that still reaches the active record, max the highest
// that stays within the dataset's buffers; min is applied last and wins. With 3 rows, active 5 and
// 10 buffers they are 3 and 7, so a start of 0 becomes 3.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  int min = std::max(0, ds->active_record_ - buffer_count_ + 1);
  int max = std::max(0, ds->buffer_count_ - buffer_count_);
  if (first_record_ > max) first_record_ = max;
  if (first_record_ < min) first_record_ = min;
}

// --- TMasterDataLink -------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Cleared first so that no field pointers of a closed master are kept; they are looked up again
  // only while the link is active.
  fields_.clear();
  if (Active()) fields_ = DataSet()->GetFieldList(field_names_);
  if (!detail_->Active() || detail_->IsDestroying()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Passes the master's check on to the detail.
  if (detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !detail_->Active() || fields_.empty()) return;
  // A null field stands for the whole record and always counts; a single field counts only if it
  // is one of the master fields.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace plat
