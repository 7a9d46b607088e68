// The records a database server's administration passes: a scheduled event,
// the server's settings and one server session's description. The engine
// object's administration (engine/core/server_administration.h), the remote
// administration and the server's administration port all use them; how
// each travels in a request is in admin_values.h and the two ends' handlers.
//
// Texts are cp1252.
#pragma once

#include <cstdint>
#include <string>

#include "engine/wire/event_schedule.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

// A scheduled server event as the administration operations pass it.
struct TServerEvent {
  std::string EventDescription;
  TEventRunType EventRunType = rtOnce;
  plat::TDateTime EventStartDate = 0;
  plat::TDateTime EventEndDate = 0;
  plat::TDateTime EventStartTime = 0;
  plat::TDateTime EventEndTime = 0;
  uint16_t EventInterval = 0;
  TConfigDays EventDays{};
  TEventDayOfMonth EventDayOfMonth = md1st;
  TEventDayOfWeek EventDayOfWeek = wdSunday;
  TConfigMonths EventMonths{};
  plat::TDateTime EventLastRun = 0;  // read only
};

// A database server's settings as the administration operations pass them.
struct TServerConfig {
  bool DenyLogins = false;
  uint16_t MaxConnections = 0;
  uint16_t ConnectTimeout = 0;
  uint16_t DeadSessionInterval = 0;
  uint16_t DeadSessionExpires = 0;
  uint16_t MaxDeadSessions = 0;
  std::string TempDirectory;
};

// One server session as GetServerSessionInfo describes it.
struct TServerSessionInfo {
  int32_t SessionID = 0;
  plat::TDateTime CreatedOn = 0;
  plat::TDateTime LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;
  bool Encrypted = false;
  std::string LastUserAddress;
};

}  // namespace nimbra
