// fake-marketplace --port N [--seed N]: serves the fake marketplace on
// 127.0.0.1 until SIGTERM or SIGINT. The first line of output is the port.
// --help prints the usage.
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fake-marketplace/fake_marketplace.h"

namespace {

constexpr const char* kUsage =
    "usage: fake-marketplace --port N [--seed N]\n"
    "  Serves the fake marketplace (Finding, Trading, picture service) on 127.0.0.1:N\n"
    "  (0: a free port) until SIGTERM or SIGINT; prints the port as its first line.\n"
    "  POST /__control takes control lines, GET /__requests returns the recording.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The whole text must be a decimal number up to max: "80x" leaves end on the x and an empty text
// leaves it at the start, so both are refused. errno is cleared first because strtoull sets it on
// overflow but does not reset it. "-1" needs its own test, since strtoull wraps it to a huge
// value.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out <= max && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long port = 0, seed = 1;
  bool havePort = false;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 65535, port)) return Usage();
      havePort = true;
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], ~0ull, seed)) return Usage();
    } else {
      return Usage();
    }
  }
  // 0 is a valid port, so only the flag tells whether the option was given.
  if (!havePort) return Usage();

  // Both signals are blocked before Start, so one that arrives early stays pending until sigwait
  // takes it instead of ending the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask

  fake::FakeMarketplace market(seed);
  try {
    market.Start(static_cast<int>(port));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-marketplace: %s\n", e.what());
    return 1;
  }
  std::printf("%d\n", market.Port());
  // The process blocks in sigwait next; without the flush a port number written to a pipe would
  // stay in the buffer.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  market.Stop();
  return 0;
}
