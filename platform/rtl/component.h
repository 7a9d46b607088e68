// Components: named objects in an ownership tree with removal notices.
//
// An owner frees its owned components last to first when it is destroyed.
// Inserting or removing an owned component sends Notification(child,
// opInsert/opRemove) to the owner, which passes it on to everything it owns.
// FreeNotification links two components of different owners: when either is
// destroyed the other receives Notification(dying, opRemove), so no one keeps
// a dangling reference.
//
// C++ destroys derived parts before the base: a derived class whose own
// members must still see the notices of its owned components calls
// DestroyComponents() (and Destroying()) at the start of its destructor.
#pragma once

#include <string>
#include <vector>

namespace plat {

class TFiler;

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  // The owned component of that name (ASCII case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Frees the owned components, last to first.
  void DestroyComponents();

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Loading: between BeginLoading and Loaded the component is being set up
  // from a description; Loaded ends it.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded() { loading_ = false; }
  bool IsLoading() const { return loading_; }

  // The properties the component stores in its stored form
  // (component_stream.h) by name, for the reader and the writer; none here.
  virtual void DefineProperties(TFiler& Filer) { (void)Filer; }

  // Design time: the component is being set up in a designer rather than
  // running. Set for the component and what it owns.
  void SetDesigning(bool value);
  bool IsDesigning() const { return designing_; }

  // Marks the component (and what it owns) as being destroyed.
  void Destroying();
  bool IsDestroying() const { return destroying_; }

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Sends the free notifications now rather than at the end of the
  // destructor: a derived class whose members others may still be using
  // calls it first in its destructor, while those members are intact.
  void SendFreeNotifications();

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void SendNotification(TComponent* component, TOperation operation);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  bool loading_ = false;
  bool designing_ = false;
  bool destroying_ = false;
};

}  // namespace plat
