// Test doubles of the UI ports. Each records every call verbatim, in call
// order, as one line of text; FakeDialogs answers from queues, and a dialog
// with no queued answer fails the test (and answers No / cancel).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

namespace testkit {

// Answers are taken first in, first out, from one queue per kind of answer, so calls of different
// kinds may interleave freely as long as the order within each queue is right. The object must
// outlive the code that shows the dialogs, since its destructor checks that every queued answer
// was used.
class FakeDialogs final : public plat::Dialogs {
 public:
  ~FakeDialogs() override;

  plat::MessageResult Message(plat::MessageKind kind, const std::string& title,
                              const std::string& text, plat::MessageButtons buttons) override;
  int CommandLinks(plat::MessageKind kind, const std::string& title, const std::string& text,
                   const std::vector<std::string>& links) override;
  // "TaskDialog(caption|icon|instruction|content|link...|[Abbrechen])";
  // answers from the command-link queue.
  int TaskDialog(const plat::TaskDialogOptions& options) override;
  std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                   const std::string& value, int max_length) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start_folder) override;
  std::optional<plat::TDateTime> InputDate(const std::string& title, const std::string& text,
                                           plat::TDateTime initial) override;

  // Queue an answer before the code under test opens the dialog; a call that finds its queue empty
  // does not wait for one.
  void QueueMessage(plat::MessageResult answer) { messages_.push_back(answer); }
  void QueueCommandLink(int answer) { links_.push_back(answer); }
  void QueueInput(std::optional<std::string> answer) { inputs_.push_back(std::move(answer)); }
  void QueueFolder(std::optional<std::string> answer) { folders_.push_back(std::move(answer)); }
  void QueueDate(std::optional<plat::TDateTime> answer) { dates_.push_back(answer); }

  // "Message(Error|title|text|Ok)", "CommandLinks(...)", "Input(...)",
  // "ChooseFolder(title|start)", "InputDate(title|text|dd.mm.yyyy)".
  const std::vector<std::string>& Log() const { return log_; }
  // Drops only the logged lines; answers still queued stay valid.
  void ClearLog() { log_.clear(); }

 private:
  std::vector<std::string> log_;
  std::deque<plat::MessageResult> messages_;
  // Shared by CommandLinks and TaskDialog, which both answer with an int.
  std::deque<int> links_;
  std::deque<std::optional<std::string>> inputs_;
  std::deque<std::optional<std::string>> folders_;
  std::deque<std::optional<plat::TDateTime>> dates_;
};

// Opens nothing: each request becomes a line in the public log, which a test reads or clears
// directly.
class FakeShell final : public plat::Shell {
 public:
  void OpenUrl(const std::string& url) override { log.push_back("OpenUrl(" + url + ")"); }
  void OpenFile(const std::string& path) override { log.push_back("OpenFile(" + path + ")"); }
  void OpenHelp(int context) override { log.push_back("OpenHelp(" + std::to_string(context) + ")"); }
  std::vector<std::string> log;
};

// Holds the clipboard content in two public fields. No method fills html, so a test that needs
// HTML on the clipboard assigns the field itself.
class FakeClipboard final : public plat::Clipboard {
 public:
  // New text replaces the whole content, so HTML from before must not remain beside it.
  void SetText(const std::string& value) override { text = value; html.clear(); }
  std::string GetText() override { return text; }
  std::string GetHtml() override { return html; }
  std::string text;
  std::string html;
};

// Logs cursor changes, event pumping and focus requests in one list, so a test can check their
// order relative to each other.
class FakeUi final : public plat::Ui {
 public:
  void Hourglass() override { hourglass = true; log.push_back("Hourglass"); }
  void DefaultCursor() override { hourglass = false; log.push_back("DefaultCursor"); }
  void PumpEvents() override { log.push_back("PumpEvents"); }
  void Focus(const std::string& name) override { log.push_back("Focus(" + name + ")"); }
  // A plain flag, not a nesting count: after two Hourglass calls a single DefaultCursor sets it
  // back to false.
  bool hourglass = false;
  std::vector<std::string> log;
};

}  // namespace testkit
