// TeBaySession: the caller's credentials and the service addresses of the
// marketplace, shared by call components and read by their worker threads.
//
// Every property is read and written under one lock; readers return copies,
// so a worker sees the old or the new value of a field, never a torn one.
// The INI load and save go through the platform's INI-file class, one
// section, keys as in kSessionKeys; a missing key gives its default (empty,
// SiteID 0; a non-numeric SiteID reads as 0). The load answers true when
// Token, AppID, DevID and CertID are all non-empty afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "marketplace/kivo_xml.h"
#include "platform/rtl/component.h"
#include "platform/rtl/ini_file.h"

namespace market {

class TeBaySession : public plat::TComponent, public ITradingCredentials {
 public:
  // The string fields, in the order of the settings keys (SiteID apart).
  enum Field : int {
    fToken, fGlobalID, fAppID, fDevID, fCertID, fEPSURL, fBestMatchUrl, fProductUrl,
    fProductMetaUrl, fFindingUrl, fShoppingUrl, fTradingUrl, fMerchandisingUrl, fFeedbackUrl,
    fClientAlertUrl, fMerchantDataUrl, fFileTransferUrl, fBulkDataUrl, fAdminUsername,
    fAdminPassword, fRCMUrl, fReturnMgtUrl, fBPUrl, fRIMgtUrl, kFieldCount
  };

  explicit TeBaySession(plat::TComponent* owner = nullptr);
  // Components using the session let go of it while its values still stand.
  ~TeBaySession() override { SendFreeNotifications(); }

  // Token, AdminUsername and AdminPassword also serve ITradingCredentials.

#define KIVO_SESSION_PROPERTY(Name)                                   \
  std::string Name() const { return Get(f##Name); } \
  void Set##Name(std::string_view value) { Set(f##Name, value); }
  KIVO_SESSION_PROPERTY(Token)
  KIVO_SESSION_PROPERTY(GlobalID)
  KIVO_SESSION_PROPERTY(AppID)
  KIVO_SESSION_PROPERTY(DevID)
  KIVO_SESSION_PROPERTY(CertID)
  KIVO_SESSION_PROPERTY(EPSURL)
  KIVO_SESSION_PROPERTY(BestMatchUrl)
  KIVO_SESSION_PROPERTY(ProductUrl)
  KIVO_SESSION_PROPERTY(ProductMetaUrl)
  KIVO_SESSION_PROPERTY(FindingUrl)
  KIVO_SESSION_PROPERTY(ShoppingUrl)
  KIVO_SESSION_PROPERTY(MerchandisingUrl)
  KIVO_SESSION_PROPERTY(TradingUrl)
  KIVO_SESSION_PROPERTY(FeedbackUrl)
  KIVO_SESSION_PROPERTY(ClientAlertUrl)
  KIVO_SESSION_PROPERTY(MerchantDataUrl)
  KIVO_SESSION_PROPERTY(FileTransferUrl)
  KIVO_SESSION_PROPERTY(BulkDataUrl)
  KIVO_SESSION_PROPERTY(AdminUsername)
  KIVO_SESSION_PROPERTY(AdminPassword)
  KIVO_SESSION_PROPERTY(RCMUrl)
  KIVO_SESSION_PROPERTY(ReturnMgtUrl)
  KIVO_SESSION_PROPERTY(BPUrl)
  KIVO_SESSION_PROPERTY(RIMgtUrl)
#undef KIVO_SESSION_PROPERTY

  int32_t SiteID() const;
  void SetSiteID(int32_t value);

  std::string Get(Field field) const;
  void Set(Field field, std::string_view value);

  virtual bool LoadFromINI(const plat::TIniFile& ini, std::string_view section);
  virtual bool LoadFromINI(const std::string& fileName, std::string_view section);
  virtual void SaveToINI(plat::TIniFile& ini, std::string_view section) const;
  virtual void SaveToINI(const std::string& fileName, std::string_view section) const;

 private:
  mutable std::mutex FLock;
  std::array<std::string, kFieldCount> FValues;
  int32_t FSiteID = 0;
};

// The settings keys in table order; field -1 stands for "SiteID".
struct SessionKey {
  const char* key;
  int field;
};
extern const std::array<SessionKey, 25> kSessionKeys;

}  // namespace market
