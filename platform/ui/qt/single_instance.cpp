/*
 * Keeps one running instance per name and lets a later start call it forward. TryAcquire takes a
 * lock on a file and, as holder, listens on a local socket; a start that is refused calls
 * ActivateRunning, which sends "activate" there, and the holder emits activateRequested from its
 * event loop.
 */
#include "platform/ui/qt/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "platform/ui/instance_path.h"

namespace plat {
namespace {

constexpr int kReadTimeoutMs = 2000;
const QByteArray kActivate = "activate";

}  // namespace

SingleInstance::SingleInstance(std::string name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  // Closing the descriptor releases the lock; the file itself stays.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SingleInstance::LockPath() const { return InstanceFilePath(name_, ".lock"); }
std::string SingleInstance::SocketPath() const { return InstanceFilePath(name_, ".socket"); }

bool SingleInstance::TryAcquire() {
  // The kernel drops the lock when the process dies, so a leftover file blocks nobody. O_CLOEXEC
  // keeps programs started from here from inheriting the lock.
  int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  const QString socket = QString::fromStdString(SocketPath());
  // Only correct while holding the lock; earlier it would remove a live holder's socket.
  QLocalServer::removeServer(socket);  // a stale socket of a killed run
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  server_->listen(socket);
  return true;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto* timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timeout->start(kReadTimeoutMs);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      *buffer += socket->readAll();
      // Data may arrive in pieces: "acti" is a prefix and waits for more, until the timer aborts.
      if (*buffer == kActivate) {
        socket->disconnectFromServer();
        emit activateRequested();
      } else if (!kActivate.startsWith(*buffer)) {
        socket->abort();
      }
    });
  }
}

bool SingleInstance::ActivateRunning(int timeout_ms) const {
  QElapsedTimer clock;
  clock.start();
  const QString name = QString::fromStdString(SocketPath());
  // Retries because the holder may have its lock but not be listening yet.
  while (clock.elapsed() < timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(200)) {
      socket.write(kActivate);
      const bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(500);
      return sent;
    }
    QThread::msleep(50);
  }
  return false;
}

}  // namespace plat
