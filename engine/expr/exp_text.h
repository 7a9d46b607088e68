// An expression tree written back as text, for plans and messages.
//
// Text comes from the nodes' literals; no parentheses are added, so
// (a + b) * c and a + b * c both come out as "a + b * c". Lists print as
// "x IN (1 , 2)", BETWEEN as "x BETWEEN 1 AND 2", functions as
// "NAME(arg,arg)", EXTRACT as "EXTRACT(YEAR,d)", TRIM as "TRIM(BOTH c,s)"
// and CAST with the SQL type of the node ("CAST(x,VARCHAR(10))").
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace nimbra {

void ExpTokenToText(const TExpToken* Token, std::string& Text);
std::string ExpTokenToText(const TExpToken* Token);

}  // namespace nimbra
