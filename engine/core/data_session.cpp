#include "engine/core/data_session.h"

#include "engine/core/data_engine.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"

namespace nimbra {

TDataSession::TDataSession(TDataEngine& Engine) : FDataEngine(Engine), FPrivateDirectory(GetTempDirectory()) {}

std::string TDataSession::PrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return AddTrailingBackslash(TrimBlanks(GetCurrentDirectoryName()));
}

void TDataSession::SetPrivateDirectory(std::string_view Value) {
  if (Value.empty()) {
    FPrivateDirectory.clear();
    return;
  }
  FPrivateDirectory = AddTrailingBackslash(TrimBlanks(Value));
}

void TDataSession::SetIsRemote(bool Value) {
  if (!FConnected) FIsRemote = Value;
}

bool TDataSession::IsServer() const { return FDataEngine.IsServer() && !InsideEngine(); }

void TDataSession::SetGetPathCallback(void* ClientData, pGetPathCallback Callback) {
  FGetPathClientData = ClientData;
  FGetPathCallback = Callback;
}

void TDataSession::SetGetRightsCallback(void* ClientData, pGetRightsCallback Callback) {
  FGetRightsClientData = ClientData;
  FGetRightsCallback = Callback;
}

void TDataSession::SetCheckRightsCallback(void* ClientData, pCheckRightsCallback Callback) {
  FCheckRightsClientData = ClientData;
  FCheckRightsCallback = Callback;
}

void TDataSession::SetPasswordCallback(void* ClientData, pPasswordCallback Callback) {
  FPasswordClientData = ClientData;
  FPasswordCallback = Callback;
}

void TDataSession::SetProcedureProgressCallback(void* ClientData, pProcedureProgressCallback Callback) {
  FProcedureProgressClientData = ClientData;
  FProcedureProgressCallback = Callback;
}

void TDataSession::DoGetPath(const std::string& DataDirectoryName, std::string& Path) {
  if (FGetPathCallback != nullptr) FGetPathCallback(FGetPathClientData, DataDirectoryName, Path);
}

void TDataSession::DoGetRights(const std::string& DataDirectoryName, int32_t& Rights) {
  if (FGetRightsCallback != nullptr) FGetRightsCallback(FGetRightsClientData, DataDirectoryName, Rights);
}

void TDataSession::DoCheckRights(TDataDirectory* DataDirectory, uint8_t RightToCheck) {
  if (FCheckRightsCallback != nullptr) FCheckRightsCallback(FCheckRightsClientData, DataDirectory, RightToCheck);
}

void TDataSession::DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) {
  if (FProcedureProgressCallback != nullptr) {
    FProcedureProgressCallback(FProcedureProgressClientData, Status, PercentDone, Abort);
  }
}

bool TDataSession::AskForPassword() {
  return FPasswordCallback != nullptr && FPasswordCallback(FPasswordClientData);
}

void TDataSession::CheckCallbacks(void* NewClientData) {
  if (FProcedureProgressCallback != nullptr) FProcedureProgressClientData = NewClientData;
  if (InsideEngine()) {
    if (FSavePasswordCallback != nullptr) FSavePasswordClientData = NewClientData;
  } else if (FPasswordCallback != nullptr) {
    FPasswordClientData = NewClientData;
  }
}

void TDataSession::InsideEngineChanged(bool Value) {
  if (Value) {
    FSavePasswordClientData = FPasswordClientData;
    FSavePasswordCallback = FPasswordCallback;
  } else {
    FPasswordClientData = FSavePasswordClientData;
    FPasswordCallback = FSavePasswordCallback;
    FSavePasswordClientData = nullptr;
    FSavePasswordCallback = nullptr;
  }
}

}  // namespace nimbra
