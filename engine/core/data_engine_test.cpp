/*
 * Exercises the engine object through its public interface: default settings, signature digest,
 * limits and lock map, version texts, session ownership and restart. Each test builds its own
 * TDataEngine on the stack, so no setting or session carries over from one test to the next.
 * Settings may change only while an engine is stopped, so a test that needs a second configuration
 * goes through Reset, the setter and Initialize in that order. Sessions still open at the end of a
 * test are freed by the engine's destructor.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include "engine/core/data_session.h"

namespace nimbra {
namespace {

// Initialize is not called here, so these are the values an engine has straight after
// construction. A changed default must be changed here too.
TEST(DataEngine, StartsWithTheDefaultSettings) {
  TDataEngine engine;
  EXPECT_FALSE(engine.Initialized());
  EXPECT_FALSE(engine.IsServer());
  EXPECT_FALSE(engine.IsWindows95());
  EXPECT_FALSE(engine.LargeFileSupport());
  EXPECT_EQ(engine.Signature(), "NIMBRA_SIG");
  EXPECT_EQ(engine.SignatureDigest(), MD5String("NIMBRA_SIG"));
  EXPECT_EQ(engine.LockFileName(), "nimbra.lck");
  const std::string extensions[] = {
      engine.DataExtension(),        engine.IndexExtension(),        engine.BlobExtension(),
      engine.DataBackupExtension(),  engine.IndexBackupExtension(),  engine.BlobBackupExtension(),
      engine.DataUpgradeExtension(), engine.IndexUpgradeExtension(), engine.BlobUpgradeExtension(),
      engine.DataTempExtension(),    engine.IndexTempExtension(),    engine.BlobTempExtension()};
  // Same order as the array above: data, index and blob for the live, backup, upgrade and
  // temporary files. The last three repeat the first three, because temporary tables use the same
  // extensions as ordinary ones.
  const std::string expected[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                  ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(extensions[i], expected[i]) << i;
  EXPECT_FALSE(engine.TempTablesInDataDirectory());
  EXPECT_EQ(engine.MaxDataBufferSize(), 32768);
  EXPECT_EQ(engine.MaxDataBufferCount(), 8192);
  EXPECT_EQ(engine.MaxIndexBufferSize(), 65536);
  EXPECT_EQ(engine.MaxIndexBufferCount(), 8192);
  EXPECT_EQ(engine.MaxBlobBufferSize(), 32768);
  EXPECT_EQ(engine.MaxBlobBufferCount(), 8192);
  EXPECT_EQ(engine.FilterIndexThreshhold(), 1);
  for (uint16_t wait : {engine.ReadLockWaitTime(), engine.WriteLockWaitTime(), engine.TransLockWaitTime()})
    EXPECT_EQ(wait, 3);
  // 32768 fits the unsigned 16-bit setting but would turn negative in a signed 16-bit variable.
  for (uint16_t retries : {engine.ReadLockRetries(), engine.WriteLockRetries(), engine.TransLockRetries()})
    EXPECT_EQ(retries, 32768);
  EXPECT_EQ(engine.MaxReadLockCount(), 100);
  EXPECT_EQ(engine.FunctionCount(), 0);
}

TEST(DataEngine, SignatureChangeRecomputesTheDigest) {
  TDataEngine engine;
  // Held by value, so the later SetSignature cannot alter what the final comparison uses.
  const TMD5Digest before = engine.SignatureDigest();
  // The last character is the single byte 0x80, outside ASCII. It shows that the signature is kept
  // and hashed as raw bytes, without conversion to another encoding.
  engine.SetSignature("Hammerlook\x80");
  EXPECT_EQ(engine.Signature(), "Hammerlook\x80");
  EXPECT_EQ(engine.SignatureDigest(), MD5String("Hammerlook\x80"));
  EXPECT_NE(engine.SignatureDigest(), before);
  engine.SetSignature("");
  EXPECT_EQ(MD5DigestToStr(engine.SignatureDigest()), "D41D8CD98F00B204E9800998ECF8427E");
}

// A snapshot of the numbers Initialize derives from LargeFileSupport. Gathering them in one
// aggregate lets both modes be written as a plain list of expected values.
struct LockMap {
  int64_t MaximumFileSize, MaximumNumRecords;
  int64_t FileLockByte, RecordLockByte, TransLockByte, ReadLockByte, WriteLockByte,
      TransWriteLockByte, SemaphoreLockByte;
  int64_t FileLockRange, TransLockRange, ReadLockRange, WriteLockRange, TransWriteLockRange,
      RecordLockRange, SemaphoreLockRange;
};

// The initializers are matched by position, so they must follow the declaration order of LockMap.
// All members have the same type, so two swapped entries would still compile and compare the wrong
// values.
LockMap LockMapOf(const TDataEngine& e) {
  return {e.MaximumFileSize(),     e.MaximumNumRecords(),  e.FileLockByte(),
          e.RecordLockByte(),      e.TransLockByte(),      e.ReadLockByte(),
          e.WriteLockByte(),       e.TransWriteLockByte(), e.SemaphoreLockByte(),
          e.FileLockRange(),       e.TransLockRange(),     e.ReadLockRange(),
          e.WriteLockRange(),      e.TransWriteLockRange(), e.RecordLockRange(),
          e.SemaphoreLockRange()};
}

// Compares field by field, so a failure names the value that differs and the remaining fields are
// still checked.
void ExpectLockMap(const LockMap& got, const LockMap& want) {
  EXPECT_EQ(got.MaximumFileSize, want.MaximumFileSize);
  EXPECT_EQ(got.MaximumNumRecords, want.MaximumNumRecords);
  EXPECT_EQ(got.FileLockByte, want.FileLockByte);
  EXPECT_EQ(got.RecordLockByte, want.RecordLockByte);
  EXPECT_EQ(got.TransLockByte, want.TransLockByte);
  EXPECT_EQ(got.ReadLockByte, want.ReadLockByte);
  EXPECT_EQ(got.WriteLockByte, want.WriteLockByte);
  EXPECT_EQ(got.TransWriteLockByte, want.TransWriteLockByte);
  EXPECT_EQ(got.SemaphoreLockByte, want.SemaphoreLockByte);
  EXPECT_EQ(got.FileLockRange, want.FileLockRange);
  EXPECT_EQ(got.TransLockRange, want.TransLockRange);
  EXPECT_EQ(got.ReadLockRange, want.ReadLockRange);
  EXPECT_EQ(got.WriteLockRange, want.WriteLockRange);
  EXPECT_EQ(got.TransWriteLockRange, want.TransWriteLockRange);
  EXPECT_EQ(got.RecordLockRange, want.RecordLockRange);
  EXPECT_EQ(got.SemaphoreLockRange, want.SemaphoreLockRange);
}

TEST(DataEngine, InitializeSetsLimitsAndLockMapOfBothModes) {
  TDataEngine engine;
  engine.Initialize("watch.lck");
  EXPECT_TRUE(engine.Initialized());
  EXPECT_EQ(engine.LockFileName(), "watch.lck");
  // The positions are stacked downwards from 4294967295. Taking off the file lock range of 65535
  // gives the transaction lock byte 4294901760, and taking off its range of 4096 gives 4294897664,
  // which the read, write and transaction write locks share. The semaphore byte is the record lock
  // byte less the record range: 4294967295 - 200000000 = 4094967295.
  ExpectLockMap(LockMapOf(engine),
                {4000000000, 200000000, 4294967295, 4294967295, 4294901760, 4294897664,
                 4294897664, 4294897664, 4094967295, 65535, 4096, 65535, 65535, 268431360,
                 200000000, 1024});

  // The engine must be stopped before the flag changes, and the flag must be set before
  // Initialize, which computes the map from it.
  engine.Reset();
  engine.SetLargeFileSupport(true);
  engine.Initialize("nimbra.lck");
  // The same layout hangs from the largest signed 64-bit value. The ranges stay as they were
  // except the record range, which follows the record limit to 1000000000 and so moves the
  // semaphore byte to 9223372035854775807.
  ExpectLockMap(LockMapOf(engine),
                {128000000000, 1000000000, 9223372036854775807, 9223372036854775807,
                 9223372036854710272, 9223372036854706176, 9223372036854706176,
                 9223372036854706176, 9223372035854775807, 65535, 4096, 65535, 65535,
                 268431360, 1000000000, 1024});
}

TEST(DataEngine, VersionTextsAndValidity) {
  // The array index is the version number, so 0 stands for "1.00" and 6 for "4.00".
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (int v = 0; v < 7; ++v) {
    EXPECT_EQ(TDataEngine::VersionToStr(v), texts[v]);
    EXPECT_TRUE(TDataEngine::ValidVersion(v));
  }
  // 7 is the first number past the known versions and 255 the largest a byte can hold. An unknown
  // number gives an empty text instead of raising.
  for (int v : {7, 8, 200, 255}) {
    EXPECT_EQ(TDataEngine::VersionToStr(v), "") << v;
    EXPECT_FALSE(TDataEngine::ValidVersion(v)) << v;
  }
}

// Neither engine is initialized, so this also shows that sessions can be started and closed on a
// stopped engine.
TEST(DataEngine, SessionsAreOwnedAndAForeignSessionIsIgnored) {
  TDataEngine engine;
  TDataEngine other;
  TDataSession* first = engine.StartDataSession();
  TDataSession* second = engine.StartDataSession();
  TDataSession* foreign = other.StartDataSession();
  ASSERT_NE(first, second);
  EXPECT_EQ(engine.DataSessionCount(), 2);

  // Unknown to the engine: neither removed nor freed (the sanitizer would
  // report a double free when `other` frees it below).
  engine.CloseDataSession(foreign);
  // A null pointer is treated like an unknown session: the call returns and the list is unchanged.
  engine.CloseDataSession(nullptr);
  EXPECT_EQ(engine.DataSessionCount(), 2);
  EXPECT_EQ(other.DataSessionCount(), 1);

  // The pointer dangles after this call and must not be used again. The second session stays open
  // until the engine is destroyed.
  engine.CloseDataSession(first);
  EXPECT_EQ(engine.DataSessionCount(), 1);
  other.CloseDataSession(foreign);
  EXPECT_EQ(other.DataSessionCount(), 0);
}

// The returned session pointers are dropped on purpose, since Reset frees the sessions and would
// leave them dangling.
TEST(DataEngine, ResetFreesSessionsAndAllowsASecondStart) {
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  engine.StartDataSession();
  engine.StartDataSession();
  engine.Reset();
  EXPECT_FALSE(engine.Initialized());
  EXPECT_EQ(engine.DataSessionCount(), 0);
  EXPECT_EQ(engine.FunctionCount(), 0);
  // A different lock file name shows that the second start takes its own argument and does not
  // keep the one from the first.
  engine.Initialize("again.lck");
  EXPECT_TRUE(engine.Initialized());
  EXPECT_EQ(engine.LockFileName(), "again.lck");
  engine.StartDataSession();  // freed by the destructor
}

}  // namespace
}  // namespace nimbra
