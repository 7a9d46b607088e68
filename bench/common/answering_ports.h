// Ports for benchmarks that run the program's controllers without a user:
// every question is answered Yes, every other message OK, nothing is shown;
// the cursor and focus calls do nothing; no sibling tool runs; the
// clipboard stays empty and the shell opens nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/data/sibling_tool_probe.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

namespace bench {

class YesDialogs final : public plat::Dialogs {
 public:
  plat::MessageResult Message(plat::MessageKind, const std::string&, const std::string&,
                              plat::MessageButtons buttons) override {
    return buttons == plat::MessageButtons::YesNo ? plat::MessageResult::Yes : plat::MessageResult::Ok;
  }
  int CommandLinks(plat::MessageKind, const std::string&, const std::string&, const std::vector<std::string>&) override {
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&, int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<plat::TDateTime> InputDate(const std::string&, const std::string&, plat::TDateTime) override {
    return std::nullopt;
  }
};

class QuietUi final : public plat::Ui {
 public:
  void Hourglass() override {}
  void DefaultCursor() override {}
  void PumpEvents() override {}
  void Focus(const std::string&) override {}
};

class NotRunning final : public hammerlook::SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override { return false; }
};

class EmptyClipboard final : public plat::Clipboard {
 public:
  void SetText(const std::string&) override {}
  std::string GetText() override { return {}; }
  std::string GetHtml() override { return {}; }
};

class ClosedShell final : public plat::Shell {
 public:
  void OpenUrl(const std::string&) override {}
  void OpenFile(const std::string&) override {}
  void OpenHelp(int) override {}
};

}  // namespace bench
