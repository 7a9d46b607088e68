#include "platform/rtl/sys_error.h"

#include <cstring>

namespace plat {

std::string SysErrorMessage(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, in `buffer` or in static storage.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace plat
