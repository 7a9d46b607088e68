// The report callbacks of cursors, which the database's backup and restore
// use too: functions of a client object, which receive it first. Installing
// a nil function removes a callback.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

// Progress by named step: the step's text (the file being copied, the phase
// of a maintenance run) and its percentage.
using pSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step, uint16_t PercentDone);
// One line of a verify, repair, upgrade, backup or restore log.
using pLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

}  // namespace nimbra
