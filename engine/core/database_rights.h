// The rights a database server grants a user on one of its databases or
// procedures. A set of them travels as a 16-bit mask: bit n is the right with
// value n.
#pragma once

#include <cstdint>

namespace nimbra {

enum TDatabaseRight : uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10,
};

enum TProcedureRight : uint8_t { prExecute = 0 };

}  // namespace nimbra
