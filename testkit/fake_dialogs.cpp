/*
 * Answers dialogs from queues a test fills beforehand and logs each call as one line of text. Each
 * dialog method builds its line, appends it to log_ and then takes the front of its queue through
 * Pop. The destructor closes the check from the other side, failing the test when an answer is
 * left over.
 */
#include "testkit/fake_dialogs.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testkit {
namespace {

const char* KindName(plat::MessageKind kind) {
  switch (kind) {
    case plat::MessageKind::Error: return "Error";
    case plat::MessageKind::Warning: return "Warning";
    case plat::MessageKind::Information: return "Information";
    case plat::MessageKind::Confirmation: return "Confirmation";
  }
  // Reached only by a value that no case above names.
  return "?";
}

// An empty queue marks the test as failed but does not stop it: the code under test goes on with
// the fallback. The call text is used only for that failure message.
template <class T>
T Pop(std::deque<T>& queue, const T& fallback, const std::string& call) {
  if (queue.empty()) {
    ADD_FAILURE() << "no answer queued for " << call;
    return fallback;
  }
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

FakeDialogs::~FakeDialogs() {
  // All five queues must be empty here. ClearLog does not touch them, so clearing the log does not
  // excuse an unused answer.
  EXPECT_TRUE(messages_.empty() && links_.empty() && inputs_.empty() && folders_.empty() &&
              dates_.empty())
      << "FakeDialogs: queued answers were never asked for";
}

plat::MessageResult FakeDialogs::Message(plat::MessageKind kind, const std::string& title,
                                         const std::string& text, plat::MessageButtons buttons) {
  log_.push_back(std::string("Message(") + KindName(kind) + "|" + title + "|" + text + "|" +
                 (buttons == plat::MessageButtons::Ok ? "Ok" : "YesNo") + ")");
  // The line was logged first, so log_.back() is this very call and names it in the failure
  // message.
  return Pop(messages_, plat::MessageResult::No, log_.back());
}

int FakeDialogs::CommandLinks(plat::MessageKind kind, const std::string& title,
                              const std::string& text, const std::vector<std::string>& links) {
  std::string entry = std::string("CommandLinks(") + KindName(kind) + "|" + title + "|" + text;
  for (const auto& link : links) entry += "|" + link;
  log_.push_back(entry + ")");
  return Pop(links_, plat::kCommandLinkEscape, log_.back());
}

int FakeDialogs::TaskDialog(const plat::TaskDialogOptions& options) {
  std::string entry = "TaskDialog(" + options.caption + "|" + KindName(options.icon) + "|" + options.instruction +
                      "|" + options.content;
  for (const auto& link : options.links) entry += "|" + link;
  if (options.cancel_button) entry += "|[Abbrechen]";
  log_.push_back(entry + ")");
  // Takes from the same queue as CommandLinks, so a test mixing both must queue the answers in the
  // order the dialogs appear.
  return Pop(links_, plat::kCommandLinkEscape, log_.back());
}

std::optional<std::string> FakeDialogs::Input(const std::string& caption,
                                              const std::string& prompt,
                                              const std::string& value, int max_length) {
  log_.push_back("Input(" + caption + "|" + prompt + "|" + value + "|" +
                 std::to_string(max_length) + ")");
  // A queued empty optional also returns no value, but without failing the test; that is how a
  // test plays a cancelled input.
  return Pop(inputs_, std::optional<std::string>{}, log_.back());
}

std::optional<std::string> FakeDialogs::ChooseFolder(const std::string& title,
                                                     const std::string& start_folder) {
  log_.push_back("ChooseFolder(" + title + "|" + start_folder + ")");
  return Pop(folders_, std::optional<std::string>{}, log_.back());
}

std::optional<plat::TDateTime> FakeDialogs::InputDate(const std::string& title,
                                                      const std::string& text,
                                                      plat::TDateTime initial) {
  const plat::DateParts day = plat::DecodeDate(initial);
  char shown[16];
  // Zero-padded, day first: 5 March 2026 is logged as 05.03.2026.
  std::snprintf(shown, sizeof shown, "%02d.%02d.%04d", day.Day, day.Month, day.Year);
  log_.push_back("InputDate(" + title + "|" + text + "|" + shown + ")");
  return Pop(dates_, std::optional<plat::TDateTime>{}, log_.back());
}

}  // namespace testkit
