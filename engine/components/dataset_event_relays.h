// Relays of a cursor's callbacks to a dataset's events, for the length of
// one operation (import, export, streams here; verify, repair, upgrade,
// index builds, copy, optimise and alter in the table component).
//
//   TProgressRelay relay(cursor, dataset, dataset.OnImportProgress);
//   ImportTable(cursor, options);   // progress reaches the event
//
// Each relay installs its callback only when the event is assigned and
// removes it when it goes, on every path. Engine texts (step titles, log
// lines, data-lost context) reach the events as UTF-8. Every relay answers
// "continue": the data-lost relay passes the event's Continue and
// StopAsking back.
#pragma once

#include "engine/components/nimbra_dataset.h"

namespace nimbra {

class TProgressRelay {
 public:
  TProgressRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TProgressEvent& Event);
  ~TProgressRelay();
  TProgressRelay(const TProgressRelay&) = delete;
  TProgressRelay& operator=(const TProgressRelay&) = delete;

 private:
  static void Relay(void* ClientData, uint16_t PercentDone);
  TDataCursor& FCursor;
  plat::TDataSet& FDataSet;
  const TProgressEvent& FEvent;
};

class TSteppedProgressRelay {
 public:
  TSteppedProgressRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TSteppedProgressEvent& Event);
  ~TSteppedProgressRelay();
  TSteppedProgressRelay(const TSteppedProgressRelay&) = delete;
  TSteppedProgressRelay& operator=(const TSteppedProgressRelay&) = delete;

 private:
  static void Relay(void* ClientData, const std::string& Step, uint16_t PercentDone);
  TDataCursor& FCursor;
  plat::TDataSet& FDataSet;
  const TSteppedProgressEvent& FEvent;
};

class TLogRelay {
 public:
  TLogRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TLogEvent& Event);
  ~TLogRelay();
  TLogRelay(const TLogRelay&) = delete;
  TLogRelay& operator=(const TLogRelay&) = delete;

 private:
  static void Relay(void* ClientData, const std::string& LogMessage);
  TDataCursor& FCursor;
  plat::TDataSet& FDataSet;
  const TLogEvent& FEvent;
};

class TDataLostRelay {
 public:
  TDataLostRelay(TDataCursor& Cursor, plat::TDataSet& DataSet, const TDataLostEvent& Event);
  ~TDataLostRelay();
  TDataLostRelay(const TDataLostRelay&) = delete;
  TDataLostRelay& operator=(const TDataLostRelay&) = delete;

 private:
  static void Relay(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                    bool& StopAsking);
  TDataCursor& FCursor;
  plat::TDataSet& FDataSet;
  const TDataLostEvent& FEvent;
};

}  // namespace nimbra
