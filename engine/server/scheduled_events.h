// Scheduled events: when a configured event is due, and the thread that runs
// one.
//
// EventIsDue holds the schedule rules, on local time stamps and whole units
// (calendar.h): the time window compares times of day to the millisecond,
// the date window dates, both ends included; the first failing test makes
// the event not due.
//   rtOnce     never run; time window; date window
//   rtMinute,  whole minutes, hours or days from the last run to now at least
//   rtHourly,  the interval (a negative difference is never enough; a last
//   rtDaily    run of 0 lies far in the past); time window; date window
//   rtWeekly   whole weeks at least the interval; today's day flag; time
//              window; date window
//   rtMonthly  today later than the last run's date; date window; this
//              month's flag; day of month 1..31 equal to today's, or 32..36
//              the first..fourth or last DayOfWeek of the month (anything
//              else never); time window
// Any other run type is never due. A date-time the calendar cannot read
// raises plat::EConvertError.
//
// TScheduledEventThread runs one event on a thread of its own, at the lower
// priority of server threads: it hands the event's name to the engine's
// scheduled-event hook and logs "Scheduled event <name> started", then
// "completed" (the last run becomes the start of this run and is written
// through), "did not complete" (a warning; the last run stays) or
// "error [<message>]" (an exception of the hook); in every case the
// event's in-progress flag is cleared at the end. The thread's owner sets
// the flag before starting it, so a check never starts the same event
// twice, and joins the thread before the server goes away.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "engine/server/config_items.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

class TDataServer;

bool EventIsDue(const TConfigSchedule& Schedule, plat::TDateTime LastRun, plat::TDateTime Now);

class TScheduledEventThread {
 public:
  TScheduledEventThread(TDataServer& DataServer, std::string EventName);
  // Joins the thread.
  ~TScheduledEventThread();
  TScheduledEventThread(const TScheduledEventThread&) = delete;
  TScheduledEventThread& operator=(const TScheduledEventThread&) = delete;

  void Start();
  bool Finished() const { return FFinished.load(); }
  void Join();
  TDataServer& DataServer() const { return FDataServer; }
  const std::string& EventName() const { return FEventName; }

 private:
  void Execute();
  void RunHandler();

  TDataServer& FDataServer;
  std::string FEventName;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace nimbra
