// A remote cursor's full-text parameters: read from the server (710) and
// packed for the table requests that set them.
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
namespace {

// A string value takes at least its 4-byte length.
constexpr size_t kSmallestValue = 4;

}  // namespace

void TCursorRemote::ReadTextIndexParams() {
  std::vector<std::string> words;
  TCharSet space_chars;
  TCharSet include_chars;
  Request(
      REQUEST_TEXTINDEXPARAMS, [&](TRemoteConnection& R) { R.PackInt<int32_t>(FRemoteID); },
      [&](TRemoteConnection& R) {
        TWireReader& reader = R.ReplyReader();
        const auto count = reader.UnpackInt<int32_t>();
        // Every word must be in the reply: a huge count fails before
        // anything is allocated for it.
        if (count < 0 || static_cast<size_t>(count) > reader.RemainingBytes() / kSmallestValue)
          FCursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
        words.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) words.push_back(reader.UnpackString());
        space_chars = StrToCharSet(reader.UnpackString());
        include_chars = StrToCharSet(reader.UnpackString());
      });
  FCursor.FTextStopWords.SetLocaleID(static_cast<LCID>(FCursor.DataTable().LocaleID()));
  FCursor.FTextStopWords.Clear();
  for (std::string& word : words) FCursor.FTextStopWords.Add(std::move(word));
  FCursor.FTextSpaceChars = space_chars;
  FCursor.FTextIncludeChars = include_chars;
  FCursor.FTextParamsDirty = false;
}

void TCursorRemote::PackTextIndexParams(TRemoteConnection& Remote, const plat::TStrings* StopWords,
                                        const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
  Remote.PackInt<int32_t>(StopWords != nullptr ? StopWords->Count() : -1);
  if (StopWords != nullptr)
    for (int i = 0; i < StopWords->Count(); ++i) Remote.PackString(StopWords->Strings(i));
  Remote.PackString(CharSetToStr(SpaceChars));
  Remote.PackString(CharSetToStr(IncludeChars));
}

}  // namespace nimbra
