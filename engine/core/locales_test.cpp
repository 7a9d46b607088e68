/*
 * Checks the locale list, the lookups by name and ID, the character maps and the format settings.
 * The list tests share one initialized TDataEngine, made before the first of them and deleted
 * after the last, and they leave it unchanged. The settings tests call static functions that fill
 * a record of their own. The last test swaps the process format settings under the engine's lock
 * and puts them back, so tests that run later find them as they were.
 */
#include "engine/core/locales.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/util/locale_catalog.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {
namespace {

// The engine is static, so a test that changed it would change it for the tests that follow.
class LocalesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new TDataEngine;
    engine_->Initialize("");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  // Matches the exact bytes, case included, unlike the engine's own lookups. The result is -1 when
  // no name matches, which the list test rules out before it indexes with the result.
  static int IndexOf(const std::string& name) {
    const auto& list = engine_->LocaleList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->Name() == name) return static_cast<int>(i);
    return -1;
  }
  static TDataEngine* engine_;
};
TDataEngine* LocalesTest::engine_ = nullptr;

TEST_F(LocalesTest, ListStartsWithAnsiAndIsSortedByName) {
  const auto& list = engine_->LocaleList();
  ASSERT_GT(list.size(), 100u);
  EXPECT_EQ(list[0]->ID(), 0u);
  EXPECT_EQ(list[0]->Name(), "ANSI Standard");
  EXPECT_EQ(list[0]->ShortName(), "ANSI");
  // Starting at 2 makes entries 1 and 2 the first pair: entry 0, the built-in locale, stands
  // outside the sort order. Equal neighbours pass.
  for (size_t i = 2; i < list.size(); ++i)
    ASSERT_LE(CompareRootCollation(list[i - 1]->Name(), list[i]->Name()), 0) << list[i]->Name();
  const int germany = IndexOf("German (Germany)");
  const int phone_book = IndexOf("German (German Phone Book)");
  ASSERT_GT(germany, 0);
  ASSERT_GT(phone_book, 0);
  EXPECT_EQ(list[germany]->ID(), 0x0407u);
  EXPECT_EQ(list[germany]->ShortName(), "DEU");
  // 66567 is 0x10407, that is 65536 + 0x0407 (1031).
  EXPECT_EQ(list[phone_book]->ID(), 66567u);
  EXPECT_EQ(list[phone_book]->ShortName(), "DEP");
  EXPECT_LT(phone_book, germany);  // "German Phone Book" sorts before "Germany"
}

TEST_F(LocalesTest, NamesAndIds) {
  EXPECT_EQ(engine_->ConvertLocaleConstantToID("ansi standard"), 0u);
  // 0 is also the ID of "ANSI Standard", so this result alone does not tell an unknown name from
  // the built-in locale; IsValidLocaleConstant does.
  EXPECT_EQ(engine_->ConvertLocaleConstantToID("no such locale"), 0u);
  EXPECT_EQ(engine_->ConvertLocaleConstantToID("GERMAN (GERMANY)"), 0x0407u);
  EXPECT_TRUE(engine_->IsValidLocaleConstant("german (german phone book)"));
  EXPECT_FALSE(engine_->IsValidLocaleConstant("Klingon"));
  EXPECT_EQ(engine_->ConvertIDToLocaleConstant(0x10407), "German (German Phone Book)");
  EXPECT_EQ(engine_->ConvertIDToLocaleConstant(0x12345), "");
  EXPECT_TRUE(engine_->IsValidLocale(0));
  EXPECT_TRUE(engine_->IsValidLocale(0x10407));
  EXPECT_FALSE(engine_->IsValidLocale(0x12345));
  // IsValidLocale is static and cannot look at this engine's list, so the loop checks that the two
  // agree.
  for (const auto& l : engine_->LocaleList()) EXPECT_TRUE(engine_->IsValidLocale(l->ID())) << l->Name();
  EXPECT_GT(IndexOf("M?ori (New Zealand)"), 0);  // cp1252 has no macron a
  plat::TStringList names;
  engine_->GetLocaleNames(names);
  ASSERT_EQ(static_cast<size_t>(names.Count()), engine_->LocaleList().size());
  EXPECT_EQ(names.Strings(0), "ANSI Standard");
  // GetLocaleNames keeps the list order, so an index found in the list also fits names.
  EXPECT_EQ(ListObjectToInt(names.Objects(IndexOf("German (Germany)"))), 0x0407);
}

TEST_F(LocalesTest, CharMaps) {
  const uint8_t* unknown = engine_->GetLocaleCharMap(0x12345);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(unknown[i], i);
  // The same pointer, not just equal bytes: an unknown ID shares the built-in map.
  EXPECT_EQ(engine_->GetLocaleCharMap(0), unknown);
  const uint8_t* german = engine_->GetLocaleCharMap(0x0407);
  EXPECT_NE(german, unknown);
  EXPECT_EQ(german[0], 0);
  // A map holds the bytes in sort order, so a byte's position is its rank. In the identity map 'a'
  // is at 97 and 'B' at 66, and the comparison below would fail.
  const auto a = std::find(german, german + 256, 'a') - german;
  const auto b = std::find(german, german + 256, 'B') - german;
  EXPECT_LT(a, b);
}

TEST(LocaleCharMapThreadsTest, ParallelFirstRequestsAgree) {
  // A locale no other test of this binary touches, so the threads race for
  // its first build.
  constexpr LCID kDutch = 0x0413;
  // GetCharMap depends on the ID alone, so a locale made here without an engine will do.
  TDataLocale locale(kDutch, "Dutch (Netherlands)", "NLD");
  std::vector<const uint8_t*> maps(6);
  std::vector<std::thread> threads;
  // Each thread writes its own element of maps, so the vector needs no lock; the joins come before
  // the elements are read.
  for (size_t t = 0; t < maps.size(); ++t) threads.emplace_back([&, t] { maps[t] = locale.GetCharMap(); });
  for (auto& th : threads) th.join();
  for (const uint8_t* map : maps) EXPECT_EQ(map, maps[0]);
  EXPECT_NE(maps[0], LocaleCharMap(0));  // a map of its own, not the identity
}

TEST(LocaleSettingsTest, Locale0IsTheFixedTable) {
  TLocaleSettings s;
  TEngineLocales::GetDefaultLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  // Day names count from Sunday as 0, so index 6 is Saturday; month names count from January as 0.
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleSettingsTest, IcuLocales) {
  TLocaleSettings de;
  TEngineLocales::GetDefaultLocaleSettings(0x0407, de);
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.CurrencyString, "\x80");  // the euro sign in cp1252
  EXPECT_EQ(de.CurrencyDecimals, 2);
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  // The escape ends before the r, which is no hex digit, so it gives the single cp1252 byte for
  // a-umlaut.
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");

  TLocaleSettings us;
  TEngineLocales::GetDefaultLocaleSettings(0x0409, us);
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");

  TLocaleSettings es;  // 24-hour clock without a leading zero
  TEngineLocales::GetDefaultLocaleSettings(0x0C0A, es);
  EXPECT_EQ(es.LongTimeFormat, "h:mm:ss");
  EXPECT_EQ(es.ShortTimeFormat, "h:mm");

  TLocaleSettings unknown;
  // The fallbacks are not locale 0's table: the currency is "$" instead of empty and the short
  // date M/d/yyyy instead of yyyy-mm-dd.
  TEngineLocales::GetDefaultLocaleSettings(0x12345, unknown);
  EXPECT_EQ(unknown.CurrencyString, "$");
  EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
}

TEST(LocaleSettingsTest, SwapProtocolRestoresTheProcessSettings) {
  TDataEngine engine;
  // A copy of the settings, since the record behind the pointer is changed below.
  const plat::TFormatSettings before = *plat::FormatSettings();
  // The lock is held from saving to restoring because the settings belong to the whole process.
  // Another thread that takes the lock cannot meet the temporary table or save it as the settings
  // to restore.
  engine.LockLocaleSettings();
  TLocaleSettings saved, table;
  TEngineLocales::GetLocaleSettings(saved);
  TEngineLocales::GetDefaultLocaleSettings(0, table);
  TEngineLocales::SetLocaleSettings(table);
  EXPECT_EQ(plat::FormatSettings()->DecimalSeparator, '.');
  EXPECT_EQ(plat::FormatSettings()->ShortDateFormat, "yyyy-mm-dd");
  TEngineLocales::SetLocaleSettings(saved);
  engine.UnlockLocaleSettings();
  EXPECT_EQ(*plat::FormatSettings(), before);
}

}  // namespace
}  // namespace nimbra
