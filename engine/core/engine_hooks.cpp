/*
 * Puts one dispatch layer between the engine and its replaceable services: a service method copies
 * its hook slot once, then either calls the host's callback with the client data in front or falls
 * back to built-in code or a neutral result. A cipher state comes from CryptoInit and is passed
 * back into the block and buffer methods, which pick callback or built-in cipher by the hook set
 * at that moment, not by how the state was made. Text goes through BuildWordList, which hands each
 * finished word to FinishWord and so to the token filter. Function lookups read a list that stays
 * empty until LoadFunctionDefinitions has run.
 */
#include "engine/core/engine_hooks.h"

#include <algorithm>

#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Runs CryptoReset when it leaves scope, also on an exception.
class ResetOnExit {
 public:
  // Keeps references only, so the hooks object and the cipher state must both outlive the guard;
  // Encrypt and Decrypt hold it as a local for that reason.
  ResetOnExit(const TEngineHooks& hooks, TCryptoState& data) : hooks_(hooks), data_(data) {}
  ~ResetOnExit() { hooks_.CryptoReset(data_); }
  // Not copyable, so one buffer operation leads to exactly one reset.
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  const TEngineHooks& hooks_;
  TCryptoState& data_;
};

// CryptoInit leaves Blowfish empty when a callback made the state. If the block hook is then
// removed while that state is still in use, the built-in cipher has no key schedule to work with,
// and the call raises here instead of dereferencing null.
TBlowfishState& BuiltInState(TCryptoState& data) {
  if (!data.Blowfish) throw plat::EInvalidOp("The cipher state was not made by the built-in cipher");
  return *data.Blowfish;
}

}  // namespace

// The value is carried in the pointer's bits and comes back through ListObjectToInt. Zero becomes
// a null pointer, so an entry with no object reads as 0, which FinishWord uses as the starting
// count.
plat::TObject* IntToListObject(intptr_t Value) { return reinterpret_cast<plat::TObject*>(Value); }
intptr_t ListObjectToInt(const plat::TObject* Object) { return reinterpret_cast<intptr_t>(Object); }

TEngineHooks::~TEngineHooks() = default;

// An operation that has already copied its slot finishes with the old pair, so the previous
// ClientData must stay usable until such calls have returned. The same holds for the other
// setters.
void TEngineHooks::SetCryptoInitCallback(void* ClientData, pCryptoInitCallback Callback) {
  FCryptoInit.Set(ClientData, Callback);
}
void TEngineHooks::SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback Callback) {
  FEncryptBlock.Set(ClientData, Callback);
}
void TEngineHooks::SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback Callback) {
  FDecryptBlock.Set(ClientData, Callback);
}
void TEngineHooks::SetCryptoResetCallback(void* ClientData, pCryptoResetCallback Callback) {
  FCryptoReset.Set(ClientData, Callback);
}
void TEngineHooks::SetCompressCallback(void* ClientData, pCompressCallback Callback) {
  FCompress.Set(ClientData, Callback);
}
void TEngineHooks::SetDecompressCallback(void* ClientData, pDecompressCallback Callback) {
  FDecompress.Set(ClientData, Callback);
}
void TEngineHooks::SetTextIndexFilterCallback(void* ClientData, pTextIndexFilterCallback Callback) {
  FTextIndexFilter.Set(ClientData, Callback);
}
void TEngineHooks::SetTextIndexTokenFilterCallback(void* ClientData, pTextIndexTokenFilterCallback Callback) {
  FTextIndexTokenFilter.Set(ClientData, Callback);
}
void TEngineHooks::SetCustomFunctionCallback(void* ClientData, pFunctionCallback Callback) {
  FCustomFunction.Set(ClientData, Callback);
}
// Setting this hook does not change the loaded definitions; they follow at the next
// LoadFunctionDefinitions.
void TEngineHooks::SetGetCustomFunctionsCallback(void* ClientData, pGetFunctionsCallback Callback) {
  FGetCustomFunctions.Set(ClientData, Callback);
}
void TEngineHooks::SetTriggerCallback(void* ClientData, pTriggerCallback Callback) {
  FTrigger.Set(ClientData, Callback);
}
void TEngineHooks::SetErrorCallback(void* ClientData, pErrorCallback Callback) { FError.Set(ClientData, Callback); }
void TEngineHooks::SetTransactionTriggerCallback(void* ClientData, pTransactionTriggerCallback Callback) {
  FTransactionTrigger.Set(ClientData, Callback);
}
void TEngineHooks::SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback Callback) {
  FSQLTrigger.Set(ClientData, Callback);
}

// ---- Encryption ----------------------------------------------------------------

TCryptoState TEngineHooks::CryptoInit(const void* Key, size_t KeyLen) const {
  const auto hook = FCryptoInit.Get();
  TCryptoState state;
  // A callback fills only state.Data and Blowfish stays null, while the built-in path does the
  // reverse. That difference is how BuiltInState and CryptoReset recognise whose state they hold.
  if (hook) {
    hook.Function(hook.ClientData, Key, KeyLen, state.Data);
    return state;
  }
  state.Blowfish = std::make_unique<TBlowfishState>();
  BlowfishInit(*state.Blowfish, Key, KeyLen);
  return state;
}

void TEngineHooks::EncryptBlock(TCryptoState& Data, uint8_t* BlockBuffer) const {
  const auto hook = FEncryptBlock.Get();
  if (hook) return hook.Function(hook.ClientData, Data.Data, BlockBuffer);
  // Input and output are the same buffer. The chaining value lives in the state and is not reset
  // here, so consecutive calls continue one CBC chain until the caller runs CryptoReset.
  BlowfishEncryptCBC(BuiltInState(Data), BlockBuffer, BlockBuffer);
}

void TEngineHooks::DecryptBlock(TCryptoState& Data, uint8_t* BlockBuffer) const {
  const auto hook = FDecryptBlock.Get();
  if (hook) return hook.Function(hook.ClientData, Data.Data, BlockBuffer);
  BlowfishDecryptCBC(BuiltInState(Data), BlockBuffer, BlockBuffer);
}

void TEngineHooks::CryptoReset(TCryptoState& Data) const {
  const auto hook = FCryptoReset.Get();
  if (hook) return hook.Function(hook.ClientData, Data.Data);
  // A state without a Blowfish part is passed over silently, unlike in BuiltInState. This method
  // also runs from ResetOnExit's destructor, possibly while the EInvalidOp from BuiltInState is
  // unwinding, and a second exception there would terminate the process.
  if (Data.Blowfish) BlowfishReset(*Data.Blowfish);
}

void TEngineHooks::Encrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const {
  // The hook is copied before the loop, so a callback replaced halfway cannot split one CBC
  // message between two ciphers.
  const auto hook = FEncryptBlock.Get();
  // Declared before any block is processed, so the reset runs on the built-in return, after the
  // callback loop and on an exception alike. With BufferSize 20 the callback loop handles offsets
  // 0 and 8, then stops because 16 + 8 exceeds 20, leaving the last 4 bytes untouched.
  ResetOnExit reset(*this, Data);
  if (!hook) return BlowfishEncryptBuffer(BuiltInState(Data), Buffer, BufferSize);
  // One installation serves the whole buffer.
  for (size_t i = 0; i + 8 <= BufferSize; i += 8) hook.Function(hook.ClientData, Data.Data, Buffer + i);
}

void TEngineHooks::Decrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const {
  const auto hook = FDecryptBlock.Get();
  // Decryption has to start from the same chaining value as encryption did, so the state is put
  // back on every way out, ready for the next buffer.
  ResetOnExit reset(*this, Data);
  if (!hook) return BlowfishDecryptBuffer(BuiltInState(Data), Buffer, BufferSize);
  // One installation serves the whole buffer.
  for (size_t i = 0; i + 8 <= BufferSize; i += 8) hook.Function(hook.ClientData, Data.Data, Buffer + i);
}

// ---- Compression ---------------------------------------------------------------

std::vector<uint8_t> TEngineHooks::Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const {
  // Serves a single call and is released on return; callers that compress many buffers use the
  // overload that takes Streams.
  TZlibStreams once;
  std::vector<uint8_t> out;
  Compress(InBuffer, InBytes, Level, once, out);
  return out;
}

void TEngineHooks::Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                            std::vector<uint8_t>& Out) const {
  const auto hook = FCompress.Get();
  bool done = false;
  try {
    Out.clear();
    if (hook) {
      hook.Function(hook.ClientData, InBuffer, InBytes, Level, Out);
      // A callback has no result to report failure with: returning counts as success, and raising
      // is its only way to fail.
      done = true;
    } else {
      done = Streams.Deflate(InBuffer, InBytes, Level, Out);
    }
  } catch (...) {
    Streams.Drop();  // a stream left mid-message is not reused
  }
  // Raised outside the try block, since the catch-all above would otherwise swallow the engine
  // error. A false result from Deflate and an exception from either path both end here as the same
  // error.
  if (!done) RaiseHookError(NIMBRA_COMPRESS);
}

std::vector<uint8_t> TEngineHooks::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const {
  TZlibStreams once;
  std::vector<uint8_t> out;
  Decompress(InBuffer, InBytes, MaxOutBytes, once, out);
  // Asks to give back capacity left over from growing the output, as this vector goes to the
  // caller. The overload with Out skips this so that the next call can reuse the memory.
  out.shrink_to_fit();
  return out;
}

void TEngineHooks::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                              std::vector<uint8_t>& Out) const {
  const auto hook = FDecompress.Get();
  bool done = false;
  try {
    Out.clear();
    if (hook) {
      hook.Function(hook.ClientData, InBuffer, InBytes, MaxOutBytes, Out);
      // A callback may ignore the cap, so its output is measured afterwards: with MaxOutBytes
      // 4096, a result of 4096 bytes passes and one of 4097 is cleared and raised as an error.
      done = Out.size() <= MaxOutBytes;
    } else {
      done = Streams.Inflate(InBuffer, InBytes, MaxOutBytes, Out);
    }
  } catch (...) {
    Streams.Drop();  // a stream left mid-message is not reused
  }
  if (done) return;
  Out.clear();  // no half-inflated area stays readable
  RaiseHookError(NIMBRA_UNCOMPRESS);
}

// ---- Text indexing -------------------------------------------------------------

void TEngineHooks::FinishWord(std::string_view TableName, std::string_view FieldName, const std::string& Word,
                              int64_t Start, plat::TStrings& WordList, bool Occurrences) const {
  // The filter sees the word as already cut to the maximum length, and a rejected word leaves no
  // trace in the list, neither an entry nor a count.
  if (!TextIndexTokenFilter(TableName, FieldName, Word)) return;
  if (!Occurrences) {
    WordList.AddObject(Word, IntToListObject(static_cast<intptr_t>(Start)));
    return;
  }
  // Counting relies on the list returning the index of the existing entry for a repeated word and
  // leaving its object alone. The third occurrence then reads 2 and stores 3; at 65535 the minimum
  // keeps the count where it is.
  const int index = WordList.AddObject(Word, nullptr);
  const intptr_t count = ListObjectToInt(WordList.Objects(index));
  WordList.SetObjects(index, IntToListObject(std::min(kMaxWordOccurrences, count + 1)));
}

// Scans byte by byte. A separator ends the current word, an included byte extends it, and a byte
// in neither set is dropped without ending the word: with the default sets "don't" becomes "dont".
// The separator test comes first, so a byte in both sets separates.
void TEngineHooks::BuildWordList(std::string_view TableName, std::string_view FieldName, const char* WordBuffer,
                                 int64_t WordBufferSize, plat::TStrings& WordList, const TCharSet& SpaceChars,
                                 const TCharSet& IncludeChars, bool Occurrences, bool PartialWords) const {
  // Cleared before the size check, so empty input also removes words left from an earlier call.
  WordList.Clear();
  if (WordBuffer == nullptr || WordBufferSize <= 0) return;
  std::string word;
  int64_t start = -1;
  for (int64_t i = 0; i < WordBufferSize; ++i) {
    // Unsigned, so that bytes from 128 up match the set ranges instead of turning negative where
    // char is signed.
    const auto c = static_cast<unsigned char>(WordBuffer[i]);
    // The asterisk is a default separator; with PartialWords it is kept as part of the word, so
    // "wor* x" gives "wor*" and "x".
    const bool star = c == '*' && PartialWords;
    if (SpaceChars.Contains(c) && !star) {
      if (!word.empty()) FinishWord(TableName, FieldName, word, start, WordList, Occurrences);
      word.clear();
      start = -1;
    } else if (IncludeChars.Contains(c) || star) {
      // Marks the first byte kept, not the first byte seen: "(cat)" with the default sets starts
      // at 1. Bytes past the length limit are skipped, yet the word still runs to its separator,
      // so the remainder never becomes a word of its own.
      if (start < 0) start = i;
      if (word.size() < kMaxTextIndexWordLength) word += static_cast<char>(c);
    }
  }
  // The last word has no separator after it when the text ends, so it is finished here.
  if (!word.empty()) FinishWord(TableName, FieldName, word, start, WordList, Occurrences);
}

// Bytes 0 and 255, and marks such as quotes and parentheses, are in neither default set;
// BuildWordList drops them and joins what stands on both sides.
TCharSet TEngineHooks::GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  set.IncludeRange(1, 32);
  for (char c : std::string_view("*+,-./:;<=>\\`")) set.Include(static_cast<unsigned char>(c));
  return set;
}

TCharSet TEngineHooks::GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  set.IncludeRange('0', '9');
  set.IncludeRange('A', 'Z');
  set.Include('_');
  set.IncludeRange('a', 'z');
  set.IncludeRange(128, 254);
  return set;
}

void TEngineHooks::GetDefaultTextIndexParams(plat::TStrings& StopWordsList, TCharSet& TextSpaceChars,
                                             TCharSet& TextIncludeChars) {
  // Stop words are appended to whatever StopWordsList already holds, while the two sets are
  // overwritten.
  for (std::string_view word : DefaultStopWords) StopWordsList.Add(std::string(word));
  TextSpaceChars = GetDefaultTextIndexSpaceChars();
  TextIncludeChars = GetDefaultTextIndexIncludeChars();
}

std::optional<std::string> TEngineHooks::TextIndexFilter(std::string_view TableName, std::string_view FieldName,
                                                         const char* InBuffer, size_t InBytes) const {
  const auto hook = FTextIndexFilter.Get();
  if (!hook) return std::nullopt;
  try {
    // The callback edits a private copy, so InBuffer stays unchanged and a half-edited text is
    // discarded if the callback raises.
    std::string text(InBuffer, InBytes);
    hook.Function(hook.ClientData, TableName, FieldName, text);
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

bool TEngineHooks::TextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                                        std::string_view TextIndexToken) const {
  const auto hook = FTextIndexTokenFilter.Get();
  if (!hook) return true;
  try {
    // Starts as true, so a callback that never touches the flag keeps the word. If it clears the
    // flag and then raises, the word is kept as well.
    bool include = true;
    hook.Function(hook.ClientData, TableName, FieldName, TextIndexToken,
                                   include);
    return include;
  } catch (...) {
    return true;
  }
}

// ---- Custom functions ----------------------------------------------------------

void TEngineHooks::LoadFunctionDefinitions() {
  const auto hook = FGetCustomFunctions.Get();
  // Emptied before the hook is checked, so loading again does not duplicate entries and loading
  // without a callback leaves none. Pointers returned earlier by the lookup methods become invalid
  // here.
  FFunctionDefinitions.clear();
  if (!hook) return;
  hook.Function(hook.ClientData, FFunctionDefinitions);
  // Null entries go first, so they do not use up places under the limit: 1030 entries with 10
  // nulls leave 1020, all kept. Beyond 1024 the last ones are dropped. Removing nulls shifts later
  // definitions down, so positions count only real entries.
  std::erase(FFunctionDefinitions, nullptr);
  if (FFunctionDefinitions.size() > kMaxFunctionDefinitions) FFunctionDefinitions.resize(kMaxFunctionDefinitions);
}

void TEngineHooks::FreeFunctionDefinitions() { FFunctionDefinitions.clear(); }

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByPos(uint16_t FunctionIndex) const {
  // Positions start at 1, so index 1 reads element 0, and 0 gives nullptr rather than wrapping
  // round in the subtraction below.
  if (FunctionIndex < 1 || FunctionIndex > FFunctionDefinitions.size()) return nullptr;
  return FFunctionDefinitions[FunctionIndex - 1].get();
}

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByName(std::string_view NameOfFunction) const {
  for (const auto& definition : FFunctionDefinitions)
    if (SameTextIgnoreCase(definition->FunctionName, NameOfFunction)) return definition.get();
  return nullptr;
}

std::optional<std::vector<uint8_t>> TEngineHooks::CustomFunction(
    std::string_view FunctionName, uint8_t InParamCount, const TFunctionParam* InParams,
    const uint8_t* InRecordBuffer, const std::vector<std::string>& InLongValues, uint8_t ResultDataType,
    uint8_t ResultSubType, uint32_t ResultSize) const {
  const auto hook = FCustomFunction.Get();
  // Stays empty unless the callback assigns it, so a callback that declines a function looks the
  // same to the caller as having no callback.
  std::optional<std::vector<uint8_t>> result;
  if (hook)
    hook.Function(hook.ClientData, FunctionName, InParamCount, InParams, InRecordBuffer,
                             InLongValues, ResultDataType, ResultSubType, ResultSize, result);
  return result;
}

// ---- Triggers ------------------------------------------------------------------

void TEngineHooks::Trigger(int32_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                           TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                           const uint8_t* OldRecordBuffer) const {
  const auto hook = FTrigger.Get();
  if (!hook) return;
  // Created only when there is a callback to run, and undone by its destructor, so the session's
  // mark is also lifted when the callback raises.
  TInsideEngineScope inside(DataSession);
  hook.Function(hook.ClientData, TriggerType, DataSession, DataDirectory, DataCursor, RecordNumber,
                    RecordBuffer, OldRecordBuffer);
}

void TEngineHooks::Error(int32_t ErrorType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                         TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                         const std::exception& E, int32_t& Response) const {
  const auto hook = FError.Get();
  // Without a callback Response keeps the value the caller put in, so callers must set their
  // default answer before the call.
  if (!hook) return;
  TInsideEngineScope inside(DataSession);
  hook.Function(hook.ClientData, ErrorType, DataSession, DataDirectory, DataCursor, RecordNumber,
                  RecordBuffer, E, Response);
}

void TEngineHooks::TransactionTrigger(int32_t TriggerType, TDataSession* DataSession,
                                      TDataDirectory* DataDirectory, const plat::TStrings* Tables) const {
  const auto hook = FTransactionTrigger.Get();
  if (!hook) return;
  TInsideEngineScope inside(DataSession);
  hook.Function(hook.ClientData, TriggerType, DataSession, DataDirectory, Tables);
}

void TEngineHooks::SQLTrigger(TDataSession* DataSession, TDataDirectory* DataDirectory, int32_t StatementType,
                              std::string_view SQL, double ExecutionTime, int32_t RowsAffected) const {
  const auto hook = FSQLTrigger.Get();
  if (!hook) return;
  TInsideEngineScope inside(DataSession);
  // This callback takes the session and directory ahead of the statement type, whereas the other
  // trigger callbacks take their type first.
  hook.Function(hook.ClientData, DataSession, DataDirectory, StatementType, SQL, ExecutionTime,
                       RowsAffected);
}

}  // namespace nimbra
