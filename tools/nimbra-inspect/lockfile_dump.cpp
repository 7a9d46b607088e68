// The lockfile command: the lock file of a database (its format is
// documented in engine/core/data_directory_locks.h) and the locks other
// holders have placed on it, named after the engine's lock map of the mode
// whose marker they hold. Everything is asked with F_OFD_GETLK through a
// read-only descriptor of our own: nothing is taken, nothing written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/lock_probe.h"
#include "engine/util/os_file.h"
#include "engine/util/paths.h"
#include "tools/nimbra-inspect/inspect_commands.h"
#include "tools/nimbra-inspect/table_files.h"

namespace nimbra::inspect {

namespace {

constexpr size_t kMaxSlots = 4096;
constexpr size_t kMaxLocksListed = 100000;

// The slots read from the lock file; a damaged file keeps what came before
// the damage.
std::vector<std::string> Slots(const TReadOnlyFile& File, TReport& Report) {
  std::vector<std::string> names;
  uint8_t head[8];
  if (!File.ReadAt(0, head, sizeof head)) {
    Report.Error(NIMBRA_READERR, "the lock file holds " + std::to_string(File.Size()) + " bytes, not 8");
    return names;
  }
  const uint32_t size = GetLE32(head + 4);
  Report.Field("UpdateCount", GetLEInt32(head));
  Report.Field("Size", size);
  if (size < 4 || size - 4 > File.Size() - 8) {
    Report.Error(NIMBRA_READERR, "Size " + std::to_string(size) + " does not fit the file's " +
                                     std::to_string(File.Size()) + " bytes");
    return names;
  }
  std::vector<uint8_t> area(size - 4);
  if (!File.ReadAt(8, area.data(), area.size())) {
    Report.Error(NIMBRA_READERR, "the slot area cannot be read");
    return names;
  }
  for (size_t at = 0; at < area.size();) {
    const size_t length = area[at];
    if (at + 1 + length > area.size()) {
      Report.Error(NIMBRA_READERR, "slot " + std::to_string(names.size() + 1) + " runs past Size");
      break;
    }
    if (names.size() == kMaxSlots) {
      Report.Error(NIMBRA_READERR, "more than 4096 slots");
      break;
    }
    names.emplace_back(reinterpret_cast<const char*>(&area[at + 1]), length);
    Report.Line("slot " + std::to_string(names.size()) + " " + QuotedText(names.back()));
    at += 1 + length;
  }
  return names;
}

// The lock map of one mode, from the engine's own values.
class TLockNames {
 public:
  TLockNames(bool LargeFiles, const std::vector<std::string>& Tables) : FTables(Tables) {
    FEngine.SetLargeFileSupport(LargeFiles);
    FEngine.Initialize(FEngine.LockFileName());
  }

  // The locks of the map a held range is made of: the kernel merges
  // adjacent ranges one holder locked alike (a table's transaction byte and
  // the lock-file write lock above it come back as one range).
  std::vector<std::string> Names(const THeldLock& Lock) const {
    std::vector<std::string> names;
    if (Lock.Length <= 0) return {"range " + std::to_string(Lock.Offset) + " to the end"};
    const int64_t end = Lock.Offset + Lock.Length;
    for (int64_t at = Lock.Offset; at < end;) {
      if (names.size() == kMaxNamesPerRange) {
        names.push_back("and more up to " + std::to_string(end - 1));
        break;
      }
      int64_t length = 0;
      names.push_back(Name(at, end - at, length));
      at += length;
    }
    return names;
  }

 private:
  static constexpr size_t kMaxNamesPerRange = 1000;

  // The map's lock that starts at At and fits into Room bytes (Length
  // receives its size), else the rest as a plain range.
  std::string Name(int64_t At, int64_t Room, int64_t& Length) const {
    const int64_t file_lock = FEngine.FileLockByte() - FEngine.FileLockRange();
    const int64_t trans_byte = FEngine.TransLockByte();
    const int64_t db_trans = trans_byte - FEngine.TransLockRange();
    const int64_t trans_write = FEngine.TransWriteLockByte() - FEngine.TransWriteLockRange();
    const int64_t regions = FEngine.ReadLockByte();
    const int64_t range = FEngine.ReadLockRange();
    Length = 1;
    if (At == file_lock && Room >= FEngine.FileLockRange()) {
      Length = FEngine.FileLockRange();
      return "lock-file write lock";
    }
    if (At >= file_lock && At < file_lock + FEngine.FileLockRange())
      return "lock-file read lock slot " + std::to_string(At - file_lock + 1);
    if (At == db_trans && Room >= FEngine.TransLockRange()) {
      Length = FEngine.TransLockRange();
      return "database transaction lock";
    }
    if (At >= db_trans && At < trans_byte) return Table(trans_byte - At) + " transaction lock";
    if (At == trans_write && Room >= FEngine.TransWriteLockRange()) {
      Length = FEngine.TransWriteLockRange();
      return "database transaction-write lock";
    }
    if (At >= trans_write && At < regions) {
      const int64_t table = (regions - At + range - 1) / range;
      const int64_t region = regions - table * range;
      if (At == region && Room >= FEngine.WriteLockRange()) {
        Length = FEngine.WriteLockRange();
        return Table(table) + " write lock";
      }
      return Table(table) + " read lock slot " + std::to_string(At - region + 1);
    }
    Length = Room;
    return "range " + std::to_string(At) + " length " + std::to_string(Room);
  }

  std::string Table(int64_t ID) const {
    const std::string name = ID >= 1 && ID <= static_cast<int64_t>(FTables.size())
                                 ? " " + QuotedText(FTables[static_cast<size_t>(ID - 1)])
                                 : "";
    return "table " + std::to_string(ID) + name;
  }

  TDataEngine FEngine;
  const std::vector<std::string>& FTables;
};

void HeldLocks(int Fd, TReport& Report, const std::vector<std::string>& Tables) {
  Report.Line("held by others");
  TIndented nested(Report);
  bool held_any = false;
  if (auto share = FirstHeldLock(Fd, kShareLockOffset, 1)) {
    Report.Line(share->Shared ? "open shared" : "open exclusive");
    held_any = true;
  }
  bool large = false;
  for (int marker : {kNormalModeMarker, kLargeFileModeMarker}) {
    if (!FirstHeldLock(Fd, kShareLockOffset + marker, 1)) continue;
    Report.Line(std::string("mode marker ") + std::to_string(marker) +
                (marker == kNormalModeMarker ? " (normal)" : " (large files)"));
    large = large || marker == kLargeFileModeMarker;
    held_any = true;
  }
  const TLockNames names(large, Tables);
  // Every range but the share and marker bytes: the normal map lies below
  // them, the large-file map above.
  const int64_t above = kShareLockOffset + kReservedLockBytes;
  for (const auto& [offset, length] : {std::pair{int64_t{0}, kShareLockOffset}, std::pair{above, int64_t{0}}}) {
    bool truncated = false;
    for (const THeldLock& lock : nimbra::HeldLocks(Fd, offset, length, kMaxLocksListed, &truncated)) {
      for (const std::string& name : names.Names(lock)) Report.Line(name);
      held_any = true;
    }
    if (truncated) Report.Line("more locks left out");
  }
  if (!held_any) Report.Line("none");
}

}  // namespace

bool DumpLockFile(const std::string& Directory, TReport& Report) {
  const std::string path = ResolveFileName(AddTrailingBackslash(Directory) + GetEngine().LockFileName());
  TReadOnlyFile file;
  if (!file.Open(path)) return false;
  Report.Line("lock file " + GetEngine().LockFileName());
  std::vector<std::string> tables;
  {
    TIndented nested(Report);
    tables = Slots(file, Report);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Report.Error(NIMBRA_READERR, std::string("the lock file cannot be probed: ") + std::strerror(errno));
    return true;
  }
  HeldLocks(fd, Report, tables);
  ::close(fd);
  return true;
}

}  // namespace nimbra::inspect
