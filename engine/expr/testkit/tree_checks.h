// Checks the expression tests run on every tree they build: the shape check,
// and pack -> unpack (also through the old peers' numbering both ways)
// giving a tree equal in every carried field.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/expr/exp_token.h"

namespace nimbra::exprtest {

testing::AssertionResult SurvivesPackedForm(TExpToken* Tree);

// Options as "pmAllowAggregates|pmAllowExtPredicates" ("none" for 0).
std::string OptionsText(uint8_t Options);

}  // namespace nimbra::exprtest
