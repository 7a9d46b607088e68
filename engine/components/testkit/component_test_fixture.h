// The base of the component tests: each test starts and ends with the
// engine inactive, the instance's settings at their defaults and the
// default session "Default" as a new process has it, so tests never see
// each other's sessions, handlers or settings. Sessions and databases a test
// creates are its own to free (declare them in the test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "testkit/temp_dir.h"

namespace nimbra {
class TNIMBRATable;
}

namespace testkit {

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest();
  ~ComponentTest() override;

  // A folder for the test's databases.
  TempDir dir_;
};

// The fixture table Name (article_table.h) made in Folder, and each of
// Tables named for it (closed). The default session keeps no connection,
// so nothing stays open between steps.
void CreateArticleTables(const std::string& Folder, std::initializer_list<nimbra::TNIMBRATable*> Tables,
                         const std::string& Name = "Artikel");

// Restores what ComponentTest promises; for tests without the fixture.
void ResetComponentLayer();

// The message of the EDatabaseError the call raises; empty when it returns.
std::string DatabaseErrorText(const std::function<void()>& Call);

}  // namespace testkit
