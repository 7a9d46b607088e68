/*
 * Throws derived errors and catches them by reference to a base class, checking that the text
 * survives and that the dynamic type is kept.
 */
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(Exceptions, MessageIsWhatAndHierarchyCatchesByBase) {
  try {
    throw EZeroDivide("Division durch Null");
  } catch (const EMathError& e) {
    EXPECT_STREQ(e.what(), "Division durch Null");
    EXPECT_EQ(e.Message, "Division durch Null");
  }
  try {
    throw EWriteError("write failed");
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const EStreamError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace plat
