// The remote engine session most tests of the client end use: the
// configuration's default user "Admin" with its password, against a server
// on 127.0.0.1, with waits of at most 10 seconds.
#pragma once

#include <cstdint>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/server_administration.h"

namespace testkit {

// Sets Session up as Admin's remote session to Port (enciphered when
// Encrypted); connects nothing.
void ConfigureAdminSession(nimbra::TDataSession& Session, uint16_t Port, bool Encrypted = false);

// An engine of its own with Admin's session, connected and logged in.
struct AdminSession {
  nimbra::TDataEngine engine;
  nimbra::TDataSession session{engine};

  explicit AdminSession(uint16_t Port, bool Encrypted = false);
};

// The scheduled event the administration tests add and read back: the
// daily "Sicherung" from day 46000 to 46100, 06:00 to 18:00, every day, on
// Monday (day flag 1) in December (month flag 11).
nimbra::TServerEvent NightEvent();

}  // namespace testkit
