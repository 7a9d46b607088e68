/*
 * Turns the command line into a ServerOptions value, or into a message about the first argument it
 * cannot accept. ParseServerOptions walks the arguments by index, and its two lambdas fetch an
 * option's value from the next argument and move that index on. Numbers are checked against their
 * ranges and limit names against the engine's table here, so the rest of the program takes them as
 * they are. A failure discards the options gathered so far.
 */
#include "tools/nimbra-server/server_options.h"

#include <algorithm>
#include <charconv>

#include "engine/server/config_items.h"
#include "engine/util/locale_compare.h"

namespace nimbra_server_tool {
namespace {

// The whole text must be a decimal number: "80x" fails because ptr stops before the end, and an
// empty text, a leading blank or a plus sign fails in from_chars. Value can be written even when
// the result is false: "70000" with High 65535 stores 70000 first and then fails the range test.
bool ParseNumber(const std::string& Text, int32_t Low, int32_t High, int32_t& Value) {
  const char* end = Text.data() + Text.size();
  const auto [ptr, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && ptr == end && Value >= Low && Value <= High;
}

// NAME=N with a known limit's name (any letter case) and N from 0 to 65535.
bool ParseLimit(const std::string& Text, std::vector<std::pair<std::string, uint16_t>>& Limits, std::string& Error) {
  const size_t equals = Text.find('=');
  int32_t value = 0;
  // Without "=" the position is npos and substr returns the whole text. That case is refused
  // below, before equals + 1 is used.
  const std::string name = Text.substr(0, equals);
  const auto known = std::find_if(nimbra::kConfigLimitFields.begin(), nimbra::kConfigLimitFields.end(),
                                  [&](const nimbra::TConfigLimitField& F) { return nimbra::SameTextIgnoreCase(F.Name, name); });
  if (equals == std::string::npos || known == nimbra::kConfigLimitFields.end()) {
    Error = "--limit needs NAME=N with a known NAME: " + Text;
    return false;
  }
  if (!ParseNumber(Text.substr(equals + 1), 0, 65535, value)) {
    Error = "--limit " + name + ": not a number from 0 to 65535: " + Text.substr(equals + 1);
    return false;
  }
  // The table's spelling is stored, not the user's, because SetLimits in main.cpp compares names
  // exactly. The cast loses nothing, since ParseNumber has kept the value between 0 and 65535.
  Limits.emplace_back(std::string(known->Name), static_cast<uint16_t>(value));
  return true;
}

}  // namespace

// The default addresses, ports and thread counts in this text repeat the initialisers of
// ServerOptions. Nothing ties the two together, so a change in one has to be made in the other.
const char* ServerUsage() {
  return "usage: nimbra-server [--dir DIR] [--config FILE] [--address A] [--port N]\n"
         "                     [--admin-address A] [--admin-port N] [--name TEXT]\n"
         "                     [--description TEXT] [--encrypted-only] [--threads N]\n"
         "                     [--admin-threads N] [--database NAME=PATH ...]\n"
         "                     [--limit NAME=N ...] [--log FILE]\n"
         "\n"
         "Runs the NIMBRA database server on a folder until SIGTERM or SIGINT.\n"
         "  --dir DIR          change into DIR first (the configuration and relative\n"
         "                     database paths live there)\n"
         "  --config FILE      the configuration file (default tarvosk.scf)\n"
         "  --address A        the database port's address (default 127.0.0.1;\n"
         "                     an empty text listens on every address)\n"
         "  --port N           the database port (default 12005; 0 lets the system choose)\n"
         "  --admin-address A  the administration port's address (default 127.0.0.1)\n"
         "  --admin-port N     the administration port (default 12006): administrators\n"
         "                     only, over encrypted connections\n"
         "  --name, --description  the server's name and description\n"
         "  --encrypted-only   refuse connections that are not encrypted\n"
         "  --threads N, --admin-threads N  the ports' thread caches (10 and 1)\n"
         "  --database NAME=PATH  adds the database (or changes its path) in the\n"
         "                     configuration; repeatable\n"
         "  --limit NAME=N     sets a limit in the configuration (kept like every\n"
         "                     change); repeatable:\n"
         "                     DeadSessionLockGrace (seconds a dropped client keeps its\n"
         "                     transaction and locks, 30; 0 until its session goes),\n"
         "                     MaxSessionlessPerAddress (connections of one address served\n"
         "                     at a time before they have a session, 8; 0 no limit),\n"
         "                     SessionlessTimeout (seconds one may stay silent, 5),\n"
         "                     LoginFailureDelay (milliseconds the reply to an address's\n"
         "                     first failed login waits, doubling with each further\n"
         "                     failure, 250; 0 none), MaxLoginFailureDelay (its cap, 8000),\n"
         "                     MaxStatementMemory (MiB a statement may take while it is\n"
         "                     parsed and prepared, 64; 0 no bound)\n"
         "  --log FILE         log records go to FILE instead of standard error\n"
         "\n"
         "The passwords come from NIMBRA_SERVER_ENCRYPTION_PASSWORD and\n"
         "NIMBRA_SERVER_CONFIG_PASSWORD (the engine's defaults without them). Once\n"
         "both ports listen it prints \"main HOST:PORT\", \"admin HOST:PORT\" and\n"
         "\"ready\". No scheduled-event or server-procedure handler is installed:\n"
         "scheduled events log \"did not complete\" and procedures return no\n"
         "parameters. Exit 0 after a signal, 1 when the server cannot start, 2 for\n"
         "bad options.\n";
}

// Single-valued options may be repeated and the last one wins, while --database and --limit
// collect their values in order. --help does not end the loop, so a bad argument after it is still
// an error.
std::optional<ServerOptions> ParseServerOptions(const std::vector<std::string>& Args, std::string& Error) {
  ServerOptions options;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    // The next argument is taken as it stands, even if it looks like an option: "--name --port"
    // sets the name to "--port". The increment moves the loop's own index, so the value is not
    // read again as an option. arg was bound before that and still names the option in messages.
    auto value = [&](std::string& Into) {
      if (i + 1 >= Args.size()) {
        Error = arg + " needs a value";
        return false;
      }
      Into = Args[++i];
      return true;
    };
    // Two different messages can result: a missing value is reported by the inner lambda, a
    // malformed or out-of-range one here. Into may hold the rejected number, but the caller then
    // returns no options at all.
    auto number = [&](int32_t Low, int32_t High, int32_t& Into) {
      std::string text;
      if (!value(text)) return false;
      if (ParseNumber(text, Low, High, Into)) return true;
      Error = arg + ": not a number from " + std::to_string(Low) + " to " + std::to_string(High) + ": " + text;
      return false;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--dir") {
      ok = value(options.Dir);
    } else if (arg == "--config") {
      ok = value(options.Config);
    } else if (arg == "--address") {
      ok = value(options.Address);
    } else if (arg == "--port") {
      ok = number(0, 65535, options.Port);
    } else if (arg == "--admin-address") {
      ok = value(options.AdminAddress);
    } else if (arg == "--admin-port") {
      ok = number(0, 65535, options.AdminPort);
    } else if (arg == "--name") {
      ok = value(options.Name);
    } else if (arg == "--description") {
      ok = value(options.Description);
    } else if (arg == "--encrypted-only") {
      options.EncryptedOnly = true;
    } else if (arg == "--threads") {
      ok = number(0, 1024, options.Threads);
    } else if (arg == "--admin-threads") {
      ok = number(0, 1024, options.AdminThreads);
    } else if (arg == "--log") {
      ok = value(options.LogFile);
    } else if (arg == "--database") {
      std::string text;
      ok = value(text);
      // The first "=" separates the two parts, so a path may contain more of them: "a=b=c" gives
      // the name "a" and the path "b=c".
      const size_t equals = text.find('=');
      // Both parts must have text: equals == 0 means an empty name, equals + 1 == size an empty
      // path. Testing ok first keeps the "needs a value" message when there was no argument to
      // split.
      if (ok && (equals == std::string::npos || equals == 0 || equals + 1 == text.size())) {
        Error = "--database needs NAME=PATH: " + text;
        ok = false;
      }
      if (ok) options.Databases.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    } else if (arg == "--limit") {
      std::string text;
      // ParseLimit is skipped when the value is missing, so it cannot overwrite the message
      // already set.
      ok = value(text) && ParseLimit(text, options.Limits, Error);
    } else {
      Error = "unknown option: " + arg;
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return options;
}

}  // namespace nimbra_server_tool
