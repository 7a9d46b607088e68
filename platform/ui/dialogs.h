// The Dialogs port: messages, command-link choices, text and date input and
// the folder chooser. The Qt implementation titles every window with the
// application title; FakeDialogs (testkit) records calls and answers from a
// queue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"

namespace plat {

enum class MessageKind { Error, Warning, Information, Confirmation };
enum class MessageButtons { Ok, YesNo };
enum class MessageResult { Ok, Yes, No };

// A task dialog of command links: the window caption, the icon, the main
// instruction, the content text ("" for none), the links answering 100,
// 101, ... in order with the first as the default, and optionally a
// "Abbrechen" button. Cancel and Esc answer 2.
struct TaskDialogOptions {
  std::string caption;
  MessageKind icon = MessageKind::Confirmation;
  std::string instruction;
  std::string content;
  std::vector<std::string> links;
  bool cancel_button = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // `title` is the main text, `text` the informative text below it; a "\r"
  // in either is a line break.
  virtual MessageResult Message(MessageKind kind, const std::string& title,
                                const std::string& text, MessageButtons buttons) = 0;
  // Command links answer 100, 101, ... in the order given; Esc answers 2.
  virtual int CommandLinks(MessageKind kind, const std::string& title, const std::string& text,
                           const std::vector<std::string>& links) = 0;
  // Ports without a task dialog of their own show the links.
  virtual int TaskDialog(const TaskDialogOptions& options) {
    return CommandLinks(options.icon, options.instruction, options.content, options.links);
  }
  // nullopt when cancelled.
  virtual std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                           const std::string& value, int max_length) = 0;
  virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                  const std::string& start_folder) = 0;
  // A date editor under `title` and `text`, starting at the day of
  // `initial`; OK (the default) answers the chosen day at 00:00, Cancel
  // nullopt. The editor always holds a valid date.
  virtual std::optional<TDateTime> InputDate(const std::string& title, const std::string& text,
                                             TDateTime initial) = 0;
};

inline constexpr int kCommandLinkFirst = 100;
inline constexpr int kCommandLinkEscape = 2;

}  // namespace plat
