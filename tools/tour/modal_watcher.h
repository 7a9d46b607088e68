// ModalWatcher: answers the modal windows the tour expects, in order. A
// timer looks at the active modal window; when the next expected answer
// fits it (its check of class, title and text) and the window is ready,
// the answer runs: it takes the step's screenshot and presses the scripted
// button (queued, so the window's own loop runs the press). A modal window
// that no expected answer fits, or an expected one that does not get ready
// in time, fails the tour with the window's text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tour {

struct ModalAnswer {
  std::string what;  // "the folder picker", for messages
  std::function<bool(QWidget&)> fits;
  std::function<bool(QWidget&)> ready;  // unset: at once
  std::function<void(QWidget&)> answer;
  // The window was answered before and is answered again (a dialog whose
  // own message box came between); otherwise an answered window is left
  // alone until its pressed button closes it.
  bool again = false;
};

class ModalWatcher final : public QObject {
  Q_OBJECT

 public:
  // `fail` ends the tour; it does not return.
  explicit ModalWatcher(std::function<void(const std::string&)> fail);

  void Expect(ModalAnswer answer);
  bool AllAnswered() const { return expected_.empty(); }
  // What is still expected, for a failure message.
  std::string Waiting() const;
  // The text of the modal window last seen ("" before any).
  const std::string& LastDialogText() const { return last_text_; }

 private:
  void Tick();
  bool Answered(const QWidget* window) const;

  std::function<void(const std::string&)> fail_;
  std::deque<ModalAnswer> expected_;
  std::vector<QPointer<QWidget>> answered_;
  QTimer timer_;
  QPointer<QWidget> waiting_for_;  // fits, not yet ready
  int waited_ms_ = 0;
  std::string last_text_;
};

// Title, labels and buttons of a window, one line.
std::string DescribeWindow(QWidget& window);
// Whether the window's labels hold `text` (for message boxes: text or informative text).
bool WindowShows(QWidget& window, const std::string& text);
// Clicks the button whose text is `text` (after "&" is dropped) from the
// window's event loop; false when there is none.
bool PressButton(QWidget& window, const std::string& text);

}  // namespace tour
