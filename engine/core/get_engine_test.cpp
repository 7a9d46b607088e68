#include "engine/core/get_engine.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/core/engine_instance.h"

namespace nimbra {
namespace {

TEST(GetEngineTest, IsTheGlobalInstancesEngine) {
  EXPECT_EQ(&GetEngine(), &GlobalEngineInstance().Handle());
  EXPECT_EQ(&GetEngine(), &GetEngine());
}

}  // namespace
}  // namespace nimbra
