// The texts of the administration operations (of the engine's own server
// and of a remote one) as they cross between the component layer's UTF-8
// and the engine's cp1252: out texts, name lists, events, log records.
#pragma once

#include <string>

#include "engine/components/engine_text.h"
#include "engine/core/data_log_record.h"
#include "engine/core/server_administration.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

// An out text of the engine: handed in as cp1252 and written back, converted,
// only when the engine changed it, so a value the engine leaves alone keeps
// characters that cp1252 cannot hold.
class TOutText {
 public:
  explicit TOutText(std::string& Utf8) : FUtf8(Utf8), FBefore(ToEngineText(Utf8)), Value(FBefore) {}
  void Commit() {
    if (Value != FBefore) FUtf8 = FromEngineText(Value);
  }

 private:
  std::string& FUtf8;
  const std::string FBefore;

 public:
  std::string Value;
};

// Fills an engine list, then the caller's list converted; the caller's list
// is cleared either way.
template <typename Fill>
void FillList(plat::TStrings& List, Fill FillEngineList) {
  plat::TStringList engine_list;
  FillEngineList(engine_list);
  FromEngineList(engine_list, List);
}

inline TServerEvent ToEngineEvent(const TServerEvent& Event) {
  TServerEvent engine_event = Event;
  engine_event.EventDescription = ToEngineText(Event.EventDescription);
  return engine_event;
}

inline void FromEngineLogRecord(TDataLogRecord& Record) {
  for (std::string* text : {&Record.Text, &Record.ClientAddress, &Record.ClientUser, &Record.ClientRequestName}) {
    *text = FromEngineText(*text);
  }
}

}  // namespace nimbra
