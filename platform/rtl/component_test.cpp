/*
 * Tests ownership, notifications and the designing flag of components, and update batching in
 * collections. Logged components append their notifications and their destruction to one shared
 * log, so the order of events can be compared as a list of strings. Each test using them points
 * g_log at its own vector first.
 */
#include "platform/rtl/component.h"

#include <gtest/gtest.h>

#include "platform/rtl/collection.h"

namespace plat {
namespace {

// Must point to a live vector for as long as a Logged object exists, because the destructor writes
// to it too.
std::vector<std::string>* g_log;

class Logged : public TComponent {
 public:
  Logged(TComponent* owner, const std::string& name) : TComponent(owner) { SetName(name); }
  ~Logged() override { g_log->push_back("free " + Name()); }
  TComponent* watched = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    g_log->push_back(Name() + (op == TOperation::opInsert ? " +" : " -") + c->Name());
    // Drops the reference while the component is being removed, so the pointer does not dangle
    // afterwards.
    if (op == TOperation::opRemove && c == watched) watched = nullptr;
  }
};

TEST(Component, OwnedComponentsAreFreedLastToFirstAndNotificationsReachEveryone) {
  std::vector<std::string> log;
  g_log = &log;
  {
    Logged form(nullptr, "Form");
    new Logged(&form, "A");
    Logged* b = new Logged(&form, "B");
    EXPECT_EQ(form.FindComponent("b"), b);
    EXPECT_EQ(form.ComponentCount(), 2);
    // Discards the insert notifications logged while the form was being built.
    log.clear();
    delete b;
    // "free B" comes first because the derived destructor body runs before the base destructor,
    // which sends the notifications.
    EXPECT_EQ(log, (std::vector<std::string>{"free B", "A -B", "Form -B"}));
    new Logged(&form, "C");
    log.clear();
  }
  // No removal entries are expected here: when a form goes, its remaining components are freed
  // without notifying each other.
  EXPECT_EQ(log, (std::vector<std::string>{"free Form", "free C", "free A"}));
}

TEST(Component, FreeNotificationClearsReferencesAcrossOwners) {
  // Declared before holder so that it is destroyed after it; holder still logs from its
  // destructor.
  std::vector<std::string> log;
  g_log = &log;
  Logged holder(nullptr, "Holder");
  auto* target = new Logged(nullptr, "Target");
  holder.watched = target;
  // Neither component owns the other, so holder has to ask to be told of target's removal.
  holder.FreeNotification(target);
  delete target;
  EXPECT_EQ(holder.watched, nullptr);
}

class Counting : public TCollection {
 public:
  Counting() : TCollection([](TCollection* c) { return new TNamedItem(c); }) {}
  int updates = 0;

 protected:
  void Update(TCollectionItem*) override { ++updates; }
};

TEST(Component, DesignTimeReachesOwnedComponents) {
  TComponent owner;
  auto* child = new TComponent(&owner);
  auto* grandchild = new TComponent(child);
  EXPECT_FALSE(owner.IsDesigning());
  owner.SetDesigning(true);
  EXPECT_TRUE(child->IsDesigning());
  EXPECT_TRUE(grandchild->IsDesigning());
  // The flag travels down to owned components but not up, so owner stays in design mode.
  child->SetDesigning(false);
  EXPECT_TRUE(owner.IsDesigning());
  EXPECT_FALSE(grandchild->IsDesigning());
}

TEST(Collection, UpdatesAreBatchedAndItemsLeaveWhenFreed) {
  Counting c;
  c.BeginUpdate();
  auto* a = static_cast<TNamedItem*>(c.Add());
  a->SetName("a");
  c.Add();
  c.BeginUpdate();
  // Closes just the inner of two nested updates; the two additions and the renaming stay pending
  // until the outer EndUpdate reports them as one.
  c.EndUpdate();
  EXPECT_EQ(c.updates, 0);
  c.EndUpdate();
  EXPECT_EQ(c.updates, 1);
  EXPECT_EQ(a->DisplayName(), "a");
  delete a;
  EXPECT_EQ(c.Count(), 1);
  // The remaining item was at index 1 and moves up once the first is deleted.
  EXPECT_EQ(c.Items(0)->Index(), 0);
  c.Insert(0);
  EXPECT_EQ(c.Count(), 2);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
}

}  // namespace
}  // namespace plat
