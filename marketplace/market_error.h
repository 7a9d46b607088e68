// The error of the schema value objects and the XML layer of the marketplace
// client. Its message is the pinned text of each failure (" is Null",
// " Enum Value Undefined - ", the SAX parsing exceptions, ...).
#pragma once

#include "platform/rtl/exceptions.h"

namespace market {

class EXWSDLError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

}  // namespace market
