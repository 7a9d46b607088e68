// The services the engine object offers every storage and network layer, each
// of which the host may replace by a callback: buffer encryption and
// compression, word splitting and filtering for text indexes, custom
// functions, and the record, error, transaction and SQL triggers.
//
// A hook is a pair of client data and a callback; the callback receives the
// client data first, then the arguments of the engine method that calls it.
// A nil callback removes the hook and the built-in behaviour applies (for the
// trigger-like hooks: nothing happens). Hooks may change while the engine
// runs: each operation reads its hook's pair as one copy (hook_slot.h), and a
// buffer is encrypted or decrypted whole with the copy it started with.
//
// Failures: exceptions of crypto, custom-function and trigger callbacks pass
// to the caller unchanged (the cipher state is reset first). Every failure
// of Compress becomes engine error 15001, of Decompress 15002. Text filter
// callbacks never fail their caller.
//
// TDataEngine derives from this class; its Initialize loads the custom
// function definitions and Reset frees them. The buffer encryption and the
// compression into reused streams are also TCodecHooks
// (engine/storage/codec_hooks.h), as the layers below the engine object
// call them; the built-in compression is TZlibStreams'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/hook_slot.h"
#include "engine/storage/blowfish.h"
#include "engine/storage/codec_hooks.h"
#include "engine/util/char_sets.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataSession;
class TDataDirectory;
class TDataCursor;

inline constexpr int kMaxFunctionParams = 64;
inline constexpr int kMaxFunctionDefinitions = 1024;
inline constexpr size_t kMaxFunctionNameLength = 128;

struct TFunctionParamDefinition {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
};

struct TFunctionDefinition {
  std::string FunctionName;  // at most 128 characters
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  std::array<TFunctionParamDefinition, kMaxFunctionParams> ParamDefinitions{};
};

using pCryptoInitCallback = void (*)(void* ClientData, const void* Key, size_t KeyLen,
                                     std::vector<uint8_t>& OutData);
using pEncryptBlockCallback = void (*)(void* ClientData, std::vector<uint8_t>& Data, uint8_t* BlockBuffer);
using pDecryptBlockCallback = void (*)(void* ClientData, std::vector<uint8_t>& Data, uint8_t* BlockBuffer);
using pCryptoResetCallback = void (*)(void* ClientData, std::vector<uint8_t>& Data);
using pCompressCallback = void (*)(void* ClientData, const uint8_t* InBuffer, size_t InBytes, int Level,
                                   std::vector<uint8_t>& OutBuffer);
// MaxOutBytes is the caller's cap; the engine checks the result against it too.
using pDecompressCallback = void (*)(void* ClientData, const uint8_t* InBuffer, size_t InBytes,
                                     size_t MaxOutBytes, std::vector<uint8_t>& OutBuffer);
using pTextIndexFilterCallback = void (*)(void* ClientData, std::string_view TableName,
                                          std::string_view FieldName, std::string& Text);
using pTextIndexTokenFilterCallback = void (*)(void* ClientData, std::string_view TableName,
                                               std::string_view FieldName, std::string_view TextIndexToken,
                                               bool& Include);
// One parameter of a custom-function call: its place in the parameter record
// (null-flag byte at Offset, value at Offset + 1) and its type. FieldName is
// "<table>_<column>_<i>" for a column argument, "Param_<i>" otherwise.
struct TFunctionParam {
  uint16_t FieldNum = 0;
  std::string FieldName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t DataSize = 0;
  uint8_t DataDecimals = 0;
  int32_t Offset = 0;
};

// A long String or BLOB parameter's slot holds its length and the 1-based
// index of its bytes in InLongValues (no address ever travels in a record).
using pFunctionCallback = void (*)(void* ClientData, std::string_view FunctionName, uint8_t InParamCount,
                                   const TFunctionParam* InParams, const uint8_t* InRecordBuffer,
                                   const std::vector<std::string>& InLongValues, uint8_t ResultDataType,
                                   uint8_t ResultSubType, uint32_t ResultSize,
                                   std::optional<std::vector<uint8_t>>& ResultBuffer);
// Appends one definition per function (at most 1,024 are kept).
using pGetFunctionsCallback = void (*)(void* ClientData,
                                       std::vector<std::unique_ptr<TFunctionDefinition>>& Definitions);
using pTriggerCallback = void (*)(void* ClientData, int32_t TriggerType, TDataSession* DataSession,
                                  TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                                  int32_t RecordNumber, uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
using pErrorCallback = void (*)(void* ClientData, int32_t ErrorType, TDataSession* DataSession,
                                TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                                int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
                                int32_t& Response);
using pTransactionTriggerCallback = void (*)(void* ClientData, int32_t TriggerType, TDataSession* DataSession,
                                             TDataDirectory* DataDirectory, const plat::TStrings* Tables);
using pSQLTriggerCallback = void (*)(void* ClientData, TDataSession* DataSession, TDataDirectory* DataDirectory,
                                     int32_t StatementType, std::string_view SQL, double ExecutionTime,
                                     int32_t RowsAffected);

// Record trigger types.
enum : int32_t {
  kTriggerBeforeInsert = 0,
  kTriggerAfterInsert = 1,
  kTriggerBeforeUpdate = 2,
  kTriggerAfterUpdate = 3,
  kTriggerBeforeDelete = 4,
  kTriggerAfterDelete = 5,
};

// The built-in cipher state size.
inline constexpr size_t kBuiltInCryptoStateBytes = sizeof(TBlowfishState);

// The longest word BuildWordList keeps; longer words are cut.
inline constexpr size_t kMaxTextIndexWordLength = 61;
// Occurrence counts stop here.
inline constexpr intptr_t kMaxWordOccurrences = 65535;

// The integer a word list attaches to an entry (an offset or a count), kept
// in the entry's object slot; never dereferenced.
plat::TObject* IntToListObject(intptr_t Value);
intptr_t ListObjectToInt(const plat::TObject* Object);

class TEngineHooks : public TCodecHooks {
 public:
  TEngineHooks() = default;
  TEngineHooks(const TEngineHooks&) = delete;
  TEngineHooks& operator=(const TEngineHooks&) = delete;
  virtual ~TEngineHooks();

  // ---- Setters ------------------------------------------
  void SetCryptoInitCallback(void* ClientData, pCryptoInitCallback Callback);
  void SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback Callback);
  void SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback Callback);
  void SetCryptoResetCallback(void* ClientData, pCryptoResetCallback Callback);
  void SetCompressCallback(void* ClientData, pCompressCallback Callback);
  void SetDecompressCallback(void* ClientData, pDecompressCallback Callback);
  void SetTextIndexFilterCallback(void* ClientData, pTextIndexFilterCallback Callback);
  void SetTextIndexTokenFilterCallback(void* ClientData, pTextIndexTokenFilterCallback Callback);
  void SetCustomFunctionCallback(void* ClientData, pFunctionCallback Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, pGetFunctionsCallback Callback);
  void SetTriggerCallback(void* ClientData, pTriggerCallback Callback);
  void SetErrorCallback(void* ClientData, pErrorCallback Callback);
  void SetTransactionTriggerCallback(void* ClientData, pTransactionTriggerCallback Callback);
  void SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback Callback);

  // ---- Encryption ------------------------------------------------------------
  // A state for Key (callers pass the 16-byte MD5 digest of a password). The
  // built-in state is Blowfish with a zero initial chaining value.
  TCryptoState CryptoInit(const void* Key, size_t KeyLen) const;
  // One 8-byte block in place (built in: Blowfish CBC).
  void EncryptBlock(TCryptoState& Data, uint8_t* BlockBuffer) const;
  void DecryptBlock(TCryptoState& Data, uint8_t* BlockBuffer) const;
  // Back to the initial chaining value.
  void CryptoReset(TCryptoState& Data) const;
  // The whole 8-byte blocks of Buffer in place as one CBC message from the
  // initial chaining value; a shorter tail stays plain. Always ends with
  // CryptoReset, also when a block operation raises.
  void Encrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const override;
  void Decrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const override;

  // ---- Compression -----------------------------------------------------------
  // One zlib stream at Level 1..9 (15-bit window, memory level 8).
  std::vector<uint8_t> Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const;
  // The same into Out (its capacity kept), with Streams reused.
  void Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                std::vector<uint8_t>& Out) const override;
  // The data of the zlib stream at the start of InBuffer. Output beyond
  // MaxOutBytes, a stream that does not end within InBytes, and corrupt data
  // are 15002; bytes after a complete stream are ignored. Memory stays within
  // MaxOutBytes plus one growth step.
  std::vector<uint8_t> Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const;
  // The same into Out (its capacity kept), with Streams reused.
  void Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                  std::vector<uint8_t>& Out) const override;

  // ---- Text indexing ---------------------------------------------------------
  // The words of WordBuffer, cut to 61 characters. With Occurrences each
  // entry's object counts the word (up to 65,535; give a list that ignores
  // duplicates); otherwise it holds the word's 0-based start offset. A size of
  // 0 or less gives an empty list.
  void BuildWordList(std::string_view TableName, std::string_view FieldName, const char* WordBuffer,
                     int64_t WordBufferSize, plat::TStrings& WordList, const TCharSet& SpaceChars,
                     const TCharSet& IncludeChars, bool Occurrences, bool PartialWords) const;
  // Adds the 22 default stop words in order and returns the default sets.
  static void GetDefaultTextIndexParams(plat::TStrings& StopWordsList, TCharSet& TextSpaceChars,
                                        TCharSet& TextIncludeChars);
  static TCharSet GetDefaultTextIndexSpaceChars();
  static TCharSet GetDefaultTextIndexIncludeChars();
  // The filtered text, or nullopt when the input stands as it is (no
  // callback, or the callback raised).
  std::optional<std::string> TextIndexFilter(std::string_view TableName, std::string_view FieldName,
                                             const char* InBuffer, size_t InBytes) const;
  // True unless a callback says otherwise (a raising callback includes).
  bool TextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                            std::string_view TextIndexToken) const;

  // ---- Custom functions ------------------------------------------------------
  uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctionDefinitions.size()); }
  // Slot FunctionIndex (1-based) or nullptr.
  const TFunctionDefinition* GetFunctionDefinitionByPos(uint16_t FunctionIndex) const;
  // The first definition whose name equals NameOfFunction, case ignored.
  const TFunctionDefinition* GetFunctionDefinitionByName(std::string_view NameOfFunction) const;
  // The callback's result, or nullopt without a callback.
  std::optional<std::vector<uint8_t>> CustomFunction(std::string_view FunctionName, uint8_t InParamCount,
                                                     const TFunctionParam* InParams,
                                                     const uint8_t* InRecordBuffer,
                                                     const std::vector<std::string>& InLongValues,
                                                     uint8_t ResultDataType, uint8_t ResultSubType,
                                                     uint32_t ResultSize) const;

  // ---- Triggers (the session is marked as inside the engine meanwhile) -------
  void Trigger(int32_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
               TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
               const uint8_t* OldRecordBuffer) const;
  void Error(int32_t ErrorType, TDataSession* DataSession, TDataDirectory* DataDirectory,
             TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
             int32_t& Response) const;
  void TransactionTrigger(int32_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                          const plat::TStrings* Tables) const;
  void SQLTrigger(TDataSession* DataSession, TDataDirectory* DataDirectory, int32_t StatementType,
                  std::string_view SQL, double ExecutionTime, int32_t RowsAffected) const;

 protected:
  // Initialize: asks the get-functions callback for the definitions.
  void LoadFunctionDefinitions();
  // Reset.
  void FreeFunctionDefinitions();
  // Raises the engine error ErrorCode (TDataEngine::RaiseError).
  [[noreturn]] virtual void RaiseHookError(uint16_t ErrorCode) const = 0;

 private:
  void FinishWord(std::string_view TableName, std::string_view FieldName, const std::string& Word,
                  int64_t Start, plat::TStrings& WordList, bool Occurrences) const;

  THookSlot<pCryptoInitCallback> FCryptoInit;
  THookSlot<pEncryptBlockCallback> FEncryptBlock;
  THookSlot<pDecryptBlockCallback> FDecryptBlock;
  THookSlot<pCryptoResetCallback> FCryptoReset;
  THookSlot<pCompressCallback> FCompress;
  THookSlot<pDecompressCallback> FDecompress;
  THookSlot<pTextIndexFilterCallback> FTextIndexFilter;
  THookSlot<pTextIndexTokenFilterCallback> FTextIndexTokenFilter;
  THookSlot<pFunctionCallback> FCustomFunction;
  THookSlot<pGetFunctionsCallback> FGetCustomFunctions;
  THookSlot<pTriggerCallback> FTrigger;
  THookSlot<pErrorCallback> FError;
  THookSlot<pTransactionTriggerCallback> FTransactionTrigger;
  THookSlot<pSQLTriggerCallback> FSQLTrigger;

  std::vector<std::unique_ptr<TFunctionDefinition>> FFunctionDefinitions;
};

}  // namespace nimbra
