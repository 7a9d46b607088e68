// The request table: the codes each port serves, the codes left without a
// handler, and the codes that may not run inside a callback wait.
#include "engine/wire/request_table.h"

#include <gtest/gtest.h>

#include "engine/core/request_names.h"

namespace nimbra {
namespace {

TEST(RequestTable, EachPortServesItsCodes) {
  int database = 0, admin = 0;
  for (const TRequestInfo& info : RequestTable()) {
    database += info.Database;
    admin += info.Admin;
    if (info.Code != REQUEST_CHANGEOWNPASSWORD) {
      EXPECT_FALSE(TranslateRequestConstant(info.Code).empty()) << info.Code;
    }
  }
  EXPECT_EQ(database, 106);
  EXPECT_EQ(admin, 57);
}

TEST(RequestTable, PortsOfNamedCodes) {
  struct Case {
    uint16_t Code;
    bool Database;
    bool Admin;
  } cases[] = {{0, true, true},       {1, true, true},     {41, true, false},   {840, true, false},
               {451, true, false},    {1251, true, false}, {1360, true, false}, {850, false, true},
               {900, true, true},     {991, false, true},  {1230, false, true}, {1250, true, true},
               {770, false, false},   {1171, false, false}, {1181, false, false}, {780, false, false},
               {65535, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(PortServes(TServerPort::Database, c.Code), c.Database) << c.Code;
    EXPECT_EQ(PortServes(TServerPort::Admin, c.Code), c.Admin) << c.Code;
  }
}

TEST(RequestTable, CodesThatFreeWhatAnInterruptedRequestUsesMayNotNest) {
  for (uint16_t code : {0, 10, 20, 30, 41, 60, 70, 110, 131, 133, 140, 170, 470, 630, 720, 760, 790, 830, 1110,
                        1120, 1220, 1230, 1251}) {
    EXPECT_FALSE(MayRunNested(code)) << code;
  }
  for (uint16_t code : {1, 40, 50, 80, 180, 230, 280, 640, 840, 1210}) EXPECT_TRUE(MayRunNested(code)) << code;
}

// What may be resent after a lost connection: reads, and cursor requests that
// carry their own position. Changes, locks, BLOB opens and the relative
// block reads are not.
TEST(RequestTable, OnlyRequestsThatGiveTheSameAnswerTwiceAreRepeatable) {
  for (uint16_t code : {1, 50, 180, 200, 230, 250, 260, 330, 380, 440, 450, 451, 670, 700, 710, 890, 900, 901, 940,
                        941, 950, 951, 990, 991, 1000, 1040, 1060, 1100, 1130, 1210, 1240, 1250, 1290, 1330}) {
    EXPECT_TRUE(IsRepeatable(code)) << code;
  }
  for (uint16_t code : {0, 10, 20, 30, 40, 60, 80, 240, 270, 280, 290, 300, 310, 390, 780, 840, 860, 1050, 1110,
                        1220, 1251, 1270, 1280, 1340}) {
    EXPECT_FALSE(IsRepeatable(code)) << code;
  }
}

}  // namespace
}  // namespace nimbra
