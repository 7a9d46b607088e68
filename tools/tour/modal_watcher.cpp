/*
 * Polls for the active modal window on a timer and matches it against a queue of expected answers.
 * Since the check runs from the event loop, it also works while a dialog runs its own nested loop
 * and the code that opened it is blocked. Only the front of the queue is tried, so answers have to
 * be queued in the order their windows appear.
 */
#include "tools/tour/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace tour {
namespace {

constexpr int kTickMs = 20;
constexpr int kReadyMs = 30000;

QString Plain(const QString& text) {
  QString plain = text;
  return plain.remove(QLatin1Char('&'));
}

}  // namespace

ModalWatcher::ModalWatcher(std::function<void(const std::string&)> fail) : fail_(std::move(fail)) {
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start(kTickMs);
}

void ModalWatcher::Expect(ModalAnswer answer) { expected_.push_back(std::move(answer)); }

std::string ModalWatcher::Waiting() const {
  std::string text;
  for (const ModalAnswer& a : expected_) text += (text.empty() ? "" : ", ") + a.what;
  return text;
}

bool ModalWatcher::Answered(const QWidget* window) const {
  // QPointer turns null when its window is destroyed, so a new window at the same address is not
  // taken for an answered one.
  for (const QPointer<QWidget>& w : answered_) {
    if (w == window) return true;
  }
  return false;
}

void ModalWatcher::Tick() {
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr || !window->isVisible()) return;
  last_text_ = DescribeWindow(*window);
  const bool fits = !expected_.empty() && expected_.front().fits(*window);
  if (Answered(window) && !(fits && expected_.front().again)) return;  // its answer is on its way
  if (!fits) {
    fail_("an unexpected window: " + last_text_ + (expected_.empty() ? "" : " (expected: " + Waiting() + ")"));
    return;
  }
  ModalAnswer& next = expected_.front();
  if (next.ready && !next.ready(*window)) {
    if (waiting_for_ != window) {
      waiting_for_ = window;
      waited_ms_ = 0;
    }
    // Time is counted in ticks, 1500 of 20 ms for the 30 s, and starts again when another window
    // is the one waited for.
    waited_ms_ += kTickMs;
    if (waited_ms_ > kReadyMs) fail_(next.what + " did not get ready within 30 s: " + last_text_);
    return;
  }
  // Taken off the queue and its window marked before the answer runs: a tick arriving during the
  // answer must not run it twice, and next dangles after the pop.
  ModalAnswer answer = std::move(next);
  expected_.pop_front();
  answered_.emplace_back(window);
  answer.answer(*window);
}

std::string DescribeWindow(QWidget& window) {
  std::string text = "\"" + window.windowTitle().toStdString() + "\" (" + window.metaObject()->className();
  if (!window.objectName().isEmpty()) text += " " + window.objectName().toStdString();
  text += ")";
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->isVisible()) text += " | " + label->text().toStdString();
  }
  std::string buttons;
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && !button->text().isEmpty()) buttons += " [" + Plain(button->text()).toStdString() + "]";
  }
  return text + buttons;
}

bool WindowShows(QWidget& window, const std::string& text) {
  const QString wanted = QString::fromStdString(text);
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text().contains(wanted)) return true;
  }
  return false;
}

bool PressButton(QWidget& window, const std::string& text) {
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && Plain(button->text()) == QString::fromStdString(text)) {
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
      return true;
    }
  }
  return false;
}

}  // namespace tour
