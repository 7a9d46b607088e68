#include "platform/rtl/exceptions.h"

namespace plat {

// Out of line so the class has one home for its virtual table.
Exception::~Exception() = default;

}  // namespace plat
