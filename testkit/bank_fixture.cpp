/*
 * Builds and reads a small bank database for tests with several clients. CreateBank makes the two
 * tables and fills the accounts, ReadBank takes both tables into memory for comparison, and
 * ReadAccountLocked with IsLockRefusal serves a client's step of reading, changing and retrying.
 */
#include "testkit/bank_fixture.h"

#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

TableSpec AccountTable() {
  return {.Name = "Konto",
          .Fields = {{.Name = "Id", .DataType = nimbra::kTypeInteger},
                     {.Name = "Saldo", .DataType = nimbra::kTypeInteger}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}};
}

// The key is client plus sequence, so each client numbers its own bookings and two clients never
// collide on a key.
TableSpec BookingTable() {
  return {.Name = "Buchung",
          .Fields = {{.Name = "Kunde", .DataType = nimbra::kTypeInteger},
                     {.Name = "Folge", .DataType = nimbra::kTypeInteger},
                     {.Name = "Konto", .DataType = nimbra::kTypeInteger},
                     {.Name = "Betrag", .DataType = nimbra::kTypeInteger}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Kunde", "Folge"}, .Unique = true}};
}

}  // namespace

void CreateBank(const std::string& Folder) {
  nimbra::TDataEngine engine;
  TestDatabase db(engine, Folder);
  CreateRecordTable(db.Directory(), AccountTable());
  CreateRecordTable(db.Directory(), BookingTable());
  auto accounts = OpenTableCursor(db.Directory(), "Konto");
  // Ids run from 1 to kBankAccounts, so the balances start at a total of 10 * 1000 = 10,000.
  for (int32_t id = 1; id <= kBankAccounts; ++id) {
    Row row(*accounts);
    row.Set("Id", id).Set("Saldo", kInitialBalance);
    accounts->AppendRecord(row.data());
  }
  accounts->CloseCursor(false);
}

// Both tables are opened non-exclusively, so other users may have them open. The balances go into
// a map by account, while the bookings keep the order in which the cursor delivers them.
BankState ReadBank(nimbra::TDataDirectory& Directory) {
  BankState state;
  auto accounts = OpenTableCursor(Directory, "Konto", {.Exclusive = false});
  Row row(*accounts);
  while (accounts->GetNextRecord(row.data()) == nimbra::kRecordRead) state.Balances[row.Int("Id")] = row.Int("Saldo");
  accounts->CloseCursor(false);
  auto bookings = OpenTableCursor(Directory, "Buchung", {.Exclusive = false});
  Row b(*bookings);
  while (bookings->GetNextRecord(b.data()) == nimbra::kRecordRead)
    state.Bookings.push_back({b.Int("Kunde"), b.Int("Folge"), b.Int("Konto"), b.Int("Betrag")});
  bookings->CloseCursor(false);
  return state;
}

// Throws when the account is missing or the locked read brings no record. A refused lock surfaces
// as the engine's own error, which the caller can test with IsLockRefusal.
Row ReadAccountLocked(nimbra::TDataCursor& Accounts, int32_t Account) {
  Row row(Accounts);
  row.Set("Id", Account);
  // The same buffer gives the key and receives the record, so the locked read below compares
  // against what was just found.
  if (!Accounts.Find(false, row.data(), 1, false, 0, row.data())) throw std::runtime_error("account not found");
  if (Accounts.GetCurrentRecord(row.data(), true) != nimbra::kRecordRead) throw std::runtime_error("account not read");
  return row;
}

// A code outside this list returns false, so a client that retries only on true does not loop on a
// real fault.
bool IsLockRefusal(uint16_t Code) {
  using namespace nimbra;
  for (uint16_t refusal : {NIMBRA_LOCKREADLOCK, NIMBRA_LOCKWRITELOCK, NIMBRA_READLOCK, NIMBRA_WRITELOCK,
                           NIMBRA_TRANSLOCK, NIMBRA_LOCKED, NIMBRA_RECLOCKFAILED, NIMBRA_KEYORRECDELETED}) {
    if (Code == refusal) return true;
  }
  return false;
}

}  // namespace testkit
