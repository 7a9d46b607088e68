// Names of the client/server request codes, for the client's trace texts and
// the server's log texts.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

// The constant name of a request code ("REQUEST_LOGIN" for 20); empty for a
// code without a name (840, the change of one's own password, has none).
std::string TranslateRequestConstant(uint16_t code);

}  // namespace nimbra
