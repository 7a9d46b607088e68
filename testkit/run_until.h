// RunUntil: the bounded event loop of controller tests. It runs what other
// threads post to a ManualDispatcher until the predicate holds, checking it
// after every batch, and fails the test (ADD_FAILURE, false) when the bound
// (by default the tests' deadline) passes first. It measures real time on the
// steady clock, so a fake process clock never stretches or stops the bound.
#pragma once

#include <chrono>
#include <functional>

#include "platform/ui/manual_dispatcher.h"
#include "testkit/deadline.h"

namespace testkit {

bool RunUntil(plat::ManualDispatcher& dispatcher, const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = kDeadline);

}  // namespace testkit
