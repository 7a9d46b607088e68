/*
 * Keeps one engine instance shared by the engine components of the process. The first component
 * constructed creates it and the last one destroyed frees it, with a count and a pointer kept
 * under one mutex. Activation set on a component goes to that shared instance, so it affects the
 * others too. The remaining methods convert between values and SQL text, moving between the
 * caller's encoding and the engine's where the text can hold arbitrary characters.
 */
#include "engine/components/nimbra_engine.h"

#include <mutex>

#include "engine/components/engine_text.h"
#include "engine/components/global_components.h"
#include "engine/util/sql_text.h"
#include "engine/util/text_form.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

std::mutex g_instance_mutex;
TNIMBRAEngineInstance* g_instance = nullptr;  // guarded by g_instance_mutex
int g_engine_count = 0;                       // guarded by g_instance_mutex

// Parses Value's cp1252 form; a conversion error quotes Value as given.
template <typename Parse>
auto ParseEngineText(const std::string& Value, Parse Parser) {
  // The parser sees only the engine form, so its error message quotes that form. The quoted part
  // is swapped for the caller's own text, and the message is raised again as a new EConvertError.
  const std::string engine_text = ToEngineText(Value);
  try {
    return Parser(engine_text);
  } catch (const plat::EConvertError& E) {
    std::string message = E.what();
    const std::string quoted = "'" + engine_text + "'";
    // Only the first match is replaced; a message that does not quote the input passes through
    // unchanged.
    if (const size_t pos = message.find(quoted); pos != std::string::npos) {
      message.replace(pos, quoted.size(), "'" + Value + "'");
    }
    throw plat::EConvertError(message);
  }
}

}  // namespace

TNIMBRAEngine::TNIMBRAEngine(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
  // Runs before the lock is taken: std::mutex is not recursive, so startup code that needed the
  // same mutex would deadlock under it.
  StartComponentLayer();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (g_instance == nullptr) g_instance = new TNIMBRAEngineInstance();
  ++g_engine_count;
}

TNIMBRAEngine::~TNIMBRAEngine() {
  TNIMBRAEngineInstance* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // Only the destructor that brings the count to 0 gets a non-null pointer; the others return
    // just below.
    if (--g_engine_count == 0) last = g_instance;
  }
  if (last == nullptr) return;
  // Freed outside the count's lock and while still published: the sessions
  // it frees unregister themselves through GlobalEngineInstance().
  delete last;
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance = nullptr;
}

TNIMBRAEngineInstance& TNIMBRAEngine::Instance() const { return GlobalEngineInstance(); }

void TNIMBRAEngine::SetActive(bool Value) {
  // During streaming the wanted state is only remembered and the instance is kept inactive, so it
  // does not start before the other properties have been read.
  if (IsLoading()) {
    FStreamedActive = Value;
    Instance().SetActive(false);
    return;
  }
  Instance().SetActive(Value);
}

// Applies the remembered state once streaming is over. The field is reset first, so a later load
// starts from false, and a false value is applied too.
void TNIMBRAEngine::Loaded() {
  plat::TComponent::Loaded();
  const bool value = FStreamedActive;
  FStreamedActive = false;
  Instance().SetActive(value);
}

// Quoting is done on the engine form, and the result is converted back for the caller.
std::string TNIMBRAEngine::QuotedSQLStr(const std::string& Value) {
  return FromEngineText(nimbra::QuotedSQLStr(ToEngineText(Value)));
}
std::string TNIMBRAEngine::DateToAnsiStr(plat::TDateTime Value) { return nimbra::DateToAnsiStr(Value); }
// The engine functions take the military flag first, the reverse of the order used here.
std::string TNIMBRAEngine::TimeToAnsiStr(plat::TDateTime Value, bool MilitaryTime) {
  return nimbra::TimeToAnsiStr(MilitaryTime, Value);
}
std::string TNIMBRAEngine::DateTimeToAnsiStr(plat::TDateTime Value, bool MilitaryTime) {
  return nimbra::DateTimeToAnsiStr(MilitaryTime, Value);
}
plat::TDateTime TNIMBRAEngine::AnsiStrToDate(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToDate(T); });
}
plat::TDateTime TNIMBRAEngine::AnsiStrToTime(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToTime(T); });
}
// As with the other parsers here, conversion errors come back quoting the caller's text through
// ParseEngineText.
plat::TDateTime TNIMBRAEngine::AnsiStrToDateTime(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToDateTime(T); });
}
std::string TNIMBRAEngine::BooleanToAnsiStr(bool Value) { return nimbra::BooleanToAnsiStr(Value); }
bool TNIMBRAEngine::AnsiStrToBoolean(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToBoolean(T); });
}
std::string TNIMBRAEngine::FloatToAnsiStr(plat::Extended Value) { return nimbra::FloatToAnsiStr(Value); }
plat::Extended TNIMBRAEngine::AnsiStrToFloat(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToFloat(T); });
}
std::string TNIMBRAEngine::CurrToAnsiStr(plat::Currency Value) { return nimbra::CurrToAnsiStr(Value); }
plat::Currency TNIMBRAEngine::AnsiStrToCurr(const std::string& Value) {
  return ParseEngineText(Value, [](const std::string& T) { return nimbra::AnsiStrToCurr(T); });
}

// Counts live engine components, not instances: three components give 3 while sharing one
// instance.
int TNIMBRAEngine::ComponentCount() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_engine_count;
}

// The lock covers reading the pointer, not using the returned reference, which stays valid only
// until the last engine component is destroyed. While that destructor deletes the instance, the
// pointer is still set, so sessions can reach it from here.
TNIMBRAEngineInstance& GlobalEngineInstance() {
  StartComponentLayer();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return *g_instance;
}

}  // namespace nimbra
