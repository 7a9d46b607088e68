/*
 * Translates errno values through one stateless switch; several errnos share a code, so the result
 * cannot be turned back into the errno.
 */
#include "engine/util/os_error_map.h"

#include <cerrno>

namespace nimbra {

uint16_t OSErrorToEngineError(int os_error) {
  switch (os_error) {
    case ENOENT:
    case ENOTDIR:
      return 11010;
    case EMFILE:
    case ENFILE:
      return 11012;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
      return 11013;
    case EBADF:
      return 11014;
    case ENOMEM:
      return 11016;
    case ENODEV:
    case ENXIO:
      return 11023;
    case EXDEV:
      return 11025;
    default:
      // Negative values land here too.
      return 11047;
  }
}

}  // namespace nimbra
