// A canonical text dump of an expression tree, one node per line, for
// golden files and for looking at trees while debugging.
//
//   <indent><role>: <kind> <operator> `<literal>` @line:col [field=..]
//       [alias=..] [num=..] type=t/s size=n dec=d [flags] [value=..]
//       [level=.. count=n cost=n]
//
// Roles are "root", "L", "R" and "A<i>"; a nil argument prints as
// "A<i>: nil". Values are printed for constants only: text as a quoted
// string (bytes outside 32..126 as \xNN), anything else as hex. A rated
// node (an optimiser's verdict: a level above none, a count or a cost)
// prints its level, estimated count and cost.
#pragma once

#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace nimbra {

std::string DumpExpTokenTree(const TExpToken* Token);

// Text with bytes outside 32..126 and the backslash written as \xNN.
std::string EscapeDumpText(std::string_view Text);

}  // namespace nimbra
