// The options of the settings dialog: the one store other parts read. The
// dialog edits them live; the settings file keeps them between runs.
#pragma once

#include <string>

#include "platform/rtl/datetime.h"

namespace hammerlook {

enum class BackupFrequency { Weekly, Daily, Always };

struct Options {
  bool ChkAutoCheckUpdates = true;
  int RadTouchMode = 0;   // 0 desktop, 1 touch
  int RadRibbonMode = 0;  // 0 standard, 1 tablet
  std::string EdtAdressStreet;
  std::string EdtAdressPLZ;
  std::string EdtAdressCountry;
  int SpinFontSize = 11;  // 8..20
  std::string EdtBackup;
  bool ChkBackup = false;
  BackupFrequency Frequency = BackupFrequency::Weekly;
  bool RadBackupStart = true;
  bool RadBackupEnd = false;
  bool ChkConfirmBackup = true;
  bool ChkInfoAfterBackup = true;
  plat::TDateTime LastBackup = 0;  // TDM.LastBackUp; 0 = never

  bool operator==(const Options&) const = default;
};

inline constexpr int kMinFontSize = 8;
inline constexpr int kMaxFontSize = 20;

}  // namespace hammerlook
