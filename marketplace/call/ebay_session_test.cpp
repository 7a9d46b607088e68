// The session's settings section: the 25 keys, the load rule, defaults.
#include "marketplace/call/ebay_session.h"

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"

namespace market {
namespace {

// Compares the whole saved file byte for byte: SiteID first, then the 24 string keys in table
// order, with unset ones written as empty. Reordering kSessionKeys or renaming a key fails here.
TEST(TeBaySession, SavedSectionHoldsTheKeysSiteIDFirst) {
  testkit::TempDir dir;
  const std::string file = dir.file("settings.ini");
  // A foreign section is there beforehand, to prove that saving leaves it in place.
  testkit::WriteFile(file, "[Other]\nKeep=1\n");
  TeBaySession s;
  s.SetSiteID(77);
  s.SetToken("tok");
  s.SetGlobalID("EBAY-DE");
  s.SetAppID("app");
  s.SetFindingUrl("http://127.0.0.1/services/search/FindingService/v1");
  // These three properties are stored under keys that differ from their names, so they get
  // distinct values.
  s.SetBPUrl("bp");
  s.SetRCMUrl("rcm");
  s.SetRIMgtUrl("ri");
  s.SaveToINI(file, "eBay");
  EXPECT_EQ(testkit::ReadFile(file),
            "[Other]\nKeep=1\n"
            "[eBay]\n"
            "SiteID=77\nToken=tok\nGlobalID=EBAY-DE\nAppID=app\nDevID=\nCertID=\nEPSURL=\nBestMatchUrl=\n"
            "ProductUrl=\nProductMetaUrl=\n"
            "FindingUrl=http://127.0.0.1/services/search/FindingService/v1\n"
            "ShoppingUrl=\nTradingUrl=\nMerchandisingUrl=\nFeedbackUrl=\nClientAlertUrl=\nMerchantDataUrl=\n"
            "FileTransferUrl=\nBulkDataUrl=\nAdminUsername=\nAdminPassword=\nResoCaseMgtUrl=rcm\n"
            "ReturnMgtUrl=\nBPMgtUrl=bp\nRelatedItemsMgtUrl=ri\n");

  TeBaySession back;
  back.LoadFromINI(file, "EBAY");  // section names compare without case
  EXPECT_EQ(back.SiteID(), 77);
  EXPECT_EQ(back.FindingUrl(), s.FindingUrl());
  EXPECT_EQ(back.BPUrl(), "bp");
  EXPECT_EQ(back.RCMUrl(), "rcm");
  EXPECT_EQ(back.RIMgtUrl(), "ri");
}

TEST(TeBaySession, LoadIsTrueOnlyWithTheFourCredentials) {
  testkit::TempDir dir;
  const std::string file = dir.file("s.ini");
  struct Case {
    const char* text;
    bool loaded;
  };
  // The cases are: four credentials present, CertID missing, CertID present but empty, Token
  // missing, and an empty file.
  for (const Case& c : {Case{"[S]\nToken=t\nAppID=a\nDevID=d\nCertID=c\n", true},
                        Case{"[S]\nToken=t\nAppID=a\nDevID=d\n", false},
                        Case{"[S]\nToken=t\nAppID=a\nDevID=d\nCertID=\n", false},
                        Case{"[S]\nAppID=a\nDevID=d\nCertID=c\n", false},
                        Case{"", false}}) {
    SCOPED_TRACE(c.text);
    testkit::WriteFile(file, c.text);
    TeBaySession s;
    // No case's text has a FindingUrl key, so the value must be wiped by the load even when it
    // answers false.
    s.SetFindingUrl("stale");
    EXPECT_EQ(s.LoadFromINI(file, "S"), c.loaded);
    EXPECT_EQ(s.FindingUrl(), "");  // a missing key gives its default
    EXPECT_EQ(s.SiteID(), 0);
  }
}

TEST(TeBaySession, MismatchedKeyNamesAndBadSiteID) {
  testkit::TempDir dir;
  const std::string file = dir.file("s.ini");
  // The last lines hold decoys spelled like the properties; a load that looked up property names
  // would return "wrong".
  testkit::WriteFile(file,
                     "[S]\nSiteID=abc\nBPMgtUrl=b\nResoCaseMgtUrl=r\nRelatedItemsMgtUrl=i\n"
                     "BPUrl=wrong\nRCMUrl=wrong\nRIMgtUrl=wrong\nGlobalID=EBAY-ÄT\n");
  TeBaySession s;
  // Starting from 5 shows that the unreadable "abc" resets SiteID to 0 and does not keep the old
  // value.
  s.SetSiteID(5);
  s.LoadFromINI(file, "S");
  EXPECT_EQ(s.SiteID(), 0);
  EXPECT_EQ(s.BPUrl(), "b");
  EXPECT_EQ(s.RCMUrl(), "r");
  EXPECT_EQ(s.RIMgtUrl(), "i");
  EXPECT_EQ(s.GlobalID(), "EBAY-ÄT");
}

}  // namespace
}  // namespace market
