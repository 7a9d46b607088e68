/*
 * Moves binary content between an owned memory stream, other streams, files and base64 text. The
 * file operations open the file and hand over to the stream operations with size 0, meaning the
 * whole content. Saving moves the read position of the content and puts it back, which is why
 * const methods need FStream to be mutable.
 */
#include "marketplace/xwsdl_binary.h"

#include "marketplace/base64.h"

namespace market {

void TXWSDLStream::LoadBinaryFromStream(plat::TStream& stream, int64_t size) {
  const int64_t position = stream.Position();
  FStream.Clear();
  // Only size 0 rewinds the source; any other size copies from the source's current position.
  if (size == 0) stream.SetPosition(0);
  FStream.CopyFrom(stream, size == 0 ? stream.Size() : size);
  FStream.SetPosition(0);
  stream.SetPosition(position);
  FFileName.clear();
}

void TXWSDLStream::SaveBinaryToStream(plat::TStream& stream, int64_t size) const {
  const int64_t position = FStream.Position();
  FStream.SetPosition(0);
  stream.CopyFrom(FStream, size == 0 ? FStream.Size() : size);
  FStream.SetPosition(position);
}

void TXWSDLStream::LoadBinaryFromFile(const std::string& fileName) {
  plat::TFileStream file(fileName, plat::fmOpenRead | plat::fmShareDenyWrite);
  LoadBinaryFromStream(file, 0);
  // Set after the load, because LoadBinaryFromStream clears FFileName.
  FFileName = fileName;
}

void TXWSDLStream::SaveBinaryToFile(const std::string& fileName) const {
  plat::TFileStream file(fileName, plat::fmCreate);
  SaveBinaryToStream(file, 0);
}

void TXWSDLStream::LoadFromString(std::string_view content) {
  FStream.Clear();
  FStream.WriteBuffer(content.data(), content.size());
}

void TXWSDLStream::Clear() {
  FStream.Clear();
  FFileName.clear();
}

std::string TXWSDLBase64Binary::GetW3CStringValue() const {
  CheckNotNull();
  return FEncode ? EncodeBase64(FStream.View()) : std::string(FStream.View());
}

void TXWSDLBase64Binary::SetValue(std::string_view value) {
  FStream.Clear();
  if (const auto bytes = DecodeBase64(value)) {
    FStream.WriteBuffer(bytes->data(), bytes->size());
    FStream.SetPosition(0);
  }
}

}  // namespace market
