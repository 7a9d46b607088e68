// The base of the component tests: each test starts and ends with the
// engine inactive, the instance's settings at their defaults and the
// default session "Default" as a new process has it, so tests never see
// each other's sessions, handlers or settings. Sessions and databases a test
// creates are its own to free (declare them in the test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testkit/temp_dir.h"

namespace testkit {

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest();
  ~ComponentTest() override;

  // A folder for the test's databases.
  TempDir dir_;
};

// Restores what ComponentTest promises; for tests without the fixture.
void ResetComponentLayer();

// The message of the EDatabaseError the call raises; empty when it returns.
std::string DatabaseErrorText(const std::function<void()>& Call);

}  // namespace testkit
