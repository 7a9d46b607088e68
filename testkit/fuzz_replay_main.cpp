// Replays a fuzz target's seed corpus as an ordinary test: every file in the
// folder given on the command line is fed to the target's entry point once.
// One program holds every fuzz target of the build, so that the build links
// one program rather than one per target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "testkit/fuzz_replay.h"

namespace {

const testkit::FuzzTarget* FindTarget(std::string_view name) {
  for (const auto& target : testkit::FuzzTargets()) {
    if (name == target.name) return &target;
  }
  return nullptr;
}

void PrintUsage(const char* program) {
  std::fprintf(stderr, "usage: %s TARGET CORPUS_DIR\ntargets:", program);
  for (const auto& target : testkit::FuzzTargets()) std::fprintf(stderr, " %s", target.name);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const testkit::FuzzTarget* target = argc == 3 ? FindTarget(argv[1]) : nullptr;
  if (target == nullptr) {
    PrintUsage(argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no seed files in %s\n", argv[2]);
    return 1;
  }
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target->test_one_input(data.data(), data.size());
  }
  std::printf("%s: replayed %zu seed files\n", target->name, files.size());
  return 0;
}
