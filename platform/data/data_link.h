// Data links and data sources: how controls and other datasets follow a
// dataset.
//
// A TDataSource joins one dataset to any number of TDataLinks. A link sees
// a window of BufferCount record buffers of the dataset (the dataset keeps
// enough buffers for its largest link) and receives the dataset's changes
// through its virtuals: ActiveChanged, RecordChanged(field or nullptr),
// DataSetChanged, DataSetScrolled(distance), LayoutChanged, EditingChanged,
// UpdateData and CheckBrowseMode.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/component.h"

namespace plat {

class TDataLink;
class TDataSet;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  // A dataset whose master chain leads back to this source raises the
  // circular-link error.
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The dataset's state, dsInactive without one or when disabled.
  TDataSetState State() const;
  // True when dataset's master chain (through its data sources) reaches
  // this source: linking them would make a cycle.
  bool IsLinkedTo(TDataSet* dataset) const;
  const std::vector<TDataLink*>& DataLinks() const { return links_; }

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, const void* info, int scroll);
  void NotifyLinks(TDataEvent event, const void* info, int scroll);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int value);
  // The current record's index in this link's window.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Records in this link's window.
  int RecordCount() const;
  // The dataset's buffer index of this link's first row.
  int FirstRecord() const { return first_record_; }
  // Puts the dataset into edit mode; answers whether it is in an edit state.
  bool Edit();
  // Moves the dataset; answers the distance moved.
  int MoveBy(int distance);
  // Asks the link to write pending control edits into the fields.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) {
    (void)distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, const void* info, int scroll);
  void SetActive(bool value);
  void UpdateRange();
  void UpdateState();

  TDataSource* source_ = nullptr;
  int buffer_count_ = 1;
  int first_record_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  bool read_only_ = false;
};

// A link whose owner is another dataset (a detail following a master).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// Follows a master dataset for a detail: FieldNames ("a;b") name the master
// fields; OnMasterChange runs when the master scrolls or one of those fields
// changes, OnMasterDisable when the master closes or has no such fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* DetailDataSet() const override { return detail_; }
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void(TMasterDataLink&)> OnMasterChange;
  std::function<void(TMasterDataLink&)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace plat
