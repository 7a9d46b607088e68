// The command line of nimbra-server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbra_server_tool {

struct ServerOptions {
  std::string Dir{};
  std::string Config{};
  std::string Address = "127.0.0.1";
  int32_t Port = 12005;
  std::string AdminAddress = "127.0.0.1";
  int32_t AdminPort = 12006;
  std::string Name{};
  std::string Description{};
  bool EncryptedOnly = false;
  int32_t Threads = 10;
  int32_t AdminThreads = 1;
  std::vector<std::pair<std::string, std::string>> Databases{};  // name, path
  std::vector<std::pair<std::string, uint16_t>> Limits{};        // a known name, value
  std::string LogFile{};
  bool Help = false;
};

// The options, or a message in Error.
std::optional<ServerOptions> ParseServerOptions(const std::vector<std::string>& Args, std::string& Error);
const char* ServerUsage();

}  // namespace nimbra_server_tool
