/*
 * Decides from a schedule, a last run and a time whether an event is due, and runs one event on
 * its own thread. The decision works on its arguments alone. The thread goes from Start through
 * Execute to RunHandler, which calls the engine's hook, and the outcome leaves as log entries and
 * as changes to the event's entry in the server's configuration.
 */
#include "engine/server/scheduled_events.h"

#include "engine/server/data_server.h"
#include "engine/util/calendar.h"
#include "engine/util/os_services.h"

namespace nimbra {
namespace {

constexpr uint8_t kLastDayOfMonth = 31;

// Only the time of day counts, so a window cannot span midnight: 22:00 to 02:00 matches nothing.
bool InTimeWindow(const TConfigSchedule& S, const plat::TTimeStamp& Now) {
  return Now.Time >= plat::DateTimeToTimeStamp(S.StartTime).Time &&
         Now.Time <= plat::DateTimeToTimeStamp(S.EndTime).Time;
}

bool InDateWindow(const TConfigSchedule& S, const plat::TTimeStamp& Now) {
  return Now.Date >= plat::DateTimeToTimeStamp(S.StartDate).Date &&
         Now.Date <= plat::DateTimeToTimeStamp(S.EndDate).Date;
}

// Interval 0 passes with 0 whole units, so such an event is due at each check inside its windows.
bool IntervalPassed(int64_t WholeUnits, uint16_t Interval) { return WholeUnits >= 0 && WholeUnits >= Interval; }

bool IsDueDay(const TConfigSchedule& S, plat::TDateTime Now) {
  // The day must match exactly; 31 is not moved to the 30th in a shorter month.
  if (S.DayOfMonth >= 1 && S.DayOfMonth <= kLastDayOfMonth) return plat::DecodeDate(Now).Day == S.DayOfMonth;
  if (S.DayOfMonth >= kFirstWeekdayOfMonth && S.DayOfMonth <= kLastWeekdayOfMonth) {
    return IsWeekdayOfMonth(S.DayOfMonth, S.DayOfWeek, Now);
  }
  return false;
}

bool MonthlyDue(const TConfigSchedule& S, plat::TDateTime LastRun, plat::TDateTime Now) {
  const plat::TTimeStamp now = plat::DateTimeToTimeStamp(Now);
  // Months counts from 0 and Month from 1, so May reads Months[4].
  return now.Date > plat::DateTimeToTimeStamp(LastRun).Date && InDateWindow(S, now) &&
         S.Months[plat::DecodeDate(Now).Month - 1] && IsDueDay(S, Now) && InTimeWindow(S, now);
}

}  // namespace

bool EventIsDue(const TConfigSchedule& S, plat::TDateTime LastRun, plat::TDateTime Now) {
  const plat::TTimeStamp now = plat::DateTimeToTimeStamp(Now);
  auto windows = [&] { return InTimeWindow(S, now) && InDateWindow(S, now); };
  switch (S.RunType) {
    case rtOnce:
      return LastRun == 0 && windows();
    case rtMinute:
      return IntervalPassed(MinutesDiff(Now, LastRun), S.Interval) && windows();
    case rtHourly:
      return IntervalPassed(HoursDiff(Now, LastRun), S.Interval) && windows();
    case rtDaily:
      return IntervalPassed(DaysDiff(Now, LastRun), S.Interval) && windows();
    case rtWeekly:
      // DayOfWeek is 1 for Sunday, so Monday (2) reads Days[1].
      return IntervalPassed(WeeksDiff(Now, LastRun), S.Interval) && S.Days[plat::DayOfWeek(Now) - 1] && windows();
    case rtMonthly:
      return MonthlyDue(S, LastRun, Now);
  }
  return false;
}

// ---- TScheduledEventThread -----------------------------------------------------------------------

TScheduledEventThread::TScheduledEventThread(TDataServer& DataServer, std::string EventName)
    : FDataServer(DataServer), FEventName(std::move(EventName)) {}

// A std::thread destroyed while joinable ends the program, and the running thread still uses this
// object's members.
TScheduledEventThread::~TScheduledEventThread() { Join(); }

void TScheduledEventThread::Start() {
  FThread = std::thread([this] {
    LowerOwnThreadPriority();
    Execute();
    // Set last, so an owner that sees Finished knows Execute has returned.
    FFinished.store(true);
  });
}

void TScheduledEventThread::Join() {
  if (FThread.joinable()) FThread.join();
}

// An exception leaving a thread function would end the process, so the hook's exceptions stop here
// as log entries.
void TScheduledEventThread::Execute() {
  try {
    RunHandler();
  } catch (const std::exception& e) {
    FDataServer.LogEvent({.Category = lcError,
                          .EventType = leScheduledEvent,
                          .Text = "Scheduled event " + FEventName + " error [" + e.what() + "]"});
  } catch (...) {
    FDataServer.LogEvent({.Category = lcError,
                          .EventType = leScheduledEvent,
                          .Text = "Scheduled event " + FEventName + " error [unknown exception]"});
  }
  FDataServer.Configuration().ModifyEventInProgress(FEventName, false);
}

void TScheduledEventThread::RunHandler() {
  const std::string prefix = "Scheduled event " + FEventName;
  FDataServer.LogEvent({.Category = lcInformation, .EventType = leScheduledEvent, .Text = prefix + " started"});
  bool completed = false;
  FDataServer.Engine().ServerScheduledEvent(FEventName, completed);
  if (completed) {
    // Stored before Execute clears the in-progress flag, so a check cannot find the event idle
    // with its old last run.
    FDataServer.Configuration().ModifyEventLastRun(FEventName);
    FDataServer.LogEvent({.Category = lcInformation, .EventType = leScheduledEvent, .Text = prefix + " completed"});
  } else {
    FDataServer.LogEvent({.Category = lcWarning, .EventType = leScheduledEvent, .Text = prefix + " did not complete"});
  }
}

}  // namespace nimbra
