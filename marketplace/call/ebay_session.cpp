/*
 * Keeps a session's 24 string fields in one array and SiteID in a separate integer, both behind
 * FLock. The kSessionKeys table ties each INI key to an array slot, so load and save are loops
 * over that table. The file-name overloads open an INI object and hand over to the section
 * overloads, which take the lock; FLock is not recursive, so code that holds it must touch FValues
 * and FSiteID directly and not call Get, Set or SiteID.
 */
#include "marketplace/call/ebay_session.h"

namespace market {

// Adding a field means a new enumerator, a row here and a larger array size. Three keys differ
// from their field names: ResoCaseMgtUrl fills fRCMUrl, BPMgtUrl fills fBPUrl and
// RelatedItemsMgtUrl fills fRIMgtUrl.
const std::array<SessionKey, 25> kSessionKeys = {{
    {"Token", TeBaySession::fToken},
    {"GlobalID", TeBaySession::fGlobalID},
    {"SiteID", -1},
    {"AppID", TeBaySession::fAppID},
    {"DevID", TeBaySession::fDevID},
    {"CertID", TeBaySession::fCertID},
    {"EPSURL", TeBaySession::fEPSURL},
    {"BestMatchUrl", TeBaySession::fBestMatchUrl},
    {"ProductUrl", TeBaySession::fProductUrl},
    {"ProductMetaUrl", TeBaySession::fProductMetaUrl},
    {"FindingUrl", TeBaySession::fFindingUrl},
    {"ShoppingUrl", TeBaySession::fShoppingUrl},
    {"TradingUrl", TeBaySession::fTradingUrl},
    {"MerchandisingUrl", TeBaySession::fMerchandisingUrl},
    {"FeedbackUrl", TeBaySession::fFeedbackUrl},
    {"ClientAlertUrl", TeBaySession::fClientAlertUrl},
    {"MerchantDataUrl", TeBaySession::fMerchantDataUrl},
    {"FileTransferUrl", TeBaySession::fFileTransferUrl},
    {"BulkDataUrl", TeBaySession::fBulkDataUrl},
    {"AdminUsername", TeBaySession::fAdminUsername},
    {"AdminPassword", TeBaySession::fAdminPassword},
    {"ResoCaseMgtUrl", TeBaySession::fRCMUrl},
    {"ReturnMgtUrl", TeBaySession::fReturnMgtUrl},
    {"BPMgtUrl", TeBaySession::fBPUrl},
    {"RelatedItemsMgtUrl", TeBaySession::fRIMgtUrl},
}};

TeBaySession::TeBaySession(plat::TComponent* owner) : plat::TComponent(owner) {}

std::string TeBaySession::Get(Field field) const {
  std::lock_guard lock(FLock);
  // at() raises std::out_of_range for kFieldCount or a negative value, which the cast turns into a
  // huge index.
  return FValues.at(static_cast<size_t>(field));
}

void TeBaySession::Set(Field field, std::string_view value) {
  std::lock_guard lock(FLock);
  FValues.at(static_cast<size_t>(field)) = std::string(value);
}

int32_t TeBaySession::SiteID() const {
  std::lock_guard lock(FLock);
  return FSiteID;
}

void TeBaySession::SetSiteID(int32_t value) {
  std::lock_guard lock(FLock);
  FSiteID = value;
}

bool TeBaySession::LoadFromINI(const plat::TIniFile& ini, std::string_view section) {
  std::lock_guard lock(FLock);
  for (const SessionKey& k : kSessionKeys) {
    if (k.field < 0) {
      FSiteID = ini.ReadInteger(section, k.key, 0);
    } else {
      FValues[static_cast<size_t>(k.field)] = ini.ReadString(section, k.key, "");
    }
  }
  // The fields are already overwritten when this answers false; nothing is rolled back.
  return !FValues[fToken].empty() && !FValues[fAppID].empty() && !FValues[fDevID].empty() &&
         !FValues[fCertID].empty();
}

bool TeBaySession::LoadFromINI(const std::string& fileName, std::string_view section) {
  plat::TIniFile ini(fileName);
  return LoadFromINI(ini, section);
}

void TeBaySession::SaveToINI(plat::TIniFile& ini, std::string_view section) const {
  std::lock_guard lock(FLock);
  // Written ahead of the loop so that SiteID leads the section, although its table row is third.
  ini.WriteInteger(section, "SiteID", FSiteID);
  for (const SessionKey& k : kSessionKeys) {
    if (k.field >= 0) ini.WriteString(section, k.key, FValues[static_cast<size_t>(k.field)]);
  }
}

void TeBaySession::SaveToINI(const std::string& fileName, std::string_view section) const {
  plat::TIniFile ini(fileName);
  SaveToINI(ini, section);
  // The section overload has released FLock by now, so other threads do not wait for this step.
  ini.UpdateFile();
}

}  // namespace market
