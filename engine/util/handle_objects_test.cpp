/*
 * Exercises the handle table through its public calls: assignment and reuse of handles, stale
 * numbers, objects that unregister themselves while being freed, and locking from one thread and
 * from several. A helper object bumps a caller's counter in its destructor, which shows whether
 * the table or the test freed it. The expected numbers follow from two rules: the lowest free
 * handle is given out first, and the object count never shrinks.
 */
#include "engine/util/handle_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "testkit/deadline.h"

namespace nimbra {
namespace {

// Counts its destructions; may unregister itself from a table as it goes.
class Counted : public THandleObject {
 public:
  explicit Counted(int* destroyed, THandleObjects* owner = nullptr)
      : destroyed_(destroyed), owner_(owner) {}
  ~Counted() override {
    // Inside FreeObjects this returns false, because the table clears the handle's bit before it
    // deletes the object.
    if (owner_ != nullptr) removed_ = owner_->RemoveObject(this, true);
    ++*destroyed_;
  }
  bool removed_ = false;

 private:
  int* destroyed_;
  THandleObjects* owner_;
};

TEST(HandleObjects, HandsOutTheLowestFreeHandleUpToTheCapacity) {
  int destroyed = 0;
  {
    THandleObjects table(64, false);
    std::vector<Counted*> objects;
    for (int i = 1; i <= 64; ++i) {
      objects.push_back(new Counted(&destroyed));
      table.AddObject(objects.back(), false);
      EXPECT_EQ(objects.back()->Handle(), i);
    }
    // A stack object is fine here: the full table refuses it, so the table never tries to delete
    // it.
    Counted extra(&destroyed);
    try {
      table.AddObject(&extra, false);
      ADD_FAILURE() << "no capacity error";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.what(), "Handle objects container capacity (64) exceeded");
    }
    EXPECT_EQ(extra.Handle(), 0);  // nothing registered
    EXPECT_TRUE(table.RemoveObject(objects[2], false));
    EXPECT_EQ(objects[2]->Handle(), 0);
    // RemoveObject only unregisters, so the test has to delete the object itself.
    delete objects[2];
    Counted* again = new Counted(&destroyed);
    table.AddObject(again, false);
    // objects[2] held handle 3, which is now the lowest free one.
    EXPECT_EQ(again->Handle(), 3);
    // Highest handle 64 plus one; removing handle 3 did not lower it.
    EXPECT_EQ(table.NumObjects(), 65);
  }
  EXPECT_EQ(destroyed, 66);  // 64 freed by the table, the removed one, `extra`
}

TEST(HandleObjects, InvalidHandlesAndUnregisteredObjects) {
  THandleObjects table(64, false);
  int destroyed = 0;
  Counted* a = new Counted(&destroyed);
  table.AddObject(a, false);
  Counted loose(&destroyed);
  // A loose object carries handle 0, which lies outside the valid range.
  EXPECT_FALSE(table.RemoveObject(&loose, false));
  EXPECT_FALSE(table.RemoveObject(nullptr, false));
  // Two values below the range, one valid but unused handle, the first value above the capacity
  // and one far beyond it.
  for (int32_t handle : {0, -1, 2, 65, 1000}) {
    EXPECT_EQ(table.FindObject(handle), nullptr) << handle;
    EXPECT_FALSE(table.ObjectExists(handle)) << handle;
  }
  EXPECT_EQ(table.FindObject(1), a);
  EXPECT_FALSE(table.LockObject(a, 1, 0));  // not lockable
  EXPECT_FALSE(table.UnlockObject(a));
  THandleObjects small(3, false);
  EXPECT_EQ(small.Capacity(), 16);
}

TEST(HandleObjects, ClearedObjectsKeepTheirNumbersButCannotRemoveANewOwner) {
  THandleObjects table(16, false);
  int destroyed = 0;
  Counted a(&destroyed), b(&destroyed);
  table.AddObject(&a, false);
  table.AddObject(&b, false);
  // Clears the bits and slots but leaves 1 and 2 in the objects, which sets up the stale numbers
  // used below.
  table.ClearObjects();
  EXPECT_EQ(a.Handle(), 1);
  EXPECT_EQ(b.Handle(), 2);
  EXPECT_FALSE(table.ObjectExists(1));
  Counted c(&destroyed);
  table.AddObject(&c, false);
  EXPECT_EQ(c.Handle(), 1);
  EXPECT_FALSE(table.RemoveObject(&a, false));  // handle 1 now belongs to c
  EXPECT_EQ(table.FindObject(1), &c);
  // b still carries 2, so it returns to its former slot without a new handle being chosen.
  table.SetObject(&b);
  EXPECT_EQ(table.FindObject(2), &b);
  int32_t handle = 0;
  THandleObject* object = nullptr;
  std::vector<int32_t> walked;
  while (table.NextObject(handle, object)) walked.push_back(object->Handle());
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2}));
  table.ClearObjects();  // the stack objects are not the table's to free
}

TEST(HandleObjects, DestructorsMayRemoveThemselvesWhileTheTableFreesThem) {
  int destroyed = 0;
  std::vector<Counted*> objects;
  {
    THandleObjects table(16, true);
    for (int i = 0; i < 5; ++i) {
      objects.push_back(new Counted(&destroyed, &table));
      // Takes lock words 1 to 5, which nothing releases afterwards.
      table.AddObject(objects.back(), true);
    }
    table.FreeObjects();
    EXPECT_EQ(destroyed, 5);
    EXPECT_FALSE(table.ObjectExists(1));
    // Freeing leaves the lock words alone (the table is normally going away),
    // but the handles are free again.
    Counted* later = new Counted(&destroyed, &table);
    // Registered without a lock, because word 1 is still held from the first object and a lock
    // attempt would raise.
    table.AddObject(later, false);
    EXPECT_EQ(later->Handle(), 1);
  }
  // Five from FreeObjects and one from the table's own destructor.
  EXPECT_EQ(destroyed, 6);
}

TEST(HandleObjects, ASecondLockWaitsForTheUnlock) {
  THandleObjects table(16, true);
  int destroyed = 0;
  Counted* a = new Counted(&destroyed);
  table.AddObject(a, true);
  // The lock is not re-entrant: a second attempt fails even on the thread that took it.
  EXPECT_FALSE(table.LockObject(a, 1, 0));
  Counted* b = new Counted(&destroyed);
  table.AddObject(b, false);
  EXPECT_TRUE(table.LockObject(b, 1, 0));
  EXPECT_TRUE(table.UnlockObject(a));
  // The word is already free, so there is nothing left to release.
  EXPECT_FALSE(table.UnlockObject(a));
  EXPECT_TRUE(table.LockObject(a, 1, 0));
  EXPECT_TRUE(table.RemoveObject(a, true));  // releases the lock
  delete a;
  Counted* c = new Counted(&destroyed);
  table.AddObject(c, true);  // handle 1 again, and its lock is free
  EXPECT_EQ(c->Handle(), 1);
  // A failed lock on registration raises, and the object stays registered.
  Counted* d = new Counted(&destroyed);
  // Leaves word 2 held while handle 2 becomes free. Handle 1 belongs to c, so d gets handle 2 and
  // runs into that held word.
  ASSERT_TRUE(table.RemoveObject(b, false));  // removed while still locked
  delete b;
  try {
    table.AddObject(d, true);
    ADD_FAILURE() << "no lock error";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot lock new handle object (2)");
  }
  EXPECT_EQ(table.FindObject(2), d);
}

TEST(HandleObjectsThreads, ExactlyOneOfEightRacingLockersWins) {
  THandleObjects table(4096, true);
  int destroyed = 0;
  Counted* target = new Counted(&destroyed);
  table.AddObject(target, false);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    // Holds the eight threads back until all have arrived, so that their single attempts overlap.
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        if (table.LockObject(target, 1, 0)) winners.fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    // Frees the word for the next round, which would otherwise have no winner.
    EXPECT_TRUE(table.UnlockObject(target));
  }
}

TEST(HandleObjectsThreads, LockingRunsWhileTheOwnerAddsObjects) {
  THandleObjects table(4096, true);
  int destroyed = 0;
  Counted* first = new Counted(&destroyed);
  table.AddObject(first, false);
  std::atomic<bool> done{false};
  std::atomic<int> locked{0};
  std::thread locker([&] {
    while (!done.load()) {
      if (table.LockObject(first, 1, 0)) {
        locked.fetch_add(1);
        table.UnlockObject(first);
      }
    }
  });
  // The adding starts once the locker runs: under the thread sanitizer the
  // 2,000 additions can end before the locker's thread is first scheduled.
  EXPECT_TRUE(testkit::WaitUntil([&] { return locked.load() > 0; })) << testkit::DeadlinePassed("the locker never ran");
  // A capacity of 4096 gives a growth step of 256, so the pointer vector is resized several times,
  // from 256 to 2048 slots, while the other thread keeps locking handle 1.
  for (int i = 0; i < 2000; ++i) table.AddObject(new Counted(&destroyed), true);
  done.store(true);
  // The locker uses the table and the local atomics, so it must end before they go out of scope.
  locker.join();
  EXPECT_GT(locked.load(), 0);
  // The first object has handle 1 and the additions take 2 to 2001, so the count is 2001 + 1.
  EXPECT_EQ(table.NumObjects(), 2002);
  EXPECT_FALSE(table.LockObject(table.FindObject(2000), 1, 0));  // taken on registration
}

}  // namespace
}  // namespace nimbra
