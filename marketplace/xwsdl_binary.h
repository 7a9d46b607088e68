// Binary schema values. TXWSDLStream keeps its content in a memory stream and
// is null exactly when the content is empty (the text null flag is not
// consulted). TXWSDLBase64Binary travels as base64 text (base64.h); its text
// setter decodes, and text that cannot be decoded leaves the content empty.
// Content written with a MIME stream travels as an attachment instead (the
// XML layer decides).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marketplace/xwsdl_type.h"
#include "platform/rtl/streams.h"

namespace market {

class TXWSDLStream : public TXWSDLType {
 public:
  const std::string& MimeType() const { return FMimeType; }
  void SetMimeType(std::string_view value) { FMimeType = value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string_view value) { FFileName = value; }
  plat::TMemoryStream& Value() { return FStream; }
  std::string_view Bytes() const { return FStream.View(); }

  virtual std::string GetEncoding() const = 0;
  void SetValue(std::string_view value) override = 0;

  // Size 0 copies everything (from the beginning of the source).
  void LoadBinaryFromStream(plat::TStream& stream, int64_t size);
  void SaveBinaryToStream(plat::TStream& stream, int64_t size) const;
  void LoadBinaryFromFile(const std::string& fileName);
  void SaveBinaryToFile(const std::string& fileName) const;
  // The content becomes the text's bytes (UTF-8).
  void LoadFromString(std::string_view content);

  void Clear() override;
  bool IsNull() const override { return FStream.View().empty(); }

 protected:
  using TXWSDLType::TXWSDLType;

  std::string FMimeType;
  mutable plat::TMemoryStream FStream;
  std::string FFileName;
};

class TXWSDLBase64Binary : public TXWSDLStream {
 public:
  bool Encode() const { return FEncode; }
  void SetEncode(bool value) { FEncode = value; }

  std::string GetEncoding() const override { return "base64"; }
  // Base64 of the content (or, with Encode off, the content as text).
  std::string GetW3CStringValue() const override;
  void SetValue(std::string_view value) override;

 protected:
  using TXWSDLStream::TXWSDLStream;

  bool FEncode = true;
};

}  // namespace market
