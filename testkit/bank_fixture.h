// The bank database of the remote load and fault tests: the table "Konto"
// (Id, the unique primary key; Saldo) holding kBankAccounts accounts at
// kInitialBalance each, and the table "Buchung" (Kunde, Folge: the unique
// primary key; Konto; Betrag), empty. A booking row logs one change of a
// balance, or, with Konto 0, is a plain row of its client.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit/record_table.h"

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

inline constexpr int kBankAccounts = 10;
inline constexpr int32_t kInitialBalance = 1000;

struct Booking {
  int32_t Client = 0;
  int32_t Sequence = 0;
  int32_t Account = 0;
  int32_t Amount = 0;
  bool operator<(const Booking& O) const { return std::pair(Client, Sequence) < std::pair(O.Client, O.Sequence); }
  bool operator==(const Booking& O) const = default;
};

// Creates both tables in Folder (an existing directory) with an engine of
// its own.
void CreateBank(const std::string& Folder);

struct BankState {
  std::map<int32_t, int32_t> Balances;  // by account
  std::vector<Booking> Bookings;        // in key order
};

// Reads both tables through Directory.
BankState ReadBank(nimbra::TDataDirectory& Directory);

// Finds account Account by its key on a cursor of "Konto" and reads it
// with its record lock. The search brings the record: the locked read
// checks the caller's buffer against the stored record (8708 otherwise).
Row ReadAccountLocked(nimbra::TDataCursor& Accounts, int32_t Account);

// An engine error that a bank client retries: a refused lock, or a record
// changed by another client since it was read.
bool IsLockRefusal(uint16_t Code);

}  // namespace testkit
