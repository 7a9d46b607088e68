// The error of the XML layer: a document that cannot be read or written, an
// unsupported encoding, text that XML 1.0 cannot carry. The message names the
// cause (parser message with line and column where there is one).
#pragma once

#include "platform/rtl/exceptions.h"

namespace plat::xml {

class EXmlError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

}  // namespace plat::xml
