// SingleInstance: one running instance per user of a program.
//
// The holder keeps flock(LOCK_EX|LOCK_NB) on "<name>.lock" for its whole
// life. The file lies in $XDG_RUNTIME_DIR, failing that in the temp folder
// with the user id in its name; it is opened O_CLOEXEC so that a browser
// started by the program does not inherit the lock. The holder listens on a
// local socket beside it (a stale socket is removed first) and accepts one
// message, "activate", which emits activateRequested(); any other message,
// or none within a bounded wait, closes the connection and changes nothing.
//
// A process that cannot take the lock calls ActivateRunning, which connects
// (retrying within a bound), sends "activate" and returns; it then exits
// without a window and without touching any file.
#pragma once

#include <QObject>
#include <string>

class QLocalServer;

namespace plat {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(std::string name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock; on success starts listening. False when another
  // process holds it.
  bool TryAcquire();
  // Sends "activate" to the holder; false when none answered in time.
  bool ActivateRunning(int timeout_ms = 3000) const;

  std::string LockPath() const;
  std::string SocketPath() const;

 signals:
  void activateRequested();

 private:
  void OnNewConnection();

  std::string name_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace plat
