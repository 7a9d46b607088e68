// Ports for code that must run unattended (a forked program start, a data
// module making tables, a benchmark): every message is answered OK (Yes for
// a question) and recorded as "Message(title|text)", a date dialog takes the
// next queued date (its initial date when none is queued), every other
// dialog is cancelled, and the cursor and event pumping do nothing.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace testkit {

class AnsweringPorts final : public plat::Dialogs, public plat::Ui {
 public:
  plat::MessageResult Message(plat::MessageKind kind, const std::string& title, const std::string& text,
                              plat::MessageButtons buttons) override;
  int CommandLinks(plat::MessageKind, const std::string&, const std::string&, const std::vector<std::string>&) override {
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&, int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<plat::TDateTime> InputDate(const std::string& title, const std::string& text,
                                           plat::TDateTime initial) override;
  void Hourglass() override {}
  void DefaultCursor() override {}
  void PumpEvents() override {}
  void Focus(const std::string&) override {}

  std::deque<plat::TDateTime> dates;
  std::vector<std::string> messages;
};

}  // namespace testkit
