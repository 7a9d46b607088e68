// The engine instance: its settings with their defaults, clamps and writer
// rules, activation with OnStartup/OnShutdown, and the session list.
#include "engine/components/engine_instance.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_engine.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_string_list.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/components/testkit/registered_dataset.h"
#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "platform/rtl/exceptions.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using Instance = TNIMBRAEngineInstance;

// Binds to the process-wide instance, not to a fresh object, so settings and activation outlive a
// single test body. Tests that read defaults without calling RestoreDefaults depend on finding the
// instance inactive and in its default state.
class EngineInstanceTest : public testkit::ComponentTest {
 protected:
  Instance& instance_ = GlobalEngineInstance();
};

// One row per numeric setting: its default, a value written while inactive
// and what is stored then (clamped or ignored), and the engine field it
// reaches (nullptr: none until activation).
struct NumericSetting {
  const char* Name;
  // Getters and setters use int64_t so that settings of different integer types fit in one table.
  // The lambdas supplied by NUMERIC capture nothing and therefore convert to these plain function
  // pointers.
  int64_t (*Get)(Instance&);
  void (*Set)(Instance&, int64_t);
  int64_t Default;
  int64_t Written;
  int64_t Stored;
  int64_t (*EngineField)(TDataEngine&);
};

// Builds a row from the setting's name: ServerMainPort yields the label "ServerMainPort", the
// getter i.ServerMainPort() and the setter i.SetServerMainPort(v), with the value cast back to the
// getter's type. The engine getter is the second macro argument but the last struct field. A
// getter lambda passed in must have no comma outside parentheses, or the preprocessor would split
// it.
#define NUMERIC(Field, EngineGetter, Default, Written, Stored)                                      \
  NumericSetting {                                                                                  \
    #Field, [](Instance& i) -> int64_t { return i.Field(); },                                       \
        [](Instance& i, int64_t v) { i.Set##Field(static_cast<decltype(i.Field())>(v)); }, Default, \
        Written, Stored, EngineGetter                                                               \
  }

// The rows show two ways of treating a value out of range. Buffer sizes and counts are raised to a
// minimum, so 1000 becomes 8192 and 0 becomes 16. The filter threshold and the read lock count
// ignore it: 150 leaves 1 in place and 0 leaves 100. Those two settings have a second row with a
// value that is accepted.
const std::vector<NumericSetting> kNumericSettings = {
    NUMERIC(MaxTableDataBufferSize, [](TDataEngine& e) -> int64_t { return e.MaxDataBufferSize(); }, 32768, 1000,
            8192),
    NUMERIC(MaxTableDataBufferCount, [](TDataEngine& e) -> int64_t { return e.MaxDataBufferCount(); }, 8192, 0, 16),
    NUMERIC(MaxTableIndexBufferSize, [](TDataEngine& e) -> int64_t { return e.MaxIndexBufferSize(); }, 65536, 1000,
            32768),
    NUMERIC(MaxTableIndexBufferCount, [](TDataEngine& e) -> int64_t { return e.MaxIndexBufferCount(); }, 8192, 3, 8),
    NUMERIC(MaxTableBlobBufferSize, [](TDataEngine& e) -> int64_t { return e.MaxBlobBufferSize(); }, 32768, 9000,
            9000),
    NUMERIC(MaxTableBlobBufferCount, [](TDataEngine& e) -> int64_t { return e.MaxBlobBufferCount(); }, 8192, 5, 32),
    NUMERIC(TableFilterIndexThreshhold, [](TDataEngine& e) -> int64_t { return e.FilterIndexThreshhold(); }, 1, 150,
            1),
    NUMERIC(TableFilterIndexThreshhold, [](TDataEngine& e) -> int64_t { return e.FilterIndexThreshhold(); }, 1, 100,
            100),
    NUMERIC(TableReadLockWaitTime, [](TDataEngine& e) -> int64_t { return e.ReadLockWaitTime(); }, 3, 7, 7),
    NUMERIC(TableReadLockRetryCount, [](TDataEngine& e) -> int64_t { return e.ReadLockRetries(); }, 32768, 9, 9),
    NUMERIC(TableWriteLockWaitTime, [](TDataEngine& e) -> int64_t { return e.WriteLockWaitTime(); }, 3, 7, 7),
    NUMERIC(TableWriteLockRetryCount, [](TDataEngine& e) -> int64_t { return e.WriteLockRetries(); }, 32768, 9, 9),
    NUMERIC(TableTransLockWaitTime, [](TDataEngine& e) -> int64_t { return e.TransLockWaitTime(); }, 3, 7, 7),
    NUMERIC(TableTransLockRetryCount, [](TDataEngine& e) -> int64_t { return e.TransLockRetries(); }, 32768, 9, 9),
    NUMERIC(TableMaxReadLockCount, [](TDataEngine& e) -> int64_t { return e.MaxReadLockCount(); }, 100, 0, 100),
    NUMERIC(TableMaxReadLockCount, [](TDataEngine& e) -> int64_t { return e.MaxReadLockCount(); }, 100, 5, 5),
    NUMERIC(ServerMainPort, nullptr, 12005, 4000, 4000),
    NUMERIC(ServerMainThreadCacheSize, nullptr, 10, 4, 4),
    NUMERIC(ServerAdminPort, nullptr, 12006, 4001, 4001),
    NUMERIC(ServerAdminThreadCacheSize, nullptr, 1, 2, 2),
};

TEST_F(EngineInstanceTest, NumericSettingsHaveTheirDefaultsClampsAndForwarding) {
  for (const NumericSetting& s : kNumericSettings) {
    SCOPED_TRACE(s.Name);
    // Resets before each row, because two settings appear twice and the second row again expects
    // the default.
    instance_.RestoreDefaults();
    EXPECT_EQ(s.Get(instance_), s.Default);
    s.Set(instance_, s.Written);
    EXPECT_EQ(s.Get(instance_), s.Stored);
    // Compares with Stored, not Written, so the engine must have received the clamped value. The
    // server port and thread cache rows carry nullptr and skip this check.
    if (s.EngineField != nullptr) {
      EXPECT_EQ(s.EngineField(GetEngine()), s.Stored);
    }
  }
}

// The text counterpart of NumericSetting. It has no written or stored values, since the test
// applies the same inputs to each row.
struct TextSetting {
  const char* Name;
  std::string (*Get)(Instance&);
  void (*Set)(Instance&, const std::string&);
  const char* Default;
  std::string (*EngineField)(TDataEngine&);
};

#define TEXT(Field, EngineGetter, Default)                                                                     \
  TextSetting {                                                                                                \
    #Field, [](Instance& i) { return i.Field(); }, [](Instance& i, const std::string& v) { i.Set##Field(v); }, \
        Default, EngineGetter                                                                                  \
  }
// Lets a row give just the name of the engine's getter: EXT(TableDataExtension, DataExtension,
// ".dat") reads the engine side through e.DataExtension().
#define EXT(Field, EngineGetter, Default) TEXT(Field, [](TDataEngine& e) { return e.EngineGetter(); }, Default)

// The three temporary extensions have the same defaults as the ordinary data, index and blob ones,
// although they are separate settings.
const std::vector<TextSetting> kExtensions = {
    EXT(TableDataExtension, DataExtension, ".dat"),
    EXT(TableIndexExtension, IndexExtension, ".idx"),
    EXT(TableBlobExtension, BlobExtension, ".blb"),
    EXT(TableDataBackupExtension, DataBackupExtension, ".dbk"),
    EXT(TableIndexBackupExtension, IndexBackupExtension, ".ibk"),
    EXT(TableBlobBackupExtension, BlobBackupExtension, ".bbk"),
    EXT(TableDataUpgradeExtension, DataUpgradeExtension, ".dup"),
    EXT(TableIndexUpgradeExtension, IndexUpgradeExtension, ".iup"),
    EXT(TableBlobUpgradeExtension, BlobUpgradeExtension, ".bup"),
    EXT(TableDataTempExtension, DataTempExtension, ".dat"),
    EXT(TableIndexTempExtension, IndexTempExtension, ".idx"),
    EXT(TableBlobTempExtension, BlobTempExtension, ".blb"),
};

// There is no reset between rows, so a finished row stays at ".abc". The later temporary rows
// still expect ".dat", ".idx" and ".blb", which shows that writing the ordinary extensions does
// not leak into them.
TEST_F(EngineInstanceTest, ExtensionsGetTheirDotAndRefuseEmptyValues) {
  for (const TextSetting& s : kExtensions) {
    SCOPED_TRACE(s.Name);
    EXPECT_EQ(s.Get(instance_), s.Default);
    // Without a leading dot one is added, so "xyz" is stored as ".xyz"; ".abc" below already has
    // its dot and gets no second one.
    s.Set(instance_, "xyz");
    EXPECT_EQ(s.Get(instance_), ".xyz");
    EXPECT_EQ(s.EngineField(GetEngine()), ".xyz");
    s.Set(instance_, ".abc");
    EXPECT_EQ(s.Get(instance_), ".abc");
    // An empty value and a lone dot both leave no extension. The message quotes the value as
    // passed, so the empty one appears as '' and not as '.', and the previous extension survives
    // the refusal.
    for (const char* bad : {"", "."}) {
      EXPECT_EQ(testkit::DatabaseErrorText([&] { s.Set(instance_, bad); }),
                std::string("The file extension '") + bad + "' of " + s.Name + " is not valid");
      EXPECT_EQ(s.Get(instance_), ".abc");
    }
  }
}

TEST_F(EngineInstanceTest, TextAndSwitchSettingsHaveTheirDefaults) {
  EXPECT_EQ(instance_.EngineType(), etClient);
  EXPECT_EQ(instance_.EngineSignature(), "NIMBRA_SIG");
  EXPECT_FALSE(instance_.LargeFileSupport());
  EXPECT_TRUE(instance_.FilterRecordCounts());
  EXPECT_EQ(instance_.LockFileName(), "nimbra.lck");
  EXPECT_FALSE(instance_.CreateTempTablesInDatabase());
  EXPECT_EQ(instance_.ServerName(), "TARVOSK");
  EXPECT_EQ(instance_.ServerDescription(), "NIMBRA Database Server");
  EXPECT_EQ(instance_.ServerMainAddress(), "");
  EXPECT_EQ(instance_.ServerAdminAddress(), "");
  EXPECT_FALSE(instance_.ServerEncryptedOnly());
  EXPECT_EQ(instance_.ServerEncryptionPassword(), "quimbyfrost");
  EXPECT_EQ(instance_.ServerConfigFileName(), "tarvosk.scf");
  EXPECT_EQ(instance_.ServerConfigPassword(), "quimbyfrost");
  EXPECT_EQ(instance_.EngineVersion(), "4.44 Build 3");
  // The version has a setter that accepts a value without raising and discards it, so the getter
  // goes on returning the built-in text.
  instance_.SetEngineVersion("1.0");
  EXPECT_EQ(instance_.EngineVersion(), "4.44 Build 3");
}

// The engine is never activated here, so these values reach it from the setters themselves and not
// from activation.
TEST_F(EngineInstanceTest, SwitchesAndTheSignatureReachTheEngineAtOnce) {
  instance_.SetEngineType(etServer);
  EXPECT_TRUE(GetEngine().IsServer());
  instance_.SetEngineType(etClient);
  instance_.SetLargeFileSupport(true);
  EXPECT_TRUE(GetEngine().LargeFileSupport());
  instance_.SetCreateTempTablesInDatabase(true);
  EXPECT_TRUE(GetEngine().TempTablesInDataDirectory());
  instance_.SetEngineSignature("Größe");
  // In cp1252 ö is the single byte F6 and ß is DF, where UTF-8 needs two bytes for each. The
  // literal is split before the e because e is a hex digit and would otherwise be read as part of
  // the \xDF escape.
  EXPECT_EQ(GetEngine().Signature(), "Gr\xF6\xDF" "e");
}

// The setters compare before they check for activity: writing 40000 over 65536 raises, writing
// 65536 again does not. DatabaseErrorText returns an empty string when nothing was raised.
TEST_F(EngineInstanceTest, AChangeWhileActiveRaisesAndTheSameValueDoesNot) {
  instance_.SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetMaxTableIndexBufferSize(40000); }), active);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetTableDataExtension(".neu"); }), active);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetLockFileName("other.lck"); }), active);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetServerMainPort(1); }), active);
  EXPECT_EQ(instance_.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetMaxTableIndexBufferSize(65536); }), "");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetTableDataExtension(".dat"); }), "");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetLockFileName("nimbra.lck"); }), "");
  // This switch may change while the engine is active, unlike the settings above.
  instance_.SetFilterRecordCounts(false);
  EXPECT_FALSE(instance_.FilterRecordCounts());
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.CheckInactive(); }), active);
  instance_.SetActive(false);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.CheckActive(); }),
            "Cannot perform this operation when the engine is not active");
}

// The new name is held by the instance at first, and the engine keeps its old one until it is
// activated.
TEST_F(EngineInstanceTest, TheLockFileNameTakesEffectAtTheNextActivation) {
  instance_.SetLockFileName("anders.lck");
  EXPECT_EQ(GetEngine().LockFileName(), "nimbra.lck");
  TNIMBRADatabase database;
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  // Opening the database activates the engine as a side effect, which is when the pending lock
  // file name is taken over.
  database.Open();
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(GetEngine().LockFileName(), "anders.lck");
  // access returns 0 when the file exists. The new lock file must be in the database directory and
  // the default one must not.
  EXPECT_EQ(::access(dir_.file("anders.lck").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir_.file("nimbra.lck").c_str(), F_OK), 0);
}

TEST_F(EngineInstanceTest, ActivationCallsItsEventsOnce) {
  int startups = 0;
  int shutdowns = 0;
  instance_.OnStartup = [&](Instance&) { ++startups; };
  instance_.OnShutdown = [&](Instance&) { ++shutdowns; };
  // The instance is already inactive, so this changes nothing and must not fire OnShutdown.
  instance_.SetActive(false);
  EXPECT_EQ(shutdowns, 0);
  instance_.SetActive(true);
  // Repeating the current state is ignored, so two activations count as one startup, and likewise
  // for the shutdowns below.
  instance_.SetActive(true);
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(instance_.Active());
  instance_.SetActive(false);
  instance_.SetActive(false);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_FALSE(GetEngine().Initialized());
}

// The handler's exception leaves SetActive unaltered, as the text "nein" shows, and the activation
// is undone.
TEST_F(EngineInstanceTest, AThrowingOnStartupLeavesTheEngineInactiveAndTheLockFree) {
  bool fail = true;
  instance_.OnStartup = [&](Instance&) {
    if (fail) throw plat::EDatabaseError("nein");
  };
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.SetActive(true); }), "nein");
  EXPECT_FALSE(instance_.Active());
  fail = false;
  // The same handler now returns normally. This second attempt succeeds only if the failed one
  // left nothing behind that blocks activation.
  instance_.SetActive(true);
  EXPECT_TRUE(instance_.Active());
}

TEST_F(EngineInstanceTest, DeactivationStopsTheSessionsAndTheirDatabases) {
  // Declared first and so destroyed last, because the dataset and the handlers below keep writing
  // to it through a pointer and references.
  std::vector<std::string> order;
  TNIMBRASession session;
  session.SetSessionName("Zweite");
  session.OnShutdown = [&](TNIMBRASession&) { order.push_back("Zweite"); };
  GlobalSession().OnShutdown = [&](TNIMBRASession&) { order.push_back("Default"); };
  instance_.OnShutdown = [&](Instance&) { order.push_back("engine"); };
  TNIMBRADatabase database(&session);
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  database.Open();
  testkit::RegisteredDataSet dataset(database, "Daten", &order);
  instance_.SetActive(false);
  EXPECT_FALSE(dataset.Active());
  EXPECT_FALSE(database.Connected());
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(GlobalSession().Active());
  // Shutdown runs from the inside out: the dataset closes first, then the second session stops,
  // then the default one, and the engine's own event comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"Daten", "Zweite", "Default", "engine"}));
}

TEST_F(EngineInstanceTest, SessionsAreFoundByNameCaseIgnored) {
  TNIMBRASession session;
  session.SetSessionName("Zweite");
  // An empty name stands for the default session.
  EXPECT_EQ(instance_.FindSession(""), &GlobalSession());
  EXPECT_EQ(instance_.FindSession("default"), &GlobalSession());
  EXPECT_EQ(instance_.FindSession("ZWEITE"), &session);
  EXPECT_EQ(instance_.FindSession("Dritte"), nullptr);
  // For a missing name FindSession returns nullptr, while GetSessionByName raises, so callers of
  // the latter need no null check.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { instance_.GetSessionByName("Dritte"); }), "Session name 'Dritte' is not valid");
  EXPECT_TRUE(GlobalSession().IsDefault());
  EXPECT_FALSE(session.IsDefault());
  plat::TStringList names;
  instance_.GetSessionNames(names);
  // A session joins the list without an explicit call. The default session comes first, and names
  // are listed in the case they were given even though lookup ignores case.
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Default");
  EXPECT_EQ(names.Strings(1), "Zweite");
  EXPECT_EQ(instance_.Sessions(1), &session);
}

// The second call, with different case, must return the session created by the first and not a new
// one.
TEST_F(EngineInstanceTest, OpenSessionCreatesAndStartsAMissingSession) {
  TNIMBRASession& opened = instance_.OpenSession("Neu");
  EXPECT_TRUE(opened.Active());
  EXPECT_EQ(&instance_.OpenSession("neu"), &opened);
  // OpenSession hands out a reference to a heap object that the caller may delete. Its destructor
  // takes it off the instance's list, so the lookup afterwards finds nothing.
  delete &opened;
  EXPECT_EQ(instance_.FindSession("Neu"), nullptr);
}

// A freed number is reused before a higher one is handed out. If a and b were 3 and 4, freeing 3
// makes the next call return 3 again instead of 5.
TEST_F(EngineInstanceTest, SessionNumbersAreTheLowestFreeOnes) {
  const int32_t a = instance_.AllocSessionNumber();
  const int32_t b = instance_.AllocSessionNumber();
  EXPECT_NE(a, b);
  instance_.FreeSessionNumber(a);
  EXPECT_EQ(instance_.AllocSessionNumber(), a);
  // A negative number is accepted and ignored. The two calls after it return a and b, since the
  // numbers belong to the shared instance and would stay taken after the test.
  instance_.FreeSessionNumber(-1);
  instance_.FreeSessionNumber(a);
  instance_.FreeSessionNumber(b);
}

// The components are thin handles on one instance. Counts are compared with the starting value,
// because other components may already exist.
TEST_F(EngineInstanceTest, EngineComponentsShareTheInstance) {
  const int before = TNIMBRAEngine::ComponentCount();
  {
    TNIMBRAEngine first;
    TNIMBRAEngine second;
    EXPECT_EQ(TNIMBRAEngine::ComponentCount(), before + 2);
    EXPECT_EQ(&first.Instance(), &second.Instance());
    // The port must be set before the activation below, since an active engine refuses a changed
    // port.
    first.Instance().SetServerMainPort(4711);
    EXPECT_EQ(second.Instance().ServerMainPort(), 4711);
    second.SetActive(true);
  }
  EXPECT_EQ(TNIMBRAEngine::ComponentCount(), before);
  // Destroying both components, including the one that activated the engine, leaves it active.
  EXPECT_TRUE(instance_.Active());
  EXPECT_EQ(&GlobalEngine().Instance(), &instance_);
}

// The default parameters come from a static call and arrive as UTF-8, so they can be passed
// straight on to BuildWordList.
TEST_F(EngineInstanceTest, WordListsAndTextIndexDefaultsCrossTheTextBoundary) {
  instance_.SetActive(true);
  plat::TStringList stop_words;
  std::string space;
  std::string include;
  Instance::GetDefaultTextIndexParams(stop_words, space, include);
  EXPECT_GT(stop_words.Count(), 0);
  EXPECT_NE(space.find(' '), std::string::npos);
  EXPECT_NE(include.find("ß"), std::string::npos);  // converted back from cp1252
  TNIMBRAStringList words;
  instance_.BuildWordList("Bücher", "Titel", "Größe und Maß", words, space, include, false, false);
  std::vector<std::string> found;
  for (int i = 0; i < words.Count(); ++i) found.push_back(words.Word(i));
  // Sorting makes the comparison independent of the list's own order. It goes by bytes, so the
  // capitalised words come before "und". That word is present because the stop words are not
  // passed to BuildWordList.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Größe", "Maß", "und"}));
  int index = -1;
  // FindWord ignores case: the lower-case spelling finds the stored "Größe".
  EXPECT_TRUE(words.FindWord("größe", index));
}

// ID 0 and "ANSI Standard" map to each other, so the two conversions are checked as a round trip.
TEST_F(EngineInstanceTest, LocaleForwardsConvertNames) {
  instance_.SetActive(true);
  EXPECT_TRUE(instance_.IsValidLocale(0));
  EXPECT_TRUE(instance_.IsValidLocaleConstant("ANSI Standard"));
  EXPECT_EQ(instance_.ConvertLocaleConstantToID("ANSI Standard"), 0u);
  EXPECT_EQ(instance_.ConvertIDToLocaleConstant(0), "ANSI Standard");
  plat::TStringList names;
  instance_.GetLocaleNames(names);
  EXPECT_GT(names.Count(), 1);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// Between BeginLoading and Loaded the component only remembers the requested state. Loaded applies
// it, so activation does not start while other properties may still be waiting to be read.
TEST_F(EngineInstanceTest, AStoredActiveTakesEffectWhenLoadingEnds) {
  TNIMBRAEngine engine;
  engine.BeginLoading();
  engine.SetActive(true);
  EXPECT_FALSE(instance_.Active());
  engine.Loaded();
  EXPECT_TRUE(instance_.Active());
  EXPECT_EQ(engine.EngineVersion(), "4.44 Build 3");
}

}  // namespace
}  // namespace nimbra
