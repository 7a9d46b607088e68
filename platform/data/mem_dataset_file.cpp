// The file format of TMemDataSet::SaveToFile / LoadFromFile.
//
// All integers little-endian.
//
//   offset  size  content
//   0       8     magic "HLMEMDS1"
//   8       2     version, 1
//   10      1     string encoding of the rows: 0 UTF-8, 1 cp1252
//   11      2     field count F
//   then F field entries, in FieldNo order:
//           2     name length L
//           L     name (UTF-8)
//           1     field type (TFieldType ordinal)
//           4     size (characters for strings, bytes for byte fields)
//   then    4     row count R
//   then R rows, each holding for every field in order:
//           1     0 = NULL (nothing follows), 1 = value
//           value: strings: 4-byte length N (at most the field's native
//                  size minus the terminator) and N bytes of text;
//                  BLOB kinds: 4-byte length N and N bytes;
//                  other kinds: their native bytes (2, 4, 8, 34 or the
//                  byte field's size).
//
// A load reads and checks the whole file before a row changes: bad magic
// or version, another field list, or a length beyond the remaining bytes or
// a field's size is refused with EDatabaseError, the rows unchanged.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/mem_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sys_error.h"
#include "platform/rtl/utf8.h"

namespace plat {
namespace {

constexpr char kMagic[8] = {'H', 'L', 'M', 'E', 'M', 'D', 'S', '1'};
constexpr uint16_t kVersion = 1;

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  Reader(const std::string& in, const std::string& path) : in_(in), path_(path) {}
  uint8_t U8() { return static_cast<uint8_t>(*Take(1)); }
  uint16_t U16() {
    const char* p = Take(2);
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | static_cast<uint32_t>(U16()) << 16;
  }
  const char* Take(size_t n) {
    if (n > in_.size() - pos_) Fail("Datei ist abgeschnitten");
    const char* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  bool AtEnd() const { return pos_ == in_.size(); }
  [[noreturn]] void Fail(const std::string& why) const {
    throw EDatabaseError(FormatText(db_texts::kInvalidFileFormat, {path_, why}));
  }

 private:
  const std::string& in_;
  const std::string& path_;
  size_t pos_ = 0;
};

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid; }

std::string ReadWholeFile(const std::string& path) {
  TMemoryStream stream;
  stream.LoadFromFile(path);
  return std::string(stream.View());
}

// Writes to a new temporary file beside path, flushes it to disk and
// renames it over path: a failure at any step leaves the old file as it was.
void WriteFileReplacing(const std::string& path, const std::string& data) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw EFCreateError("Datei '" + path + "' kann nicht erstellt werden: " + SysErrorMessage(errno));
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw EWriteError("Datei '" + path + "' kann nicht " + what + " werden: " + SysErrorMessage(err));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("geschrieben");
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fdatasync(fd) != 0) fail("geschrieben");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw EWriteError("Datei '" + path + "' kann nicht geschrieben werden: " + SysErrorMessage(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw EWriteError("Datei '" + path + "' kann nicht ersetzt werden: " + SysErrorMessage(err));
  }
}

}  // namespace

std::string TMemDataSet::EncodeRows() {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U16(kVersion);
  w.U8(StringEncoding() == TStringEncoding::Cp1252 ? 1 : 0);
  w.U16(static_cast<uint16_t>(FieldDefs().Count()));
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs().Items(i);
    w.U16(static_cast<uint16_t>(def->Name().size()));
    w.Bytes(def->Name().data(), def->Name().size());
    w.U8(def->DataType());
    w.U32(static_cast<uint32_t>(def->Size()));
  }
  w.U32(static_cast<uint32_t>(store_.Size()));
  store_.ForEach([&](StoredRow* stored) {
    Row* row = static_cast<Row*>(stored);
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const Slot* s = SlotOf(FieldDefs().Items(i)->FieldNo());
      if (!s) {
        w.U8(0);
        continue;
      }
      if (s->blob >= 0) {
        const Blob& blob = row->blobs[static_cast<size_t>(s->blob)];
        w.U8(blob ? 1 : 0);
        if (blob) {
          w.U32(static_cast<uint32_t>(blob->size()));
          w.Bytes(blob->data(), blob->size());
        }
        continue;
      }
      const std::byte* p = row->data.get() + s->offset;
      w.U8(p[0] == std::byte{0} ? 0 : 1);
      if (p[0] == std::byte{0}) continue;
      if (IsStringType(s->type)) {
        size_t n = strnlen(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(s->size));
        w.U32(static_cast<uint32_t>(n));
        w.Bytes(p + 1, n);
      } else {
        w.Bytes(p + 1, static_cast<size_t>(s->size));
      }
    }
  });
  return std::move(w.Out());
}

void TMemDataSet::DecodeRows(const std::string& bytes, const std::string& path,
                             std::vector<std::unique_ptr<Row>>& rows) {
  Reader r(bytes, path);
  if (std::memcmp(r.Take(sizeof kMagic), kMagic, sizeof kMagic) != 0) r.Fail("unbekannte Kennung");
  if (r.U16() != kVersion) r.Fail("unbekannte Version");
  bool mismatch = r.U8() != (StringEncoding() == TStringEncoding::Cp1252 ? 1 : 0);
  uint16_t count = r.U16();
  mismatch = mismatch || count != FieldDefs().Count();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t len = r.U16();
    std::string name(r.Take(len), len);
    TFieldType type = static_cast<TFieldType>(r.U8());
    int size = static_cast<int>(r.U32());
    if (mismatch) continue;
    TFieldDef* def = FieldDefs().Items(i);
    mismatch = name != def->Name() || type != def->DataType() || size != def->Size();
  }
  if (mismatch) throw EDatabaseError(FormatText(db_texts::kFieldListMismatch, {path}));
  uint32_t row_count = r.U32();
  for (uint32_t n = 0; n < row_count; ++n) {
    auto row = std::make_unique<Row>();
    row->data = std::make_unique<std::byte[]>(static_cast<size_t>(record_size_));
    row->blobs.resize(static_cast<size_t>(blob_count_));
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      uint8_t present = r.U8();
      if (present > 1) r.Fail("ungültige Null-Kennung");
      TFieldDef* def = FieldDefs().Items(i);
      const Slot* s = SlotOf(def->FieldNo());
      if (!present) continue;
      if (!s) r.Fail("Wert für ein Feld ohne Inhalt");
      if (s->blob >= 0) {
        uint32_t len = r.U32();
        row->blobs[static_cast<size_t>(s->blob)] = std::make_shared<const std::string>(r.Take(len), len);
        continue;
      }
      std::byte* p = row->data.get() + s->offset;
      p[0] = std::byte{1};
      if (IsStringType(s->type)) {
        uint32_t len = r.U32();
        if (len >= static_cast<uint32_t>(s->size)) r.Fail("Text länger als das Feld");
        const char* text = r.Take(len);
        if (StringEncoding() == TStringEncoding::Utf8 && Utf8Length({text, len}) > static_cast<size_t>(def->Size()))
          r.Fail("Text länger als das Feld");
        std::memcpy(p + 1, text, len);
      } else {
        std::memcpy(p + 1, r.Take(static_cast<size_t>(s->size)), static_cast<size_t>(s->size));
      }
    }
    rows.push_back(std::move(row));
  }
  if (!r.AtEnd()) r.Fail("Daten nach dem Ende");
}

void TMemDataSet::SaveToFile(const std::string& path) {
  CheckBrowseMode();
  WriteFileReplacing(path, EncodeRows());
}

void TMemDataSet::LoadFromFile(const std::string& path) {
  CheckBrowseMode();
  std::vector<std::unique_ptr<Row>> rows;
  DecodeRows(ReadWholeFile(path), path, rows);
  FreeRows();
  for (auto& row : rows) {
    row->id = NewRowId();
    Row* p = row.get();
    rows_.emplace(p->id, std::move(row));
    store_.InsertBefore(sort_field_no_ ? PlaceFor(p) : nullptr, p);
  }
  First();
}

}  // namespace plat
