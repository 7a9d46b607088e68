// The engine's operating-system file layer: every table, index, BLOB, lock
// and backup file is opened, read, written, locked and closed through these
// free functions. They never raise; a failure returns -1 or false and leaves
// its Linux errno for LastOSError(), which OSErrorToEngineError maps onto the
// engine's codes.
//
// Windows file semantics, emulated on POSIX (local file systems only):
// - A handle is an int32 >= 1 naming an entry of a process-wide table; a
//   failed open gives -1. Unknown or closed handles fail with EBADF. A closed
//   number may be handed out again. The layer does not merge handles: two
//   opens of one file are two handles that exclude each other like two
//   processes do.
// - Share modes: every open takes an open-file-description lock on the
//   reserved byte 2^62, shared (F_RDLCK) for a shared open, exclusive
//   (F_WRLCK) for an Exclusive open and for OSFileCreate. A refused share
//   lock is a sharing violation (EBUSY). Delete, rename and create-over of a
//   file that is open anywhere, this process included, fail with EBUSY.
// - Byte-range locks are exclusive, non-waiting open-file-description locks
//   owned by the handle; a range overlapping one this handle already holds is
//   refused (EAGAIN), and an unlock must name a held range exactly (ENOLCK).
//   Closing the handle drops its locks; closing any other descriptor of the
//   file does not. Bytes 2^62 .. 2^62+15 are reserved for the share and mode
//   locks and cannot be locked (EINVAL).
// - Descriptors are opened read-write even for a ReadOnly open (a write lock
//   needs a writable descriptor); writes through a ReadOnly handle fail with
//   EACCES. Only a file that cannot be opened for writing at all gets a
//   read-only descriptor, and only for a ReadOnly open: a read-write open of
//   such a file fails with EACCES, as Windows refuses it, so that the caller
//   re-opens read-only knowingly. The single degradation: such a handle's share and
//   range locks are shared locks, which still exclude every writer and every
//   exclusive opener elsewhere, but not other holders of read-only
//   descriptors.
// - The handle keeps the Windows file pointer; reads and writes are
//   positional and loop over short counts and EINTR. A write that cannot
//   complete returns -1, never a short count.
// - Names pass through unchanged (no length limit). A name that does not
//   exist exactly is looked up case-insensitively in its directory
//   (ResolveFileName), so orders.dat and ORDERS.DAT never become two files.
//   An empty name fails with ENOENT, a name with an embedded NUL with EINVAL.
// - Only regular files are opened; a directory, FIFO or device fails with
//   EACCES. Every descriptor is close-on-exec.
//
// Errors the kernel does not report themselves:
//   EBUSY  sharing violation           EAGAIN  lock conflict
//   ENOLCK unlock of a range not held  EINVAL  bad range, count, seek or name
//   EACCES write through a read-only handle, non-regular file, delete of a
//          read-only-marked file
//   EBADF  unknown handle              EEXIST  rename target exists
//   ENOENT empty name, OSFileIsReadOnly failure
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/string_list.h"

namespace nimbra {

using TOSFileHandle = int32_t;
constexpr TOSFileHandle kInvalidOSFileHandle = -1;

// The reserved share-mode byte and the mode markers above it.
constexpr int64_t kShareLockOffset = int64_t{1} << 62;
constexpr int64_t kReservedLockBytes = 16;
constexpr int kNormalModeMarker = 1;
constexpr int kLargeFileModeMarker = 2;

// Opens an existing regular file. Temporary is ignored; Hidden marks the file
// so that GetFileList skips it.
TOSFileHandle OSFileOpen(const std::string& FileName, bool ReadOnly, bool Exclusive, bool Temporary,
                         bool Hidden);
// Creates a file or empties an existing one (refused, and the file left
// untouched, while it is open anywhere); the handle is exclusive. The
// directory is synced, so that the file survives a crash, unless it is
// Temporary: a file that is deleted after use and never read after a
// restart (a canned result, a sort) needs no durable name.
TOSFileHandle OSFileCreate(const std::string& FileName, bool Temporary, bool Hidden);
bool OSFileClose(TOSFileHandle Handle);
// The directory is synced after the delete unless the file is Temporary.
bool OSFileDelete(const std::string& FileName, bool Temporary = false);
// Fails with EEXIST when NewName exists in any case spelling.
bool OSFileRename(const std::string& OldName, const std::string& NewName);
// Moves the complete, closed file ExistingName to NewName in one step unless
// NewName exists (EEXIST, also in another case spelling; ExistingName then
// stays), so nobody can meet NewName empty or half-written and nothing is
// replaced. Unlike OSFileRename it does not ask whether the file is open:
// ExistingName is meant to be a private draft. The directory is synced.
bool OSFileMoveNew(const std::string& ExistingName, const std::string& NewName);

// Moves the closed file ExistingName over NewName in one step, replacing a
// file of that name (in any case spelling) atomically: NewName is always
// either the old file or the new one. Refused (EBUSY) while either file is
// open anywhere, this process included. The directory is synced.
bool OSFileReplace(const std::string& ExistingName, const std::string& NewName);

bool OSFileLock(TOSFileHandle Handle, int64_t Offset, int64_t Length);
// Takes the Count one-byte locks First .. First + Count - 1 with one OS call,
// as Count calls of OSFileLock would, each held as a range of its own: all or
// none (EAGAIN when any byte is held, here or elsewhere).
bool OSFileLockBytes(TOSFileHandle Handle, int64_t First, int64_t Count);
bool OSFileUnlock(TOSFileHandle Handle, int64_t Offset, int64_t Length);
// Releases the Count one-byte locks First .. First + Count - 1 with one OS
// call, as Count calls of OSFileUnlock would. Each must be held as a range of
// its own; otherwise nothing is released (ENOLCK).
bool OSFileUnlockBytes(TOSFileHandle Handle, int64_t First, int64_t Count);
// How many byte-range lock and unlock requests this process has sent to the
// OS so far (for tests that pin how many a change costs).
int64_t OSFileLockRequests();
// Claims mode marker 1 (normal) or 2 (large-file) for the handle's life:
// fails with EBUSY when another handle anywhere holds the other marker.
bool OSFileClaimMarker(TOSFileHandle Handle, int Marker);

// Origin 0 from the start, 1 from the pointer, 2 from the end; returns the new
// pointer, or -1 (EINVAL) for a bad origin or a result below 0.
int64_t OSFileSeek(TOSFileHandle Handle, int Origin, int64_t Offset);
// Bytes read at the pointer (0 at the end), or -1.
int32_t OSFileRead(TOSFileHandle Handle, void* Buffer, int32_t Count);
// Count, or -1 when not every byte could be written.
int32_t OSFileWrite(TOSFileHandle Handle, const void* Buffer, int32_t Count);
// Cuts or extends the file to the pointer.
bool OSFileTruncate(TOSFileHandle Handle);
bool OSFileFlush(TOSFileHandle Handle);

// 1 when the entry has no write bit or lies on a read-only mount, 0 when not,
// -1 with ENOENT when it cannot be examined. Directories count too.
int OSFileIsReadOnly(const std::string& FileName);
// The modification time of a non-directory entry as a local DOS date-time
// (date in the high 16 bits); -1 when missing, a directory, or outside the
// years 1980..2107.
int32_t OSFileAge(const std::string& FileName);
// True when a non-directory entry of that name exists (whatever its time).
bool OSFileExists(const std::string& FileName);

// The regular, non-hidden files matching Mask ("dir/*.dat"; "*" and "?" match
// case-insensitively, "*.*" is "*"), without their extensions unless
// WithExtensions, sorted case-insensitively. Dot files are skipped. A folder
// component with wildcards ("data/db*/*.dat") stands for each sub-folder it
// matches ("*" never crosses a "/"), and the files of all of them are listed
// together, unless a folder of exactly that name exists. A missing directory
// or an empty mask gives an empty list.
void GetFileList(plat::TStrings& List, const std::string& Mask, bool WithExtensions);

// The names of the entries in Folder ("" for the current directory, else
// ending in "/") that start with Prefix, case ignored, in the directory's
// order; one read of the folder. A missing folder gives none.
std::vector<std::string> OSFolderNamesStartingWith(const std::string& Folder, std::string_view Prefix);
// How many times this process has read a folder's entries so far (for
// tests that pin how many a statement costs).
int64_t OSFolderScans();
// How many times this process has synced a directory so far (for tests that
// pin what a statement costs).
int64_t OSDirectorySyncs();
// Whether OSFileFlush and the directory syncs after a create, rename or
// delete reach the disk: on by default, and never turned off by a program.
// A test whose processes are killed but whose machine keeps its power turns
// it off (testkit::NoDiskSyncs): the kernel keeps what a killed process
// wrote, so the waits for the disk cost only time. Handle checks and counts
// stay as they are.
void OSSetSyncToDisk(bool On);

// The existing spelling of FileName: the exact name when it exists, else the
// byte-smallest case-insensitive match of its last component in its
// directory, else FileName unchanged.
std::string ResolveFileName(const std::string& FileName);

// While an Active one lives, this thread's file names are taken exactly as
// given: a name that does not exist is not looked up case-insensitively, a
// look that reads the whole folder. For the names the engine makes up
// itself (its temporary tables), whose spelling is its own: in a private
// directory holding many of them, the look made each new one cost a folder
// read.
class TExactFileNames {
 public:
  explicit TExactFileNames(bool Active);
  ~TExactFileNames();

 private:
  bool FActive;
  TExactFileNames(const TExactFileNames&) = delete;
  TExactFileNames& operator=(const TExactFileNames&) = delete;
};

// The errno of this thread's last failed call of this layer.
int LastOSError();
// Sets it; the layer's own failures and other OS callers of the engine use it.
void SetLastOSError(int Error);

}  // namespace nimbra
