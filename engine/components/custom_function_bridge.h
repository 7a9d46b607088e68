// The two conversions of a custom-function call: the engine's parameter
// record into TNIMBRAParams for the handler, and the handler's Variant result
// into the engine's value bytes of the declared result type.
//
// Result rules (texts are converted to cp1252 first, lengths count bytes):
//   - Null or Empty: NULL (nullopt);
//   - declared BLOB, or a text over 512 bytes for a declared string: the
//     text (or a byte value's bytes) as it stands, with a terminating zero
//     for a text or a memo, raw otherwise; other variants give NULL;
//   - otherwise the value in the native form of its own variant type
//     (16-bit integer, 32-bit integer, float, BCD scale 4, timestamp,
//     boolean, 64-bit integer, zero-terminated text) converted to the
//     declared type in a buffer of at least 513 bytes. A variant type
//     outside that list, a text over 512 bytes for a declared type that is
//     neither string nor BLOB, and a failed conversion give NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/components/field_translation.h"
#include "engine/core/engine_hooks.h"
#include "platform/rtl/variant.h"

namespace nimbra {

class TNIMBRAParams;

// Replaces Params by the call's parameters (the bounded unpacking of packed
// parameters: a bad description raises EDatabaseError).
void FillFunctionParams(std::span<const TFunctionParam> InParams, const uint8_t* InRecordBuffer,
                        const std::vector<std::string>& InLongValues, TNIMBRAParams& Params);

std::optional<std::vector<uint8_t>> CustomFunctionResult(const plat::Variant& Result, TEngineFieldType Declared,
                                                         uint32_t ResultSize);

}  // namespace nimbra
