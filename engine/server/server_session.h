// Server sessions: what a client's login lives in on the server. A session
// outlives a single TCP connection; while no connection is attached it stays
// in the server's session table, and a new connection can take it over.
//
// TBaseSession holds what every session has (owner, times, user, connection
// facts, locking); TServerSession is the session of the database port, with
// its own engine session and the handle table of the client's cursors, and
// enforces the user's database rights; TAdminSession, of the administration
// port, adds nothing.
//
// Seams: a session reaches its server through TSessionHost (session table,
// engine, configuration, display hooks) and its connection through
// TSessionConnection, so both can be tested without sockets.
//
// Threads: a session's state is touched by one thread at a time, the one
// holding its lock in the session table (Lock/TryLock); the lock may be
// released by another thread (ReleaseLockOnFree when the session is freed).
// Only the facts the administration lists (Describe) are read without the
// session lock; they change under a small lock of their own.
//
// Errors: a lock not obtained raises 10243 with the session handle; a missing
// right NIMBRA_REMOTENOTAUTH (11288) with user and database names; an unknown
// or forbidden database in the path callback NIMBRA_REMOTENODB (11294).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/core/database_rights.h"
#include "engine/core/server_administration.h"
#include "engine/util/handle_objects.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

class TConfiguration;
class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDirectoryStatement;

inline constexpr uint16_t kSessionLockFailed = 10243;
inline constexpr int32_t kMaxSessionCursors = 4096;
inline constexpr int32_t kMaxSessionStatements = 2048;

// The connection attached to a session; the connection thread implements it.
class TSessionConnection {
 public:
  virtual ~TSessionConnection() = default;
  virtual void SetSessionHandle(int32_t Handle) = 0;
  virtual std::string ClientAddress() const = 0;
  virtual std::string ClientProcess() const = 0;
  virtual uint32_t ClientThread() const = 0;
  virtual bool ClientEncrypted() const = 0;
  virtual void CloseConnection() = 0;
};

// What a session needs of its server. The display hooks default to nothing;
// the connect hook's result is handed back to the others as user data.
class TSessionHost {
 public:
  virtual ~TSessionHost() = default;
  virtual THandleObjects& Sessions() = 0;
  virtual TDataEngine& Engine() = 0;
  virtual TConfiguration& Configuration() = 0;
  virtual void* DisplayConnect(bool IsEncrypted, const std::string& UserAddress);
  virtual void DisplayReconnect(bool IsEncrypted, const std::string& UserAddress, void* UserData);
  virtual void DisplayLogin(const std::string& UserName, void* UserData);
  // The hook may clear UserData.
  virtual void DisplayLogout(void*& UserData);
  virtual void DisplayDisconnect(void* UserData, const std::string& LastAddress);
};

class TBaseSession : public THandleObject {
 public:
  // Adds the session to the host's table; with AcquireLock it comes back
  // locked by its creator. Raises when the table is full.
  TBaseSession(TSessionHost& Host, bool AcquireLock);
  // Removes the session from the table (releasing its lock when
  // ReleaseLockOnFree is set).
  ~TBaseSession() override;

  void Lock(int32_t WaitCount, int32_t WaitTime);
  bool TryLock(int32_t WaitCount, int32_t WaitTime);
  void Unlock();

  // Attaches a connection: its session handle, address, process, thread and
  // encryption become the session's.
  virtual void Connect(TSessionConnection& Connection);
  // The logout hook for a session without a user, the disconnect hook for a
  // logged-in one with a connection; then the connection is closed and
  // detached.
  virtual void Disconnect();
  virtual void DisplayConnect() {}
  virtual void DisplayReconnect() {}
  virtual void DisplayLogin() {}
  virtual void DisplayLogout() {}
  virtual void DisplayDisconnect() {}
  // Administration sessions are left out of the server's scans.
  virtual bool IncludeInScans() const { return false; }
  // Closes the attached connection, ending a callback wait.
  void CancelProgress();

  // Read without the session lock by the server's counts.
  bool Connected() const { return FConnection.load() != nullptr; }
  plat::TDateTime Created() const { return FCreated; }
  plat::TDateTime LastConnected() const { return FLastConnected; }
  bool IsEncrypted() const { return FIsEncrypted; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value);
  const std::string& UserAddress() const { return FUserAddress; }
  const std::string& LastAddress() const { return FLastAddress; }
  const std::string& UserUniqueID() const { return FUserUniqueID; }
  const std::string& UserProcess() const { return FUserProcess; }
  uint32_t UserThread() const { return FUserThread; }
  TSessionConnection* Connection() const { return FConnection.load(); }
  // The facts the administration lists, read from any thread: the session's
  // writers (its lock holder) change them under their own small lock.
  void Describe(TServerSessionInfo& Info) const;
  // The client process, read from any thread (the reconnect's identity test).
  std::string ProcessFact() const;
  bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
  // Whether the attached connection counts as one of the user's
  // connections (set by login and reconnect, cleared when it is given back).
  bool UserCounted() const { return FUserCounted; }
  void SetUserCounted(bool Value) { FUserCounted = Value; }

 protected:
  TSessionHost& Host() const { return FHost; }

 private:
  TSessionHost& FHost;
  plat::TDateTime FCreated = 0;
  plat::TDateTime FLastConnected = 0;
  std::atomic<TSessionConnection*> FConnection{nullptr};
  std::string FUserName;
  std::string FUserAddress;
  std::string FLastAddress;
  std::string FUserUniqueID;
  std::string FUserProcess;
  uint32_t FUserThread = 0;
  bool FIsEncrypted = false;
  bool FReleaseLockOnFree = false;
  bool FUserCounted = false;
  mutable std::mutex FFactsSection;  // guards the facts Describe reads
};

// Releases a session lock when the scope ends (when Locked).
class TSessionUnlock {
 public:
  TSessionUnlock(TBaseSession* Session, bool Locked) : FSession(Session), FLocked(Locked) {}
  ~TSessionUnlock() {
    if (FLocked) FSession->Unlock();
  }
  TSessionUnlock(const TSessionUnlock&) = delete;
  TSessionUnlock& operator=(const TSessionUnlock&) = delete;

 private:
  TBaseSession* FSession;
  bool FLocked;
};

class TServerSession : public TBaseSession {
 public:
  // A new engine session whose private directory is the configured
  // temporary directory, expanded; its path, rights and rights-check
  // callbacks carry this session.
  TServerSession(TSessionHost& Host, bool AcquireLock);
  // Empties the cursor table (the engine session owns the cursors) and
  // closes the engine session.
  ~TServerSession() override;

  TDataSession& DataSession() const { return *FDataSession; }
  TDataDirectory* FindDataDirectory(int32_t Handle) const;
  void AddDataCursor(TDataCursor* DataCursor);
  void RemoveDataCursor(TDataCursor* DataCursor);
  TDataCursor* FindDataCursor(int32_t Handle) const;
  // Every cursor checks the client's position again at its next request:
  // after a reconnect the client may send again a read whose first run
  // moved the cursor before its reply was lost.
  void UnsyncDataCursors();
  // The client's statements: the handle a client gets is the statement's
  // slot here. The statements belong to their databases; the table holds
  // only the mapping.
  int32_t AddQueryStatement(TDirectoryStatement* Statement);
  void RemoveQueryStatement(TDirectoryStatement* Statement);
  TDirectoryStatement* FindQueryStatement(int32_t Handle) const;
  // A statement's result cursor: it enters the cursor table here (the old
  // one, if any, leaves it) and leaves with its statement. Null: none.
  void SetStatementResult(TDirectoryStatement* Statement, TDataCursor* Result);
  TDataCursor* StatementResult(const TDirectoryStatement* Statement) const;
  // True for a cursor a statement owns: the client may not free it.
  bool IsStatementResult(const TDataCursor* Cursor) const;

  void DisplayConnect() override;
  void DisplayReconnect() override;
  void DisplayLogin() override;
  void DisplayLogout() override;
  void DisplayDisconnect() override;
  bool IncludeInScans() const override { return true; }
  void* UserData() const { return FUserData; }
  // Base Connect and Disconnect, then the engine session's address.
  void Connect(TSessionConnection& Connection) override;
  void Disconnect() override;
  // ---- What a dead session holds from the others ------------------------------------
  // Rolls back every transaction of the engine session and releases the
  // record, table and semaphore locks of its tables, so that a client that
  // went away stops blocking every writer. A database that held something
  // remembers what its client lost (LostIn). True when something was held.
  // The caller holds the session's lock; the session has no connection.
  bool ReleaseHoldOnOthers();
  // Whether ReleaseHoldOnOthers ran since the last connection was attached;
  // read by the server's scan without the session lock.
  bool HoldReleased() const { return FHoldReleased.load(); }
  enum class TLost : uint8_t { Nothing, Locks, Transaction };
  TLost LostIn(const TDataDirectory& Directory) const;
  // The client has been told, ended the transaction, or the database goes.
  void ForgetLost(const TDataDirectory& Directory) { FLost.erase(&Directory); }

  // Raises NIMBRA_REMOTENOTAUTH unless the database carries the right.
  void CheckRight(const TDataDirectory& DataDirectory, TDatabaseRight Right) const;
  void CheckRead(const TDataDirectory& D) const { CheckRight(D, drRead); }
  void CheckInsert(const TDataDirectory& D) const { CheckRight(D, drInsert); }
  void CheckUpdate(const TDataDirectory& D) const { CheckRight(D, drUpdate); }
  void CheckDelete(const TDataDirectory& D) const { CheckRight(D, drDelete); }
  void CheckCreate(const TDataDirectory& D) const { CheckRight(D, drCreate); }
  void CheckAlter(const TDataDirectory& D) const { CheckRight(D, drAlter); }
  void CheckDrop(const TDataDirectory& D) const { CheckRight(D, drDrop); }
  void CheckRename(const TDataDirectory& D) const { CheckRight(D, drRename); }
  void CheckMaintain(const TDataDirectory& D) const { CheckRight(D, drMaintain); }
  void CheckBackup(const TDataDirectory& D) const { CheckRight(D, drBackup); }
  void CheckRestore(const TDataDirectory& D) const { CheckRight(D, drRestore); }
  // The path of a file a client named in DataDirectory's folder: a plain
  // name that is none of the folder's table, lock or configuration files.
  // Raises NIMBRA_REMOTENOTAUTH (the user and the database) for any other.
  std::string ConfinedFilePath(const TDataDirectory& DataDirectory, const std::string& FileName) const;

  // The engine session's callbacks: "Memory" (any case) is the client
  // process's own folder with every right; another database resolves
  // through the configuration for the session's user.
  static void GetPathCallback(void* ClientData, const std::string& DataDirectoryName, std::string& Path);
  static void GetRightsCallback(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights);
  static void CheckRightsCallback(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck);
  static void GetFilePathCallback(void* ClientData, TDataDirectory& DataDirectory, const std::string& FileName,
                                  std::string& Path);

 private:
  TDataSession* FDataSession = nullptr;
  THandleObjects FDataCursors{kMaxSessionCursors, false};
  // Slots of the statement table; each refers to one statement.
  struct TStatementSlot : THandleObject {
    explicit TStatementSlot(TDirectoryStatement* S) : Statement(S) {}
    TDirectoryStatement* Statement;
    TDataCursor* Result = nullptr;
  };
  THandleObjects FQueryStatements{kMaxSessionStatements, false};
  std::map<const TDirectoryStatement*, TStatementSlot*> FStatementSlots;
  void* FUserData = nullptr;
  std::atomic<bool> FHoldReleased{false};
  std::map<const TDataDirectory*, TLost> FLost;
};

class TAdminSession : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

}  // namespace nimbra
