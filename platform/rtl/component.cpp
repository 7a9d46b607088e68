/*
 * Keeps the ownership tree and the mutual free-notification links consistent while components come
 * and go. Public insertion and removal send notices through the tree, whereas the private Insert
 * and Remove only change the list and the owner pointer. Destruction marks the subtree first, then
 * informs linked components, frees the children and finally leaves the owner.
 */
#include "platform/rtl/component.h"

#include <algorithm>

namespace plat {
namespace {

// Only A to Z are folded; other bytes must match exactly, and names of different length are
// unequal.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

void Erase(std::vector<TComponent*>& list, TComponent* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  SendFreeNotifications();
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::SendFreeNotifications() {
  // Tell everyone that holds a reference to this component.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    // Both ends of the link are dropped before the call, so the receiver keeps no entry for the
    // dying component.
    Erase(other->free_notifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Without this an empty name would match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameNameIgnoringCase(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_) component->owner_->RemoveComponent(component);
  Insert(component);
  SendNotification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Sent before the component is detached, so receivers still see its owner and the component is
  // still reached as a child.
  SendNotification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Detaching first leaves the child's destructor no owner to call back into during this loop.
    Remove(c);
    delete c;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // The owner is told through RemoveComponent anyway.
  if (owner_ && component == owner_) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
    component->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  Erase(free_notifies_, component);
  Erase(component->free_notifies_, this);
}

void TComponent::SetDesigning(bool value) {
  designing_ = value;
  for (TComponent* c : components_) c->SetDesigning(value);
}

void TComponent::Destroying() {
  if (destroying_) return;
  destroying_ = true;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
  // Pass the notice on; an owned component may remove itself meanwhile.
  for (size_t i = components_.size(); i-- > 0;) {
    // The list can shrink by more than one entry: if two of three vanish during i = 2, i = 1 is
    // skipped and i = 0 is still visited.
    if (i >= components_.size()) continue;
    components_[i]->Notification(component, operation);
  }
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  component->owner_ = nullptr;
  Erase(components_, component);
}

void TComponent::SendNotification(TComponent* component, TOperation operation) {
  // The component itself learns of its own insertion or removal too.
  Notification(component, operation);
}

}  // namespace plat
