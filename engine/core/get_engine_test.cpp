/*
 * Checks that repeated calls return the same object and that its signature is the default one.
 */
#include "engine/core/get_engine.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"

namespace nimbra {
namespace {

TEST(GetEngineTest, IsOneObjectWithTheDefaultSignature) {
  EXPECT_EQ(&GetEngine(), &GetEngine());
  EXPECT_EQ(GetEngine().Signature(), "NIMBRA_SIG");
}

}  // namespace
}  // namespace nimbra
