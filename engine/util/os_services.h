// Process and machine facts the engine reports: names, ids, directories, the
// tick counter, "now" in UTC, new GUIDs and the Windows version the engine
// presents itself as (6.1 on the NT platform, so IsWindows95 is false).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

// The current directory; empty when it cannot be read.
std::string GetCurrentDirectoryName();
// $TMPDIR (or "/tmp") with a trailing "/".
std::string GetTempDirectory();
// The host name, cut to 15 characters and upper-cased; with the process id it
// identifies a client to a remote server.
std::string GetComputerNameText();
uint32_t GetProcessID();
uint32_t GetThreadID();
// The "lower than normal" priority of server threads: one nice step down
// for the calling thread only (Linux keeps nice values per thread).
void LowerOwnThreadPriority();
// Hands the free pages of the process's heap back to the system, so that
// the resident size falls after a large structure was freed.
void ReturnFreeMemoryToSystem();

// Milliseconds of the process clock's monotonic tick, cut to 32 bits; wraps
// after about 49.7 days.
uint32_t GetTicks();
// Stop - Start in 32-bit unsigned arithmetic: right across one wrap.
inline uint32_t TicksElapsed(uint32_t Start, uint32_t Stop) { return Stop - Start; }

// "Now" in UTC, with milliseconds, from the process clock.
plat::TDateTime CurrentUTCDateTime();
// A new version-4 GUID in its 38-character braced text form.
std::string NewGUIDString();

plat::Currency GetWindowsVersion();
int32_t GetWindowsPlatformID();

}  // namespace nimbra
