// The body of a marketplace request, shared by the Trading and Finding call
// layers: the XML document alone with "Content-Type: text/xml", or, when the
// request carried binary values, a multipart body (boundary B):
//
//   "--" B CRLF
//   "Content-Disposition: form-data; name=\"XML\"" CRLF
//   "Content-Type: text/plain; charset=US-ASCII" CRLF
//   "Content-Transfer-Encoding: 8bit" CRLF CRLF
//   <the XML document> CRLF CRLF "--" B CRLF
//   "Content-Disposition: form-data; name=\"DATA\"" CRLF
//   "Content-Type: application/octet-stream; charset=ISO-8859-1" CRLF
//   "Content-Transfer-Encoding: binary" CRLF CRLF
//   <the attachment bytes> CRLF CRLF "--" B "--" CRLF
//
// with "Content-Type: multipart/form-data; boundary=" B before and
// "Content-Length: " + the body size after in the header list.
#pragma once

#include <string_view>

#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"

namespace market {

void BuildRequestBody(plat::TMemoryStream& xml, plat::TMemoryStream& attachment,
                      plat::TStrings& headers, plat::TMemoryStream& body, std::string_view boundary);

}  // namespace market
