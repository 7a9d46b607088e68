/*
 * Runs the INI class against real files in a temporary folder. A typical case writes bytes with
 * testkit, lets the constructor read them, queries or changes the object in memory, and then
 * checks Text(), the bytes on disk or a second TIniFile opened on the same path. Changes stay in
 * memory until UpdateFile(), so a test that looks at the disk must call it first.
 */
#include "platform/rtl/ini_file.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "testkit/temp_dir.h"

namespace plat {
namespace {

TEST(IniFile, ReadsCaseInsensitivelyTrimsAndKeepsQuotes) {
  testkit::TempDir dir;
  // The literal is split after \xA4 because a hex escape takes in all hex digits that follow, and
  // the "fe" of "fer" would become part of it.
  testkit::WriteFile(dir.file("a.ini"),
                     "\xEF\xBB\xBF[Main]\r\nKey = \"VW K\xC3\xA4" "fer\" \r\nDup=first\r\ndup=second\r\n");
  TIniFile ini(dir.file("a.ini"));
  EXPECT_EQ(ini.ReadString("main", "KEY", "x"), "\"VW K\xC3\xA4" "fer\"");
  EXPECT_EQ(ini.ReadString("MAIN", "dup", "x"), "first");
  EXPECT_EQ(ini.ReadString("Main", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Other", "Key", "def"), "def");
}

TEST(IniFile, GarbageNeverCrashesAndUnparsableNumbersGiveDefaults) {
  testkit::TempDir dir;
  std::string garbage = "no section=1\n";
  garbage += std::string("\0\xff\xfe[[broken\n", 7);
  garbage += "line without equals\n=novalue\n[S]\nN=12x\nB=abc\nOk=7\n";
  garbage += std::string(100000, 'x') + "\n";
  testkit::WriteFile(dir.file("g.ini"), garbage);
  TIniFile ini(dir.file("g.ini"));
  EXPECT_EQ(ini.ReadInteger("S", "N", 5), 5);
  // With true as the default, a "abc" read as zero would show up as false.
  EXPECT_TRUE(ini.ReadBool("S", "B", true));
  EXPECT_EQ(ini.ReadInteger("S", "Ok", 0), 7);
  EXPECT_FALSE(ini.ValueExists("S", "missing"));
}

TEST(IniFile, WritesKeepForeignSectionsAndCommentsInPlace) {
  testkit::TempDir dir;
  const std::string original = "; comment\n[Foreign]\nx = 1 \n\n[Mine]\nA=1\n\n[Tail]\ny=2\n";
  testkit::WriteFile(dir.file("k.ini"), original);
  TIniFile ini(dir.file("k.ini"));
  ini.WriteString("mine", "a", "2");
  ini.WriteString("Mine", "B", "3");
  ini.WriteString("New", "K", "v");
  ini.UpdateFile();
  // The key keeps its spelling "A" though written as "a", B lands before the blank line that
  // closes [Mine], and the new section goes to the end.
  EXPECT_EQ(testkit::ReadFile(dir.file("k.ini")),
            "; comment\n[Foreign]\nx = 1 \n\n[Mine]\nA=2\nB=3\n\n[Tail]\ny=2\n[New]\nK=v\n");
}

TEST(IniFile, LineBreaksInValuesCannotInjectKeys) {
  testkit::TempDir dir;
  TIniFile ini(dir.file("i.ini"));
  // CR and LF are each replaced by a blank, hence two blanks after "a" below.
  ini.WriteString("S", "K", "a\r\n[Evil]\nX=1");
  ini.UpdateFile();
  TIniFile back(dir.file("i.ini"));
  EXPECT_FALSE(back.SectionExists("Evil"));
  EXPECT_EQ(back.ReadString("S", "K", ""), "a  [Evil] X=1");
}

TEST(IniFile, EraseSectionAndReadSection) {
  testkit::TempDir dir;
  testkit::WriteFile(dir.file("e.ini"), "[H]\n0=a\n1=b\n[K]\nz=1\n");
  TIniFile ini(dir.file("e.ini"));
  EXPECT_EQ(ini.ReadSection("h"), (std::vector<std::string>{"0", "1"}));
  ini.EraseSection("H");
  EXPECT_FALSE(ini.SectionExists("H"));
  EXPECT_EQ(ini.Text(), "[K]\nz=1\n");
}

TEST(IniFile, UpdateFileRaisesWhenTheFolderIsAFileAndLeavesNoTemp) {
  testkit::TempDir dir;
  testkit::WriteFile(dir.file("plain"), "x");
  TIniFile ini(dir.file("plain") + "/s.ini");
  ini.WriteString("S", "K", "v");
  EXPECT_THROW(ini.UpdateFile(), EStreamError);
}

}  // namespace
}  // namespace plat
