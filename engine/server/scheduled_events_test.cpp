// Scheduled events: the schedule rules as one table of cases, then the
// server's check and event threads under the fake clock (started,
// completed, did not complete, error; the last run is the start of the run;
// an event in progress is skipped; without a handler an event stays due),
// and the server's destruction waiting for a running event.
#include "engine/server/scheduled_events.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "engine/util/calendar.h"
#include "testkit/deadline.h"
#include "testkit/fake_clock.h"
#include "testkit/in_process_server.h"

namespace nimbra {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// A date-time counts days, with the time of day as a fraction, so the two parts simply add up:
// noon is the date plus 0.5.
plat::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
  return EncodeDate(Year, Month, Day) + EncodeTime(Hour, Minute, 0, 0);
}

// Every day of 2026, all day, every month.
TConfigSchedule AllDay(TEventRunType RunType, uint16_t Interval = 1) {
  TConfigSchedule s;
  s.RunType = RunType;
  s.StartDate = EncodeDate(2026, 1, 1);
  s.EndDate = EncodeDate(2026, 12, 31);
  s.StartTime = 0;
  // The window's end is included and compared to the millisecond, so this is the last instant of
  // the day that has to match.
  s.EndTime = EncodeTime(23, 59, 59, 999);
  s.Interval = Interval;
  s.Days.fill(true);
  s.Months.fill(true);
  return s;
}

// Takes the schedule by value and returns the changed copy, so a base such as monthly_31 can serve
// several cases.
TConfigSchedule With(TConfigSchedule S, const std::function<void(TConfigSchedule&)>& Change) {
  Change(S);
  return S;
}

// Each case passes its own last run and current time, so the table needs neither a server nor a
// clock.
TEST(EventSchedule, TheRulesDecideAsTheTableSays) {
  const TConfigSchedule weekly_mon_thu = With(AllDay(rtWeekly), [](TConfigSchedule& S) {
    S.Days.fill(false);
    // Index 0 is Sunday, so 1 and 4 are Monday and Thursday.
    S.Days[1] = S.Days[4] = true;
  });
  const TConfigSchedule monthly_31 = With(AllDay(rtMonthly), [](TConfigSchedule& S) { S.DayOfMonth = 31; });
  const TConfigSchedule second_monday = With(AllDay(rtMonthly), [](TConfigSchedule& S) {
    S.DayOfMonth = kSecondWeekdayOfMonth;
    // DayOfWeek in a schedule counts from 1 for Sunday, so 2 is Monday, while the Days array above
    // counts from 0.
    S.DayOfWeek = 2;
  });
  // With no earlier run, the date window is the only test that can refuse this event.
  const TConfigSchedule past_once = With(AllDay(rtOnce), [](TConfigSchedule& S) {
    S.StartDate = EncodeDate(2025, 1, 1);
    S.EndDate = EncodeDate(2025, 12, 31);
  });
  auto end_before_start = [](TEventRunType RunType) {
    // Interval 0 and a last run of 0 let the interval test pass, so the time window decides: noon
    // is not before the 12:00 start but is after the 11:00 end.
    return With(AllDay(RunType, 0), [](TConfigSchedule& S) {
      S.StartTime = EncodeTime(12, 0, 0, 0);
      S.EndTime = EncodeTime(11, 0, 0, 0);
    });
  };
  // Interval 0 again takes the interval out of play, which leaves the two window edges as the
  // thing tested.
  const TConfigSchedule window_9_to_10 = With(AllDay(rtDaily, 0), [](TConfigSchedule& S) {
    S.StartTime = EncodeTime(9, 0, 0, 0);
    S.EndTime = EncodeTime(10, 0, 0, 0);
  });
  struct Case {
    const char* Name;
    TConfigSchedule Schedule;
    plat::TDateTime LastRun;
    plat::TDateTime Now;
    bool Due;
  };
  // The weekly and monthly cases count from this date: 5 March is the Thursday 3 days on, so 0
  // whole weeks have passed; 9 March is the second Monday, exactly 1 week on; 10 March is 8 days
  // on, still 1 whole week, but a Tuesday, whose flag is off.
  const plat::TDateTime noon = At(2026, 3, 2, 12, 0);  // a Monday
  const std::vector<Case> cases = {
      {"hourly, never run", AllDay(rtHourly), 0, noon, true},
      {"hourly, 59 minutes later", AllDay(rtHourly), noon, noon + EncodeTime(0, 59, 0, 0), false},
      {"hourly, one whole hour later", AllDay(rtHourly), noon, noon + EncodeTime(1, 0, 0, 0), true},
      {"daily interval 0, just run", AllDay(rtDaily, 0), noon, noon, true},
      {"minute interval 0, just run", AllDay(rtMinute, 0), noon, noon, true},
      {"minute interval 5, 4 minutes", AllDay(rtMinute, 5), noon, noon + EncodeTime(0, 4, 59, 0), false},
      {"daily, last run in the future", AllDay(rtDaily, 0), noon + 1, noon, false},
      {"weekly Mon+Thu, run Monday, Thursday", weekly_mon_thu, noon, At(2026, 3, 5, 12), false},
      {"weekly Mon+Thu, the next Monday", weekly_mon_thu, noon, At(2026, 3, 9, 12), true},
      {"weekly Mon+Thu, a Tuesday a week on", weekly_mon_thu, noon, At(2026, 3, 10, 12), false},
      {"monthly 31st, 30 April", monthly_31, 0, At(2026, 4, 30, 12), false},
      {"monthly 31st, 31 May", monthly_31, 0, At(2026, 5, 31, 12), true},
      {"monthly 31st, run today already", monthly_31, At(2026, 5, 31, 1), At(2026, 5, 31, 12), false},
      {"monthly 31st, month flag off", With(monthly_31, [](TConfigSchedule& S) { S.Months[4] = false; }), 0,
       At(2026, 5, 31, 12), false},
      {"second Monday, on it", second_monday, 0, At(2026, 3, 9, 12), true},
      {"second Monday, the first Monday", second_monday, 0, noon, false},
      {"second Monday, a Tuesday", second_monday, 0, At(2026, 3, 10, 12), false},
      {"day of month 0", With(AllDay(rtMonthly), [](TConfigSchedule& S) { S.DayOfMonth = 0; }), 0, noon, false},
      {"day of month 37", With(AllDay(rtMonthly), [](TConfigSchedule& S) { S.DayOfMonth = 37; }), 0, noon, false},
      {"months all off",
       With(AllDay(rtMonthly), [](TConfigSchedule& S) { S.Months.fill(false), S.DayOfMonth = 2; }), 0, noon,
       false},
      {"once, window in the past", past_once, 0, noon, false},
      {"once, never run", AllDay(rtOnce), 0, noon, true},
      {"once, run before", AllDay(rtOnce), noon - 1, noon, false},
      {"daily, end time before start time", end_before_start(rtDaily), 0, noon, false},
      {"minute, end time before start time", end_before_start(rtMinute), 0, noon, false},
      {"weekly, end time before start time", end_before_start(rtWeekly), 0, noon, false},
      {"monthly, end time before start time",
       With(end_before_start(rtMonthly), [](TConfigSchedule& S) { S.DayOfMonth = 2; }), 0, noon, false},
      {"time window, both ends included (start)", window_9_to_10, 0, At(2026, 3, 2, 9, 0), true},
      {"time window, both ends included (end)", window_9_to_10, 0, At(2026, 3, 2, 10, 0), true},
      {"time window, a minute past the end", window_9_to_10, 0, At(2026, 3, 2, 10, 1), false},
      {"date window, the last day", AllDay(rtDaily, 0), 0, At(2026, 12, 31, 23, 0), true},
      {"date window, the day after", AllDay(rtDaily, 0), 0, At(2027, 1, 1, 0, 0), false},
      {"unknown run type", With(AllDay(rtDaily), [](TConfigSchedule& S) { S.RunType = TEventRunType(9); }), 0,
       noon, false},
  };
  for (const Case& c : cases) {
    // The case name is printed on a mismatch, since all rows share this one line.
    EXPECT_EQ(EventIsDue(c.Schedule, c.LastRun, c.Now), c.Due) << c.Name;
  }
}

// An application's handler for the server's scheduled events: records the
// names it is given, can block until released, and completes, declines or
// raises as told.
class EventHandler {
 public:
  // Decline returns normally with Completed false; Raise leaves the handler by an exception.
  enum class Outcome { Complete, Decline, Raise };

  // The engine keeps this object as an untyped pointer and hands it back to OnEvent, which casts
  // it to EventHandler again.
  void Install(TDataEngine& Engine) { Engine.SetServerScheduledEventCallback(this, &EventHandler::OnEvent); }
  void SetOutcome(Outcome Value) { outcome_ = Value; }
  // Must be called before the check that starts the run; a run that finds held_ false passes
  // straight through.
  void HoldNextRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  // Waits (bounded) until a held run has entered the handler.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a handler that entered before this wait began, when the
    // notification has already gone by. Without a held run entered_ is true only for a moment, so
    // the wait could miss it.
    return changed_.wait_for(lock, testkit::kDeadline, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  int Runs() const { return runs_.load(); }
  std::function<void()> DuringRun;

 private:
  // Called on the event's thread. It counts the run, reports that it has entered, waits while
  // held, then runs DuringRun and ends as outcome_ says.
  static void OnEvent(void* Self, std::string_view, bool& Completed) {
    auto* handler = static_cast<EventHandler*>(Self);
    ++handler->runs_;
    {
      std::unique_lock<std::mutex> lock(handler->mutex_);
      handler->entered_ = true;
      handler->changed_.notify_all();
      // Waiting gives up the mutex, which lets WaitEntered and Release take it. The deadline keeps
      // a test that failed before its Release from blocking the event thread for good.
      handler->changed_.wait_for(lock, testkit::kDeadline, [&] { return !handler->held_; });
      handler->entered_ = false;
    }
    // Runs after the lock's scope has closed, so it does not hold up a test thread that calls into
    // this handler.
    if (handler->DuringRun) handler->DuringRun();
    // The message has to turn up between the brackets of the logged error text.
    if (handler->outcome_ == Outcome::Raise) throw std::runtime_error("Band voll");
    Completed = handler->outcome_ == Outcome::Complete;
  }

  // Guards held_ and entered_. The run count and the outcome are atomics because the test and
  // event threads use them without this lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool entered_ = false;
  std::atomic<int> runs_{0};
  std::atomic<Outcome> outcome_{Outcome::Complete};
};

class ScheduledEventsTest : public ::testing::Test {
 protected:
  // The clock is set to 10:00 before the event is added. The new event has a last run of 0, so its
  // first hourly check finds it due.
  ScheduledEventsTest() {
    clock_.SetNowLocal(At(2026, 3, 2, 10, 0));
    EXPECT_TRUE(Server->Config().AddEvent("Sicherung", AllDay(rtHourly)));
  }
  // Leaves the server unstarted; the tests trigger the checks themselves.
  static testkit::InProcessServerOptions Stopped() {
    testkit::InProcessServerOptions options;
    options.Start = false;
    return options;
  }
  plat::TDateTime LastRun() {
    TConfigSchedule schedule;
    plat::TDateTime last_run = 0;
    bool in_progress = false;
    EXPECT_TRUE(Server->Config().GetEvent("Sicherung", schedule, last_run, in_progress));
    return last_run;
  }
  bool InProgress() {
    TConfigSchedule schedule;
    plat::TDateTime last_run = 0;
    bool in_progress = false;
    Server->Config().GetEvent("Sicherung", schedule, last_run, in_progress);
    return in_progress;
  }
  // RunScheduledEvents returns while event threads may still be running, so results are looked at
  // only after the wait.
  void RunAndWait() {
    Server->Server().RunScheduledEvents();
    Server->Server().WaitForScheduledEvents();
  }

  // Declared before Server, so the fake clock exists when the server is built and outlives it.
  testkit::FakeClock clock_;
  std::unique_ptr<testkit::InProcessServer> Server = std::make_unique<testkit::InProcessServer>(Stopped());
  EventHandler Handler;
};

TEST_F(ScheduledEventsTest, ACompletedRunRecordsItsStartAndTheEventInProgressIsSkipped) {
  Handler.Install(Server->Engine());
  Handler.HoldNextRun();
  Server->Server().RunScheduledEvents();
  // The check returns before the new thread has necessarily reached the handler; without this wait
  // the clock could move before the run is under way.
  ASSERT_TRUE(Handler.WaitEntered());
  EXPECT_TRUE(InProgress());
  // Moving the clock while the handler is held makes the start (10:00) and the end (10:20) differ,
  // so the last run shows which of them was recorded.
  clock_.Advance(20 * 60 * 1000);  // the run lasts until 10:20
  Server->Server().RunScheduledEvents();
  EXPECT_EQ(Handler.Runs(), 1) << "in progress: skipped";
  Handler.Release();
  Server->Server().WaitForScheduledEvents();
  EXPECT_FALSE(InProgress());
  EXPECT_EQ(SecondsDiff(LastRun(), At(2026, 3, 2, 10, 0)), 0) << "the start of the run";
  EXPECT_TRUE(Server->Logged("Scheduled event Sicherung started"));
  EXPECT_TRUE(Server->Logged("Scheduled event Sicherung completed"));
  const auto log = Server->Log();
  EXPECT_EQ(log.back().EventType, leScheduledEvent);
  EXPECT_EQ(log.back().ClientVersion.Raw(), 0) << "no client data";

  // From 10:20 this reaches 10:59, which is 0 whole hours after the recorded 10:00. One more
  // minute makes it 1. Had the end of the run been recorded, 11:00 would be only 40 minutes later
  // and the second run would not happen.
  clock_.Advance(39 * 60 * 1000);  // 10:59: not a whole hour after 10:00
  RunAndWait();
  EXPECT_EQ(Handler.Runs(), 1);
  clock_.Advance(60 * 1000);  // 11:00
  RunAndWait();
  EXPECT_EQ(Handler.Runs(), 2);

  // A second configuration object reads the file afresh, so the comparison shows that the last run
  // reached the disk and not just the server's memory.
  TConfiguration stored(Server->Engine());
  stored.SetConfigFileName(Server->Server().ConfigFileName());
  stored.SetPassword(kDefaultConfigPassword);
  stored.ReadFromFile();
  EXPECT_EQ(stored.State().Events.at("Sicherung").LastRun, LastRun()) << "written through";
}

TEST_F(ScheduledEventsTest, ARunThatDidNotCompleteOrFailedKeepsTheEventDue) {
  struct Case {
    const char* Name;
    bool Installed;
    EventHandler::Outcome Outcome;
    const char* Log;
    TLogCategory Category;
  };
  // The case without a handler has to come first: Install is not undone between cases, so the
  // later ones find the handler in place.
  for (const Case& c :
       {Case{"no handler", false, EventHandler::Outcome::Decline, "Scheduled event Sicherung did not complete",
             lcWarning},
        Case{"declined", true, EventHandler::Outcome::Decline, "Scheduled event Sicherung did not complete",
             lcWarning},
        Case{"raised", true, EventHandler::Outcome::Raise, "Scheduled event Sicherung error [Band voll]", lcError}}) {
    // Keeps the count below to this case, since the first two expect the same text.
    Server->ClearLog();
    if (c.Installed) Handler.Install(Server->Engine());
    Handler.SetOutcome(c.Outcome);
    // The two checks are only a minute apart, yet the hourly event runs in both, because its last
    // run stays 0.
    for (int check = 0; check < 2; ++check) {
      RunAndWait();
      clock_.Advance(60 * 1000);
    }
    EXPECT_EQ(LastRun(), 0.0) << c.Name;
    EXPECT_FALSE(InProgress()) << c.Name;
    const auto log = Server->Log();
    const auto count = std::count_if(log.begin(), log.end(), [&](const TDataLogRecord& R) {
      return R.Text == c.Log && R.Category == c.Category;
    });
    EXPECT_EQ(count, 2) << c.Name << ": due again at the next check";
  }
}

TEST_F(ScheduledEventsTest, TheTimerChecksAMinuteAfterTheServerWasCreated) {
  // Milliseconds, so one minute.
  EXPECT_EQ(Server->Server().ScheduledEventTimer().Interval(), 60000);
  EXPECT_TRUE(Server->Server().ScheduledEventTimer().Enabled());
}

TEST_F(ScheduledEventsTest, DestroyingTheServerWaitsForARunningEvent) {
  std::atomic<bool> saw_event{false};
  Handler.Install(Server->Engine());
  Handler.HoldNextRun();
  // Runs once the handler is released, while the main thread is meant to be inside the server's
  // destruction. Finding the event still in progress shows that the configuration has not gone
  // before the event thread ends.
  Handler.DuringRun = [&] {
    TConfigSchedule schedule;
    plat::TDateTime last_run = 0;
    bool in_progress = false;
    saw_event = Server->Config().GetEvent("Sicherung", schedule, last_run, in_progress) && in_progress;
  };
  Server->Server().RunScheduledEvents();
  ASSERT_TRUE(Handler.WaitEntered());
  // The main thread will be blocked in Reset, so another thread has to release the handler. The
  // 200 ms give Reset time to begin waiting first.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Handler.Release();
  });
  testkit::InProcessServer* server = Server.get();
  server->Engine().Reset();  // the server object goes; its event thread first
  release.join();
  EXPECT_TRUE(saw_event.load()) << "the handler found the configuration alive";
  EXPECT_EQ(Handler.Runs(), 1);
}

}  // namespace
}  // namespace nimbra
