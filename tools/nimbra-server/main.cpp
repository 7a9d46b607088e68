// nimbra-server: hosts the NIMBRA engine in server mode on a folder, through
// the engine component, until SIGTERM or SIGINT (see --help).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/nimbra_engine.h"
#include "engine/core/get_engine.h"
#include "engine/server/server_factory.h"
#include "platform/rtl/string_list.h"
#include "tools/nimbra-server/server_log.h"
#include "tools/nimbra-server/server_options.h"

namespace nimbra_server_tool {
namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;

// A variable that is set but empty counts as set: the result is then an empty string, not the
// default.
std::string EnvOr(const char* Name, const std::string& Default) {
  const char* value = std::getenv(Name);
  return value != nullptr ? std::string(value) : Default;
}

// Run calls this before it activates the engine, so the server starts with these values.
// Addresses, ports and thread caches are handed over without a test, because ServerOptions carries
// a usable default for them.
void ApplySettings(nimbra::TNIMBRAEngine& Engine, const ServerOptions& Options) {
  Engine.SetEngineType(nimbra::etServer);
  nimbra::TNIMBRAEngineInstance& instance = Engine.Instance();
  instance.SetServerMainAddress(Options.Address);
  instance.SetServerMainPort(Options.Port);
  instance.SetServerMainThreadCacheSize(Options.Threads);
  instance.SetServerAdminAddress(Options.AdminAddress);
  instance.SetServerAdminPort(Options.AdminPort);
  instance.SetServerAdminThreadCacheSize(Options.AdminThreads);
  instance.SetServerEncryptedOnly(Options.EncryptedOnly);
  // These three options are empty by default, and empty means the engine keeps its own value. As a
  // result, an empty text on the command line cannot clear a name or a description.
  if (!Options.Name.empty()) instance.SetServerName(Options.Name);
  if (!Options.Description.empty()) instance.SetServerDescription(Options.Description);
  if (!Options.Config.empty()) instance.SetServerConfigFileName(Options.Config);
  // The engine's present password serves as the default, so without the variable the setter gets
  // back the value it already had.
  instance.SetServerEncryptionPassword(
      EnvOr("NIMBRA_SERVER_ENCRYPTION_PASSWORD", instance.ServerEncryptionPassword()));
  instance.SetServerConfigPassword(EnvOr("NIMBRA_SERVER_CONFIG_PASSWORD", instance.ServerConfigPassword()));
}

// The handlers capture Log by reference and stay installed, so the log must outlive the engine.
// Run ensures this by declaring the log before the engine.
void ConnectLog(nimbra::TNIMBRAEngine& Engine, ServerLog& Log) {
  nimbra::TEngineEvents& events = Engine.Instance().Events;
  events.OnServerLogEvent.Set([&Log](nimbra::TNIMBRAEngineInstance&, const nimbra::TDataLogRecord& R) { Log.Add(R); });
  events.OnServerLogCount.Set([&Log](nimbra::TNIMBRAEngineInstance&, int32_t& Count) { Count = Log.Count(); });
  events.OnServerLogRecord.Set([&Log](nimbra::TNIMBRAEngineInstance&, int32_t Number, nimbra::TDataLogRecord& R) {
    R = Log.Record(Number);
  });
}

// An ordinary configuration change, written at once.
void AddDatabases(nimbra::TNIMBRAEngine& Engine, const ServerOptions& Options) {
  nimbra::TNIMBRAEngineInstance& instance = Engine.Instance();
  plat::TStringList names;
  instance.GetServerDatabaseNames(names);
  for (const auto& [name, path] : Options.Databases) {
    if (names.IndexOf(name) >= 0) {
      // ModifyServerDatabase takes the description together with the path, so the stored
      // description is read first and passed back unchanged. The old path is fetched along with it
      // and dropped.
      std::string description, old_path;
      instance.GetServerDatabase(name, description, old_path);
      instance.ModifyServerDatabase(name, description, path);
    } else {
      instance.AddServerDatabase(name, "", path);
    }
  }
}

// An ordinary configuration change, written at once.
void SetLimits(nimbra::TDataServer& Server, const ServerOptions& Options) {
  if (Options.Limits.empty()) return;
  // The changes are made on a copy of the current limits and written in one call, so limits not
  // named on the command line keep their values. When a name is repeated, the later value wins.
  nimbra::TConfigLimits limits = Server.Configuration().GetLimits();
  for (const auto& [name, value] : Options.Limits) {
    for (const nimbra::TConfigLimitField& field : nimbra::kConfigLimitFields) {
      // The exact comparison is enough because ParseLimit stored the table's own spelling of the
      // name. The field is reached through a pointer to member.
      if (field.Name == name) limits.*field.Value = value;
    }
  }
  Server.Configuration().ModifyLimits(limits);
}

std::string HostText(const std::string& Address) { return Address.empty() ? "0.0.0.0" : Address; }

// sigwait needs these signals to be blocked already, which main does before the engine exists. The
// two sets must name the same signals.
int WaitForSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

int Run(const ServerOptions& Options) {
  std::FILE* stream = stderr;
  // A unique_ptr that holds null does not call its deleter, so without --log nothing is closed and
  // stderr stays open.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
  if (!Options.LogFile.empty()) {
    file.reset(std::fopen(Options.LogFile.c_str(), "a"));
    if (!file) {
      std::cerr << "nimbra-server: cannot open the log file " << Options.LogFile << ": " << std::strerror(errno)
                << "\n";
      return kExitUsage;
    }
    stream = file.get();
  }
  // The order of the declarations matters: locals are destroyed in reverse, so the engine goes
  // first, then the log it calls, then the file the log writes to.
  ServerLog log(stream);
  nimbra::TNIMBRAEngine engine;
  ApplySettings(engine, Options);
  ConnectLog(engine, log);
  try {
    // Databases and limits are applied to the running server, so activation comes first. SetLimits
    // needs the server object that is looked up after it.
    engine.SetActive(true);
    AddDatabases(engine, Options);
    SetLimits(*nimbra::DataServerOf(nimbra::GetEngine()), Options);
  } catch (const std::exception& e) {
    std::cerr << "nimbra-server: the server could not start: " << e.what() << "\n";
    // The exception may come from AddDatabases or SetLimits, when the engine is already running;
    // it is stopped here before the exit code is returned.
    if (engine.Active()) engine.SetActive(false);
    return kExitStartFailed;
  }
  nimbra::TDataServer* server = nimbra::DataServerOf(nimbra::GetEngine());
  // The bound ports are printed, not the options: with --port 0 the option holds 0 while the
  // system has chosen a real port. The final endl flushes, so a program reading a pipe sees
  // "ready" at once.
  std::cout << "main " << HostText(Options.Address) << ":" << server->BoundMainPort() << "\n"
            << "admin " << HostText(Options.AdminAddress) << ":" << server->BoundAdminPort() << "\n"
            << "ready" << std::endl;
  WaitForSignal();
  engine.SetActive(false);
  return 0;
}

}  // namespace
}  // namespace nimbra_server_tool

int main(int argc, char** argv) {
  using namespace nimbra_server_tool;
  // Signals are taken by sigwait on the main thread; every other thread
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // This has to come before the engine starts threads, since a thread copies the mask of its
  // creator. A signal that arrives during start-up stays pending until WaitForSignal takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  const std::optional<ServerOptions> options =
      ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << "nimbra-server: " << error << "\n" << ServerUsage();
    return 2;
  }
  if (options->Help) {
    std::cout << ServerUsage();
    return 0;
  }
  // The folder is entered before Run, so a relative --log path is resolved inside DIR as well.
  if (!options->Dir.empty() && ::chdir(options->Dir.c_str()) != 0) {
    std::cerr << "nimbra-server: cannot enter " << options->Dir << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  return Run(*options);
}
