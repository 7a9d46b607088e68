/*
 * Gives each message and date request an immediate answer, so the calling code never waits for a
 * user; messages are logged in call order.
 */
#include "dbtool/testkit/answering_ports.h"

namespace testkit {

plat::MessageResult AnsweringPorts::Message(plat::MessageKind, const std::string& title, const std::string& text,
                                            plat::MessageButtons buttons) {
  messages.push_back("Message(" + title + "|" + text + ")");
  return buttons == plat::MessageButtons::Ok ? plat::MessageResult::Ok : plat::MessageResult::Yes;
}

std::optional<plat::TDateTime> AnsweringPorts::InputDate(const std::string&, const std::string&,
                                                         plat::TDateTime initial) {
  // front() on an empty deque is undefined, so the initial date is returned before the queue is
  // touched.
  if (dates.empty()) return initial;
  const plat::TDateTime date = dates.front();
  dates.pop_front();
  return date;
}

}  // namespace testkit
