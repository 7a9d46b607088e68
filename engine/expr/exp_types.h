// Node kinds, operators and optimiser levels of expression trees.
//
// The numbers are part of the packed wire form and must never change.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/util/plan_words.h"

namespace nimbra {

enum TExpTokenType : uint8_t {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8,
};
inline constexpr uint8_t kMaxExpTokenType = etFUNC;

enum TExpOperator : uint8_t {
  eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT,
  eoAND, eoOR, eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL,
  eoDIV, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIKE, eoIN,
  eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN,
  eoSUBSTRING, eoREPLACE, eoPOS, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH,
  eoLENGTH, eoLEFT, eoRIGHT, eoREPEAT, eoCONCAT, eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH,
  eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK, eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR,
  eoEXTRACTMINUTE, eoEXTRACTSECOND, eoEXTRACTMSECOND, eoMSECSYEARS, eoMSECSDAYS,
  eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS, eoIF, eoCOALESCE, eoIFNULL,
  eoABS, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT,
  eoDEGREES, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN,
  eoSIN, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC,
  eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE, eoCURTIME, eoCURTIMESTAMP, eoCURGUID,
  eoSUBEXISTS, eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION, eoCASERESULT, eoLIST,
};
static_assert(eoLIKE == 28 && eoCAST == 50 && eoCUSTOMFUNC == 98 && eoLIST == 109);
inline constexpr uint8_t kMaxExpOperator = eoLIST;

// TOptimizeLevel (olNone, olPartial, olFull) is the plan words' own.

// Names for dumps and tables ("etBINARY", "eoADD").
std::string_view ExpTokenTypeName(uint8_t Type);
std::string_view ExpOperatorName(uint8_t Operator);

inline bool IsAggregateOperator(uint8_t Op) {
  return (Op >= eoSUM && Op <= eoSTDDEV) || Op == eoLIST;
}
inline bool IsExtractOperator(uint8_t Op) { return Op >= eoEXTRACTYEAR && Op <= eoEXTRACTMSECOND; }
inline bool IsCompareOperator(uint8_t Op) { return Op >= eoEQ && Op <= eoLE; }

// The largest value a node may hold, in bytes; sizes computed during
// verification above it are not taken.
inline constexpr int64_t kMaxExpValueSize = 16777216;

}  // namespace nimbra
