// The engine's locale list and the locale object with its character map;
// the locale settings record is locale_settings.h's.
//
// Position 0 of the list is the built-in locale: ID 0, "ANSI Standard",
// "ANSI", plain byte order and English formats, needing no ICU. The other
// entries are the ICU locales that have a Windows LCID (one per LCID), named
// with ICU's English display name ("German (Germany)") and the upper-cased
// ISO 639-2 code ("DEU"), plus German phone-book order 0x10407 "German
// (German Phone Book)" / "DEP" after 0x0407, sorted by name with ICU's root
// collator. Names are cp1252: characters it lacks become "?", space
// characters other than the blank become 0xA0. IDs are no unique key:
// lookups take the first match.
//
// Under locales other than 0 the order of text keys is ICU's; an index of
// such a table built by another program or before an ICU upgrade must be
// rebuilt.
//
// The list exists from Initialize to Reset and is only read in between.
// TDataEngine derives from TEngineLocales.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/locale_settings.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataLocale {
 public:
  TDataLocale(LCID ID, std::string Name, std::string ShortName)
      : FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

  LCID ID() const { return FID; }
  const std::string& Name() const { return FName; }
  const std::string& ShortName() const { return FShortName; }
  // 256 bytes: bytes 0..31 unchanged, then bytes 32..255 in the locale's
  // character order (ties by byte value); the identity for locale 0. Built
  // once on first use by any thread.
  const uint8_t* GetCharMap() const { return LocaleCharMap(FID); }

 private:
  LCID FID;
  std::string FName;
  std::string FShortName;
};

class TEngineLocales {
 public:
  TEngineLocales() = default;
  TEngineLocales(const TEngineLocales&) = delete;
  TEngineLocales& operator=(const TEngineLocales&) = delete;
  virtual ~TEngineLocales();

  const std::vector<std::unique_ptr<TDataLocale>>& LocaleList() const { return FLocaleList; }

  // 0 or an LCID of the catalog the list is built from.
  static bool IsValidLocale(LCID LocaleID);
  // A locale of the list has this Name (case ignored).
  bool IsValidLocaleConstant(std::string_view LocaleConstant) const;
  // The ID of the first locale named LocaleConstant (case ignored); 0 when none.
  LCID ConvertLocaleConstantToID(std::string_view LocaleConstant) const;
  // The Name of the first locale with this ID; empty when none.
  std::string ConvertIDToLocaleConstant(LCID LocaleID) const;
  // The character map of the first locale with this ID, else the built-in
  // (identity) map.
  const uint8_t* GetLocaleCharMap(LCID LocaleID) const;
  // Clears List, then adds every Name in list order with the ID as object
  // (ListObjectToInt reads it back).
  void GetLocaleNames(plat::TStrings& List) const;

  // Locale 0: the fixed English table. Others: ICU's data for the locale,
  // with the fixed fallbacks where ICU has no value. An ID that is not valid
  // gives the fallbacks.
  static void GetDefaultLocaleSettings(LCID LocaleID, TLocaleSettings& LocaleSettings);
  // The process format settings to and from the record (cp1252 <-> UTF-8).
  static void GetLocaleSettings(TLocaleSettings& LocaleSettings);
  static void SetLocaleSettings(const TLocaleSettings& NewLocaleSettings);

 protected:
  // Initialize: builds the list. Reset: frees it.
  void PopulateLocales();
  void FreeLocales();

 private:
  std::vector<std::unique_ptr<TDataLocale>> FLocaleList;
};

}  // namespace nimbra
