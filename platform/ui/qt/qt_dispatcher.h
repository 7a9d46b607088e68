// QtDispatcher: the Dispatcher of the Qt programs. Tasks are queued in a
// DispatchQueue (no Qt) and run on the thread that owns this object when its
// event loop picks up the wake-up event. close() turns later posts into
// no-ops. A task that throws goes to the error reporter.
#pragma once

#include <QObject>

#include "platform/ui/dispatch_queue.h"

namespace plat {

class QtDispatcher final : public QObject, public Dispatcher {
  Q_OBJECT

 public:
  explicit QtDispatcher(DispatchQueue::ErrorReporter report, QObject* parent = nullptr);
  ~QtDispatcher() override;

  void close();

 protected:
  void enqueue(Task fn) override;
  bool event(QEvent* event) override;

 private:
  DispatchQueue queue_;
};

}  // namespace plat
