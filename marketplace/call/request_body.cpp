/*
 * Appends the request to body, either as plain XML or as two multipart sections, and adds the
 * matching header lines.
 */
#include "marketplace/call/request_body.h"

#include <string>

namespace market {
namespace {

void Put(plat::TMemoryStream& out, std::string_view text) { out.WriteBuffer(text.data(), text.size()); }

}  // namespace

// Pass an empty body, since its whole size becomes the Content-Length, and a boundary that occurs
// in neither part, because a reader splits there.
void BuildRequestBody(plat::TMemoryStream& xml, plat::TMemoryStream& attachment,
                      plat::TStrings& headers, plat::TMemoryStream& body, std::string_view boundary) {
  if (attachment.Size() == 0) {
    headers.Add("Content-Type: text/xml");
    Put(body, xml.View());
    return;
  }
  const std::string b(boundary);
  headers.Add("Content-Type: multipart/form-data; boundary=" + b);
  Put(body, "--" + b + "\r\n");
  Put(body, "Content-Disposition: form-data; name=\"XML\"\r\n");
  Put(body, "Content-Type: text/plain; charset=US-ASCII\r\n");
  // The second CRLF is the blank line that ends the part's headers.
  Put(body, "Content-Transfer-Encoding: 8bit\r\n\r\n");
  Put(body, xml.View());
  Put(body, "\r\n\r\n--" + b + "\r\n");
  Put(body, "Content-Disposition: form-data; name=\"DATA\"\r\n");
  Put(body, "Content-Type: application/octet-stream; charset=ISO-8859-1\r\n");
  Put(body, "Content-Transfer-Encoding: binary\r\n\r\n");
  Put(body, attachment.View());
  Put(body, "\r\n\r\n--" + b + "--\r\n");
  // Added last, when the closing boundary is already counted.
  headers.Add("Content-Length: " + std::to_string(body.Size()));
}

}  // namespace market
