// The full-text parameters of the cursor's table: stop words, space and
// include characters, stored as the index file's chain of type 4 pages
// (text_index_params.h); the engine's defaults when the chain is absent.
#include "engine/core/data_table.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_file.h"

namespace nimbra {

// Replaces the cursor's values with the stored ones. The list is emptied and given the table's
// locale before words are added, and the chain is read under a read lock.
void TDataCursor::ReadTextIndexParams() {
  FTextStopWords.SetLocaleID(static_cast<LCID>(FDataTable->LocaleID()));
  FTextStopWords.Clear();
  FTextSpaceChars = TCharSet{};
  FTextIncludeChars = TCharSet{};
  TTextIndexParams stored;
  bool found = false;
  UnderReadLock([&] { found = FDataTable->IndexFile().ReadTextIndexParams(this, stored); });
  if (found) {
    for (std::string& word : stored.StopWords) FTextStopWords.Add(std::move(word));
    FTextSpaceChars = stored.SpaceChars;
    FTextIncludeChars = stored.IncludeChars;
  } else {
    // Defaults aren't marked as changed, so a later WriteTextIndexParams returns at once and
    // doesn't store them.
    TDataEngine::GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
  }
  FTextParamsDirty = false;
}

void TDataCursor::WriteTextIndexParams() {
  if (!FTextParamsDirty) return;
  TTextIndexParams stored;
  for (int i = 0; i < FTextStopWords.Count(); ++i) stored.StopWords.push_back(FTextStopWords.Strings(i));
  stored.SpaceChars = FTextSpaceChars;
  stored.IncludeChars = FTextIncludeChars;
  FDataTable->IndexFile().WriteTextIndexParams(this, stored);
  // Cleared only after the write has returned: a write that raises leaves the values marked, so
  // they can be written again.
  FTextParamsDirty = false;
}

// Loads the values on first use, through the remote side for a remote cursor. The flag is set
// last, so a read that raises is tried again at the next call.
void TDataCursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
  if (IsRemote()) {
    FRemote->ReadTextIndexParams();
  } else {
    ReadTextIndexParams();
  }
  FTextParamsRead = true;
}

const TLocaleStringList& TDataCursor::TextStopWords() {
  GetTextIndexParams();
  return FTextStopWords;
}

const TCharSet& TDataCursor::TextSpaceChars() {
  GetTextIndexParams();
  return FTextSpaceChars;
}

const TCharSet& TDataCursor::TextIncludeChars() {
  GetTextIndexParams();
  return FTextIncludeChars;
}

// Needs the open table for its locale. A null StopWords gives an empty list, not the defaults.
void TDataCursor::SetTextIndexParams(const plat::TStrings* StopWords, const TCharSet& SpaceChars,
                                     const TCharSet& IncludeChars) {
  FTextStopWords.SetLocaleID(static_cast<LCID>(FDataTable->LocaleID()));
  FTextStopWords.Clear();
  if (StopWords != nullptr)
    for (int i = 0; i < StopWords->Count(); ++i) FTextStopWords.Add(StopWords->Strings(i));
  FTextSpaceChars = SpaceChars;
  FTextIncludeChars = IncludeChars;
  FTextParamsDirty = true;
  // Marks the values as loaded, so the next getter doesn't overwrite the pending ones with those
  // in the file.
  FTextParamsRead = true;
}

}  // namespace nimbra
