// Maps a Linux errno value to the engine error code that describes it.
//
// The file layer reports failures as engine codes; this is the one place
// where an operating-system error number becomes such a code:
//   ENOENT, ENOTDIR                                  -> 11010 (file does not exist)
//   EMFILE, ENFILE                                   -> 11012 (too many open files)
//   EACCES, EPERM, EROFS, EEXIST, EBUSY, ETXTBSY     -> 11013 (access denied; the
//                                                       share-mode emulation reports a
//                                                       sharing violation as EBUSY)
//   EBADF                                            -> 11014 (invalid handle)
//   ENOMEM                                           -> 11016 (out of memory)
//   ENODEV, ENXIO                                    -> 11023 (no such device)
//   EXDEV                                            -> 11025 (moved to another device)
//   anything else, 0 included                        -> 11047 (unknown OS error; its
//                                                       message shows the errno)
#pragma once

#include <cstdint>

namespace nimbra {

uint16_t OSErrorToEngineError(int os_error);

}  // namespace nimbra
