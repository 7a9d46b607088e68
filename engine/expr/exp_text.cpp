/*
 * Turns an expression tree into text by walking it recursively and appending to one shared string.
 * Append picks the layout by node kind and hands list-like operators and functions to their own
 * helpers, which come back to it for each argument. The words come from the literals in the nodes,
 * except for the separators, the TRIM and EXTRACT keywords and the CAST type, which are supplied
 * here.
 */
#include "engine/expr/exp_text.h"

#include "engine/expr/constant_list.h"
#include "engine/util/plan_words.h"

namespace nimbra {

namespace {

// Indexed by operator minus eoEXTRACTYEAR, so the words must keep the order of the eoEXTRACT
// operators: eoEXTRACTDAY is three further on and gives "DAY".
constexpr const char* kExtractPartWords[] = {"YEAR", "MONTH",  "WEEK",   "DAY",    "DAYOFWEEK",
                                         "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};

void Append(const TExpToken* Token, std::string& Text);

void AppendArgument(const TExpToken* Token, int32_t Index, std::string& Text) {
  Append(Token->GetArgumentExpToken(Index), Text);
}

void AppendExtBinary(const TExpToken* T, std::string& Text) {
  AppendArgument(T, 0, Text);
  Text += " " + T->TokenLiteral;
  switch (T->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
    case eoSUBIN:
    case eoNOTSUBIN:
      for (int32_t i = 1; i < T->ArgumentCount(); ++i) {
        Text += " ";
        AppendArgument(T, i, Text);
      }
      break;
    case eoIN:
    case eoNOTIN:
      Text += " (";
      // Items count from 0 in a constant list but from 1 among the arguments, where slot 0 is the
      // tested value; hence i + 1 below.
      for (int32_t i = 0; i < InListItemCount(*T); ++i) {
        if (i > 0) Text += " , ";
        if (T->ConstantList() != nullptr) {
          Text += T->ConstantList()->Literal(i);
        } else {
          AppendArgument(T, i + 1, Text);
        }
      }
      Text += ")";
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      for (int32_t i = 1; i < T->ArgumentCount(); ++i) {
        Text += i == 1 ? " " : " AND ";
        AppendArgument(T, i, Text);
      }
      break;
    default: break;
  }
}

void AppendFunction(const TExpToken* T, std::string& Text) {
  Text += T->TokenLiteral + "(";
  const uint8_t Op = T->TokenOperator;
  if (Op == eoTRIMLEADING || Op == eoTRIMTRAILING || Op == eoTRIMBOTH) {
    Text += Op == eoTRIMLEADING ? "LEADING " : Op == eoTRIMTRAILING ? "TRAILING " : "BOTH ";
    AppendArgument(T, 0, Text);
    Text += ",";
    AppendArgument(T, 1, Text);
  } else if (Op == eoCAST) {
    AppendArgument(T, 0, Text);
    Text += "," + FieldTypeToSQLStr(T->DataType, T->SubType, T->DataSize(), T->DataDecimals);
  } else if (IsExtractOperator(Op)) {
    Text += std::string(kExtractPartWords[Op - eoEXTRACTYEAR]) + ",";
    AppendArgument(T, 0, Text);
  } else {
    for (int32_t i = 0; i < T->ArgumentCount(); ++i) {
      if (i > 0) Text += ",";
      AppendArgument(T, i, Text);
    }
  }
  Text += ")";
}

void Append(const TExpToken* T, std::string& Text) {
  // Absent children and nil arguments add nothing, though the separators around them are still
  // written.
  if (T == nullptr) return;
  switch (T->TokenType) {
    case etUNARY:
      if (T->TokenOperator == eoMINUS || T->TokenOperator == eoPLUS) {
        Text += T->TokenLiteral;
      } else {
        Text += T->TokenLiteral + " ";
        Append(T->LeftExpToken, Text);
      }
      return;
    case etBINARY:
    case etCOMPARE:
      Append(T->LeftExpToken, Text);
      Text += " " + T->TokenLiteral + " ";
      Append(T->RightExpToken, Text);
      return;
    case etEXTBINARY: AppendExtBinary(T, Text); return;
    case etFUNC: AppendFunction(T, Text); return;
    default: Text += T->TokenLiteral; return;
  }
}

}  // namespace

// Replaces what Text held; the recursion itself only appends.
void ExpTokenToText(const TExpToken* Token, std::string& Text) {
  Text.clear();
  Append(Token, Text);
}

std::string ExpTokenToText(const TExpToken* Token) {
  std::string Text;
  Append(Token, Text);
  return Text;
}

}  // namespace nimbra
