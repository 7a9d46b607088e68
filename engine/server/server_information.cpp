// The server-information requests that both ports serve.
//
//   code  values                          reply
//   900   none                            count 4, database names
//   901   none                            count 4, procedure names
//   990   database name, user name        rights 4 (own user only: 11297)
//   1090  none                            name (database port) or
//                                         description (administration port)
//   1100  none                            description
//   1240  none                            local date-time 8
//   1250  none                            UTC date-time 8
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/clock.h"

namespace nimbra {

// Returns false only for a code it does not know, before a reply has begun. A known request that
// fails goes through HandleException and still returns true, so true means handled, not succeeded.
bool TBaseThread::HandleInformationRequest(uint16_t Code, const std::string& UserName, TServerPort Port) {
  TDataServer& server = DataServer();
  TConfiguration& config = server.Configuration();
  // The count goes first, so the reader knows how many strings follow; an empty list is just a 0.
  auto pack_names = [this](const std::vector<std::string>& Names) {
    PackInt<int32_t>(static_cast<int32_t>(Names.size()));
    for (const std::string& name : Names) PackString(name);
  };
  try {
    std::vector<std::string> names;
    switch (Code) {
      case 900:
        // The list is fetched before the reply begins, so a failure here leaves no half-packed
        // reply.
        config.GetDatabaseList(UserName, true, names);
        BeginReply();
        pack_names(names);
        break;
      case 901:
        config.GetProcedureList(UserName, true, names);
        BeginReply();
        pack_names(names);
        break;
      case 990: {
        // Values must be unpacked in the order they were sent: database, then user.
        const std::string database = UnpackString();
        const std::string user = UnpackString();
        std::string description;
        std::string path;
        const TErrorDetails details{.RemoteName = server.Name(), .UserName = user, .DatabaseName = database};
        // Names compare without regard to case, so "admin" may ask about "Admin". This test comes
        // before the database lookup, so another user's name is refused whether or not the
        // database exists.
        if (!SameTextIgnoreCase(user, UserName)) server.Engine().RaiseError(NIMBRA_REMOTENODBUSER, details);
        // Also fills in path, which the access check on the next line needs.
        if (!config.GetDatabase(database, description, path)) server.Engine().RaiseError(NIMBRA_REMOTENODB, details);
        if (!config.CheckForDatabase(user, database, path)) server.Engine().RaiseError(NIMBRA_REMOTENODBUSER, details);
        BeginReply();
        PackInt<int32_t>(static_cast<int32_t>(config.GetDatabaseRights(user, database)));
        break;
      }
      case 1090:
        BeginReply();
        PackString(Port == TServerPort::Database ? server.Name() : server.Description());
        break;
      case 1100:
        BeginReply();
        PackString(server.Description());
        break;
      case 1240:
        BeginReply();
        PackDouble(plat::Now());
        break;
      case 1250:
        BeginReply();
        PackDouble(server.GetUTCDateTime());
        break;
      default:
        return false;
    }
    EndPack();
  } catch (...) {
    // Takes errors raised above as well as those from unpacking or packing values.
    HandleException(std::current_exception(), UserName);
  }
  return true;
}

}  // namespace nimbra
