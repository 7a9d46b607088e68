#include "engine/core/data_session.h"

#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"

namespace nimbra {

TDataSession::TDataSession(TDataEngine& Engine) : FDataEngine(Engine), FPrivateDirectory(GetTempDirectory()) {}

TDataSession::~TDataSession() {
  DeleteAllPasswords();
  FPasswordStack.clear();
}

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

void TDataSession::AddPassword(std::string_view Password) {
  if (Password.empty() || CheckForPassword(Password)) return;
  for (auto parked = FPasswordStack.begin(); parked != FPasswordStack.end(); ++parked) {
    if ((*parked)->ComparePassword(Password)) {
      FPasswordList.push_back(std::move(*parked));
      FPasswordStack.erase(parked);
      return;
    }
  }
  auto password = std::make_unique<TDataPassword>(FDataEngine, this);
  password->Initialize(Password);
  FPasswordList.push_back(std::move(password));
}

void TDataSession::DeletePassword(std::string_view Password) {
  for (auto entry = FPasswordList.begin(); entry != FPasswordList.end(); ++entry) {
    if ((*entry)->ComparePassword(Password)) {
      FPasswordStack.push_back(std::move(*entry));
      FPasswordList.erase(entry);
      return;
    }
  }
}

void TDataSession::DeleteAllPasswords() {
  while (!FPasswordList.empty()) {
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

TDataPassword* TDataSession::GetDataPassword(std::string_view Password) const {
  for (const auto& entry : FPasswordList) {
    if (entry->ComparePassword(Password)) return entry.get();
  }
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const std::array<uint8_t, 16>& Digest) const {
  for (const auto& entry : FPasswordList) {
    if (entry->CompareDigest(Digest)) return entry.get();
  }
  return nullptr;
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
