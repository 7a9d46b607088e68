/*
 * Joins a DispatchQueue to a Qt event loop: the queue's wake callback posts kWakeEvent to this
 * object, and event() answers it by draining the queue.
 */
#include "platform/ui/qt/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace plat {
namespace {

// Registered with Qt, so the number clashes with no other registered event type.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QtDispatcher::QtDispatcher(DispatchQueue::ErrorReporter report, QObject* parent)
    : QObject(parent),
      queue_([this] { QCoreApplication::postEvent(this, new QEvent(kWakeEvent)); },
             std::move(report)) {}

QtDispatcher::~QtDispatcher() { queue_.Close(); }

void QtDispatcher::close() { queue_.Close(); }

void QtDispatcher::enqueue(Task fn) { queue_.post(std::move(fn)); }

bool QtDispatcher::event(QEvent* event) {
  if (event->type() != kWakeEvent) return QObject::event(event);
  queue_.Drain();
  return true;
}

}  // namespace plat
