/*
 * Turns a session into an administrator's remote one by settings alone, so a test can still adjust
 * them before connecting; AdminSession runs that setup and then connects and logs in.
 */
#include "testkit/remote_admin_session.h"

#include "engine/core/remote_connection.h"
#include "testkit/in_process_server.h"

namespace testkit {

void ConfigureAdminSession(nimbra::TDataSession& Session, uint16_t Port, bool Encrypted) {
  Session.SetIsRemote(true);
  Session.SetUserName("Admin");
  nimbra::TRemoteConnection& remote = Session.Remote();
  remote.Settings().Port = Port;
  remote.Settings().Password = kDefaultAdminPassword;
  remote.Settings().TimeOut = 10;
  remote.SetIsEncrypted(Encrypted);
}

AdminSession::AdminSession(uint16_t Port, bool Encrypted) {
  ConfigureAdminSession(session, Port, Encrypted);
  session.Remote().Connect();
  session.Remote().Login();
}

nimbra::TServerEvent NightEvent() {
  nimbra::TServerEvent event;
  event.EventDescription = "Sicherung";
  event.EventRunType = nimbra::rtDaily;
  event.EventStartDate = 46000;
  event.EventEndDate = 46100;
  // Times are fractions of a day: 0.25 * 24 gives 06:00 and 0.75 * 24 gives 18:00.
  event.EventStartTime = 0.25;
  event.EventEndTime = 0.75;
  event.EventInterval = 1;
  event.EventDays[1] = true;
  event.EventMonths[11] = true;
  return event;
}

}  // namespace testkit
