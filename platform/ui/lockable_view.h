// LockableView: a view of a dataset that can be locked while code changes
// many of its rows. While locked the view gathers the changes and shows
// them once, when the last lock is released: a batch of changed rows costs
// one update of the view, not one per row, and moving the dataset's cursor
// meanwhile does not move the view's focus. Locks nest. Main thread only.
#pragma once

namespace plat {

class LockableView {
 public:
  virtual ~LockableView() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
};

// Holds a view's lock for its lifetime (no view: nothing).
class ViewUpdateLock {
 public:
  explicit ViewUpdateLock(LockableView* view) : view_(view) {
    if (view_) view_->BeginUpdate();
  }
  ~ViewUpdateLock() {
    if (view_) view_->EndUpdate();
  }
  ViewUpdateLock(const ViewUpdateLock&) = delete;
  ViewUpdateLock& operator=(const ViewUpdateLock&) = delete;

 private:
  LockableView* view_;
};

}  // namespace plat
