/*
 * Writes an expression tree as text by a depth-first walk. Each node appends its own line to one
 * shared string and then its children, indented two spaces deeper: left, right, arguments, and
 * last the constants held in a list. Literals, names and text values pass through the same
 * escaping, so a line break inside them cannot split a node's line. The tree is only read.
 */
#include "engine/expr/exp_dump.h"

#include <algorithm>
#include <cstdio>

#include "engine/expr/constant_list.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// The backslash is escaped too, so a \x in the output always starts an escaped byte: a lone
// backslash becomes \x5C. The cast to unsigned char keeps bytes above 127 from being sign-extended
// into longer hex.
std::string Escaped(const char* Text, size_t Size) {
  std::string Out;
  for (size_t i = 0; i < Size; ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c >= 32 && c <= 126 && c != '\\') {
      Out += static_cast<char>(c);
    } else {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\x%02X", c);
      Out += Buf;
    }
  }
  return Out;
}

// Reads no further than both the declared size and the buffer allow; a negative size counts as
// zero. Text ends at its first zero byte, other types print bytes in memory order, and "-" marks a
// value without bytes.
std::string ValueText(const TExpToken& T) {
  const size_t Size = std::min<size_t>(static_cast<size_t>(std::max(T.DataSize(), 0)),
                                       static_cast<size_t>(T.ValueBufferSize()));
  const auto* Bytes = reinterpret_cast<const char*>(T.Value());
  if (T.DataType == kTypeString) {
    size_t Length = 0;
    while (Length < Size && Bytes[Length] != 0) ++Length;
    return "'" + Escaped(Bytes, Length) + "'";
  }
  std::string Hex;
  for (size_t i = 0; i < Size; ++i) {
    char Buf[4];
    std::snprintf(Buf, sizeof Buf, "%02X", static_cast<unsigned char>(Bytes[i]));
    Hex += Buf;
  }
  return Hex.empty() ? "-" : Hex;
}

void DumpNode(const TExpToken* T, const std::string& Role, int Depth, std::string& Out) {
  Out.append(static_cast<size_t>(Depth) * 2, ' ');
  Out += Role + ": ";
  if (T == nullptr) {
    Out += "nil\n";
    return;
  }
  Out += std::string(ExpTokenTypeName(T->TokenType)) + " " +
         std::string(ExpOperatorName(T->TokenOperator)) + " `" +
         Escaped(T->TokenLiteral.data(), T->TokenLiteral.size()) + "` @" +
         std::to_string(T->Line) + ":" + std::to_string(T->Column);
  // Attributes from here on, type, size and decimals apart, appear only when they differ from
  // their default.
  if (!T->FieldName.empty()) Out += " field=" + Escaped(T->FieldName.data(), T->FieldName.size());
  if (!T->SourceAlias.empty()) Out += " alias=" + Escaped(T->SourceAlias.data(), T->SourceAlias.size());
  if (T->FieldNumber != 0) Out += " num=" + std::to_string(T->FieldNumber);
  Out += " type=" + std::to_string(T->DataType) + "/" + std::to_string(T->SubType) +
         " size=" + std::to_string(T->DataSize()) + " dec=" + std::to_string(T->DataDecimals);
  if (T->IsNull) Out += " null";
  if (T->InvalidValue) Out += " invalid";
  if (T->CaseInsensitive) Out += " ci";
  if (T->Descending) Out += " desc";
  if (T->PartialLength != 0) Out += " partial=" + std::to_string(T->PartialLength);
  if (T->TokenType == etCONST && !T->IsNull) Out += " value=" + ValueText(*T);
  if (T->OptimizeLevel != olNone || T->OptimizeCount != 0 || T->OptimizeCost != 0) {
    Out += " level=" + OptimizeLevelToStr(T->OptimizeLevel) + " count=" + std::to_string(T->OptimizeCount) +
           " cost=" + std::to_string(T->OptimizeCost);
  }
  Out += "\n";
  // Missing operands are left out, while a missing argument prints as nil so that the positions
  // after it stay right.
  if (T->LeftExpToken != nullptr) DumpNode(T->LeftExpToken, "L", Depth + 1, Out);
  if (T->RightExpToken != nullptr) DumpNode(T->RightExpToken, "R", Depth + 1, Out);
  for (int32_t i = 0; i < T->ArgumentCount(); ++i) {
    DumpNode(T->GetArgumentExpToken(i), "A" + std::to_string(i), Depth + 1, Out);
  }
  // Held constants read as the argument nodes they stand for.
  if (T->ConstantList() != nullptr) {
    // Numbering goes on from the real arguments: with the tested value as A0, the held constants
    // become A1, A2 and so on, as they would as nodes.
    int32_t Index = T->ArgumentCount();
    ForEachInListItem(*T, [&](TExpToken& Item) {
      DumpNode(&Item, "A" + std::to_string(Index++), Depth + 1, Out);
      return true;
    });
  }
}

}  // namespace

std::string EscapeDumpText(std::string_view Text) { return Escaped(Text.data(), Text.size()); }

std::string DumpExpTokenTree(const TExpToken* Token) {
  std::string Out;
  DumpNode(Token, "root", 0, Out);
  return Out;
}

}  // namespace nimbra
