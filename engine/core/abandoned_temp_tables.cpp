/*
 * Gathers the files of one folder that carry a temporary table's name, groups them by stem and
 * deletes a group as a whole, so a table's files stay or go together. The folder is listed in full
 * before the first file is probed or deleted. One file of a group that is locked or recently
 * written spares the others too, and a file whose state cannot be read counts as a reason to stay.
 */
#include "engine/core/abandoned_temp_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/util/lock_probe.h"
#include "engine/util/os_file.h"

namespace nimbra {

namespace {

namespace fs = std::filesystem;

bool IsTableExtension(const TDataEngine& Engine, const std::string& Extension) {
  // An extension the engine leaves empty is skipped, as it would match files without any
  // extension.
  for (const std::string* Known : {&Engine.DataExtension(), &Engine.IndexExtension(), &Engine.BlobExtension(),
                                   &Engine.DataTempExtension(), &Engine.IndexTempExtension(),
                                   &Engine.BlobTempExtension()})
    if (!Known->empty() && *Known == Extension) return true;
  return false;
}

// Some open file description holds the file (or it cannot be asked).
bool Held(const fs::path& File) {
  // With O_NOFOLLOW a symbolic link fails to open, so it counts as held.
  const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  bool failed = false;
  const bool held = FirstHeldLock(fd, kShareLockOffset, 1, &failed).has_value();
  ::close(fd);
  return held || failed;
}

bool Recent(const fs::path& File) {
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(File, error);
  // A time stamp in the future gives a negative age, which is below the limit: such a file counts
  // as recent.
  return error || fs::file_time_type::clock::now() - written < kAbandonedTempTableAge;
}

// The regular files of Folder with a temporary table's name, by table.
std::map<std::string, std::vector<fs::path>> TempTableFiles(const TDataEngine& Engine, const fs::path& Folder) {
  std::map<std::string, std::vector<fs::path>> tables;
  std::error_code error;
  for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& file = it->path();
    std::error_code kind;
    if (!it->is_regular_file(kind) || kind) continue;
    if (IsTempTableStem(file.stem().string()) && IsTableExtension(Engine, file.extension().string()))
      tables[file.stem().string()].push_back(file);
  }
  return tables;
}

}  // namespace

bool IsTempTableStem(std::string_view Stem) {
  return Stem.size() >= 2 && std::all_of(Stem.begin(), Stem.end(), [](char C) { return C >= '0' && C <= '9'; });
}

int RemoveAbandonedTempTables(const TDataEngine& Engine, const std::string& Folder) {
  if (Folder.empty()) return 0;
  int removed = 0;
  for (const auto& [stem, files] : TempTableFiles(Engine, fs::path(Folder))) {
    const bool abandoned =
        std::none_of(files.begin(), files.end(), [](const fs::path& F) { return Held(F) || Recent(F); });
    if (!abandoned) continue;
    // Reached only when every file of the group passed both tests.
    for (const fs::path& file : files) OSFileDelete(file.string());
    ++removed;
  }
  return removed;
}

}  // namespace nimbra
