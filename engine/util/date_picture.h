// Dates and times read and written by a picture the caller chooses (text
// import and export), independent of the process locale.
//
// Reading: a date picture names its parts with D, M, Y (either case; a run of
// one letter counts once; blanks ignored); the first other character is the
// separator. A time picture uses H, M (or N), S, Z, and an "AM"/"PM" letter
// pair (or "a/p", then the text says "a" or "p") switches to 12-hour input.
// Parts are decimal. A year of at most two
// characters is completed with the process settings' two-digit-year window,
// relative to the current year of the process clock. Bad text raises
// plat::EConvertError with the whole text in the message.
//
// Writing: d dd m mm yy yyyy h hh n nn s ss z zzz, am/pm and a/p (written in
// the picture's case); in a date picture "m" right after an hour means
// minutes, in a time picture always. Every other character is written as it
// stands, so a text written with a picture reads back with that picture.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace nimbra {

// A date or time picture read once, for reading many texts by it.
struct TReadPicture {
  std::array<char, 4> Order{};  // the letter of each part, 0 when unused
  char Separator = 0;
  bool TwelveHour = false;
  bool OneLetterMarker = false;  // "a/p": the text says "a" or "p"
};

// A date and a time picture, each read once (an import reads every value of
// the file by them).
struct TDateTimePictures {
  TDateTimePictures(std::string_view DateFormat, std::string_view TimeFormat);
  TReadPicture Date;
  TReadPicture Time;
  bool BothGiven;  // neither picture is empty (a time stamp needs both)
};

plat::TDateTime StrToDateByPicture(std::string_view Text, const TDateTimePictures& Pictures);
plat::TDateTime StrToTimeByPicture(std::string_view Text, const TDateTimePictures& Pictures);
// Date and time split at the first blank; both parts and both pictures must
// be present.
plat::TDateTime StrToDateTimeByPictures(std::string_view Text, const TDateTimePictures& Pictures);

// The same, reading the pictures for this one text.
plat::TDateTime StrToDateByFormat(std::string_view Text, std::string_view DateFormat);
plat::TDateTime StrToTimeByFormat(std::string_view Text, std::string_view TimeFormat);
plat::TDateTime StrToDateTimeByFormat(std::string_view Text, std::string_view DateFormat,
                                      std::string_view TimeFormat);

enum class TPictureKind { Date, Time };
std::string FormatDateTimeByPicture(std::string_view Picture, plat::TDateTime Value, TPictureKind Kind);

}  // namespace nimbra
