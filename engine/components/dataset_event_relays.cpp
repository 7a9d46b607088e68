/*
 * Connects a cursor's plain callbacks to a dataset's events for the lifetime of a stack object.
 * Each constructor registers a static function with the relay's own address as client data; the
 * cursor passes that address back, and the function uses it to find the dataset and the event. The
 * destructor takes the callback off again, so the cursor must outlive the relay.
 */
#include "engine/components/dataset_event_relays.h"

#include "platform/rtl/cp1252.h"

namespace nimbra {

using plat::Cp1252ToUtf8;

// Keeps references only, so the event object has to live as long as the relay.
TProgressRelay::TProgressRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TProgressEvent& Event)
    : FCursor(Cursor), FDataSet(DataSet), FEvent(Event) {
  if (FEvent) FCursor.SetProgressCallback(this, &TProgressRelay::Relay);
}

TProgressRelay::~TProgressRelay() {
  // Clears the slot without restoring an earlier callback, so two progress relays on one cursor
  // cannot be nested.
  if (FEvent) FCursor.SetProgressCallback(nullptr, nullptr);
}

void TProgressRelay::Relay(void* ClientData, uint16_t PercentDone) {
  // Valid because the constructor registered this same type; the relay cannot be copied, so the
  // address stays right.
  auto* self = static_cast<TProgressRelay*>(ClientData);
  self->FEvent(self->FDataSet, PercentDone);
}

TSteppedProgressRelay::TSteppedProgressRelay(TDataCursor& Cursor, plat::TDataSet& DataSet,
                                             const TSteppedProgressEvent& Event)
    : FCursor(Cursor), FDataSet(DataSet), FEvent(Event) {
  if (FEvent) FCursor.SetSteppedProgressCallback(this, &TSteppedProgressRelay::Relay);
}

TSteppedProgressRelay::~TSteppedProgressRelay() {
  if (FEvent) FCursor.SetSteppedProgressCallback(nullptr, nullptr);
}

void TSteppedProgressRelay::Relay(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  auto* self = static_cast<TSteppedProgressRelay*>(ClientData);
  self->FEvent(self->FDataSet, Cp1252ToUtf8(Step), PercentDone);
}

TLogRelay::TLogRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TLogEvent& Event)
    : FCursor(Cursor), FDataSet(DataSet), FEvent(Event) {
  if (FEvent) FCursor.SetLogCallback(this, &TLogRelay::Relay);
}

TLogRelay::~TLogRelay() {
  if (FEvent) FCursor.SetLogCallback(nullptr, nullptr);
}

void TLogRelay::Relay(void* ClientData, const std::string& LogMessage) {
  auto* self = static_cast<TLogRelay*>(ClientData);
  self->FEvent(self->FDataSet, Cp1252ToUtf8(LogMessage));
}

TDataLostRelay::TDataLostRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TDataLostEvent& Event)
    : FCursor(Cursor), FDataSet(DataSet), FEvent(Event) {
  if (FEvent) FCursor.SetDataLostCallback(this, &TDataLostRelay::Relay);
}

TDataLostRelay::~TDataLostRelay() {
  if (FEvent) FCursor.SetDataLostCallback(nullptr, nullptr);
}

void TDataLostRelay::Relay(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                           bool& StopAsking) {
  auto* self = static_cast<TDataLostRelay*>(ClientData);
  // Continue and StopAsking are the cursor's own variables, passed on by reference; what the event
  // leaves alone keeps the cursor's value.
  self->FEvent(self->FDataSet, Cause, Cp1252ToUtf8(ContextInfo), Continue, StopAsking);
}

}  // namespace nimbra
