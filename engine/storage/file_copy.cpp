// The engine's whole-file copies in the copy format of copy_format.h.
//
// Lock order: a copy that creates or opens its other file does so through
// the registry before it enters any file section, and closes it after
// leaving them, so no registry lock is ever taken under a file section.
// Where two sections are held, the table-side file's is taken first.
#include "engine/storage/storage_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/zlib_streams.h"

namespace nimbra {
namespace {

class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TBaseFile* File) : FFile(File) { FFile->LockFileSection(); }
  ~TFileSectionGuard() { FFile->UnlockFileSection(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TBaseFile* FFile;
};

// Closes a file the copy created or opened, on every way out.
class TCloseGuard {
 public:
  TCloseGuard(TStorageEngine& Engine, TBaseFile* File, bool IsMemory, int32_t Handle)
      : FEngine(Engine), FFile(File), FIsMemory(IsMemory), FHandle(Handle) {}
  ~TCloseGuard() { FEngine.CloseFile(FFile, FIsMemory, FHandle); }
  TCloseGuard(const TCloseGuard&) = delete;
  TCloseGuard& operator=(const TCloseGuard&) = delete;

 private:
  TStorageEngine& FEngine;
  TBaseFile* FFile;
  bool FIsMemory;
  int32_t FHandle;
};

// Percent = integer part of done / total x 100, reported at 0, whenever it
// reaches the last reported value + Step, and at 100.
class TCopyProgress {
 public:
  TCopyProgress(void* ClientData, pCopyFileCallback Callback, std::string FileName, uint16_t Step, int64_t Total)
      : FClientData(ClientData), FCallback(Callback), FFileName(std::move(FileName)), FStep(Step), FTotal(Total) {
    Call(0);
  }
  void Report(int64_t Done) {
    if (FCallback == nullptr || FTotal <= 0) return;
    const auto percent = static_cast<int32_t>(
        std::clamp<__int128>(static_cast<__int128>(Done) * 100 / FTotal, 0, 100));
    if (percent >= FLast + FStep) {
      FLast = percent;
      Call(static_cast<uint16_t>(percent));
    }
  }
  void Finish() { Call(100); }

 private:
  void Call(uint16_t Percent) {
    if (FCallback != nullptr) FCallback(FClientData, FFileName, Percent);
  }

  void* FClientData;
  pCopyFileCallback FCallback;
  std::string FFileName;
  int32_t FStep;
  int64_t FTotal;
  int32_t FLast = 0;
};

// Reads until Count bytes came or the file ended; an OS failure raises 9217.
int32_t ReadFull(TStorageEngine& Engine, TBaseFile* File, int32_t Handle, uint8_t* Buffer, int32_t Count) {
  int32_t got = 0;
  while (got < Count) {
    const int32_t n = File->Read(Handle, Buffer + got, Count - got);
    if (n < 0) Engine.RaiseError(NIMBRA_READERR, {.TableName = File->FileName()});
    if (n == 0) break;
    got += n;
  }
  return got;
}

void ReadExactly(TStorageEngine& Engine, TBaseFile* File, int32_t Handle, uint8_t* Buffer, int32_t Count) {
  if (ReadFull(Engine, File, Handle, Buffer, Count) != Count) {
    Engine.RaiseError(NIMBRA_READERR, {.TableName = File->FileName()});
  }
}

void WriteAll(TStorageEngine& Engine, TBaseFile* File, int32_t Handle, const uint8_t* Buffer, int32_t Count) {
  if (File->Write(Handle, Buffer, Count) != Count) {
    Engine.RaiseError(NIMBRA_WRITEERR, {.TableName = File->FileName()});
  }
}

// Cuts the target at its position: a copy over a longer file keeps no tail.
void CutAtPosition(TStorageEngine& Engine, TBaseFile* File, int32_t Handle) {
  if (File->Write(Handle, nullptr, 0) != 0) Engine.RaiseError(NIMBRA_WRITEERR, {.TableName = File->FileName()});
}

// Runs a restore into File, then cuts File at its position, also when the
// restore fails: the target holds what was restored, never a tail of its
// old contents.
template <typename Restore>
void RestoreThenCut(TStorageEngine& Engine, TBaseFile* File, int32_t Handle, Restore restore) {
  try {
    restore();
  } catch (...) {
    File->Write(Handle, nullptr, 0);
    throw;
  }
  CutAtPosition(Engine, File, Handle);
}

// The bytes from the position to the end; the position is kept.
int64_t BytesLeft(TBaseFile* File, int32_t Handle) {
  const int64_t position = File->Seek(Handle, 0, 1);
  const int64_t end = File->Seek(Handle, 0, 2);
  File->Seek(Handle, position, 0);
  return std::max<int64_t>(0, end - position);
}

// True, with the level byte read, when the next 16 bytes are the marker;
// otherwise the position is left where it was.
bool ReadCopyHeader(TStorageEngine& Engine, TBaseFile* File, int32_t Handle) {
  const int64_t position = File->Seek(Handle, 0, 1);
  uint8_t marker[kCopyMarkerSize];
  if (ReadFull(Engine, File, Handle, marker, kCopyMarkerSize) == static_cast<int32_t>(kCopyMarkerSize) &&
      std::memcmp(marker, CopyMarker().data(), kCopyMarkerSize) == 0) {
    uint8_t level;
    ReadExactly(Engine, File, Handle, &level, 1);
    return true;
  }
  File->Seek(Handle, position, 0);
  return false;
}

// The reader of stored pieces: one inflate stream and its buffers serve
// every piece of a copy (a stream set up per piece cost more than the
// inflation of a small one).
struct TPieceReader {
  TZlibStreams Streams;
  std::vector<uint8_t> Stored = std::vector<uint8_t>(kCopyMaxStoredPiece);
  std::vector<uint8_t> Piece;
};

// One stored piece inflated into Reader.Piece, capped at MaxOut bytes; false
// when the copy ends cleanly before a length (only where AtEndOk). A piece
// length outside 1..131,072, past the end of the source, or a short read
// raises 9217; an inflation beyond MaxOut or a corrupt stream 15002; all
// name the source.
bool ReadPiece(TStorageEngine& Engine, TBaseFile* File, int32_t Handle, TPieceReader& Reader, size_t MaxOut,
               bool AtEndOk) {
  uint8_t length_bytes[kCopyPieceLengthSize];
  const int32_t got = ReadFull(Engine, File, Handle, length_bytes, kCopyPieceLengthSize);
  if (got == 0 && AtEndOk) return false;
  const std::string& name = File->FileName();
  if (got != static_cast<int32_t>(kCopyPieceLengthSize)) Engine.RaiseError(NIMBRA_READERR, {.TableName = name});
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(length_bytes[0]) |
                                           static_cast<uint32_t>(length_bytes[1]) << 8 |
                                           static_cast<uint32_t>(length_bytes[2]) << 16 |
                                           static_cast<uint32_t>(length_bytes[3]) << 24);
  if (length < 1 || length > kCopyMaxStoredPiece || length > BytesLeft(File, Handle)) {
    Engine.RaiseError(NIMBRA_READERR, {.TableName = name});
  }
  ReadExactly(Engine, File, Handle, Reader.Stored.data(), length);
  try {
    Engine.Decompress(Reader.Stored.data(), static_cast<size_t>(length), MaxOut, Reader.Streams, Reader.Piece);
  } catch (const ENIMBRAEngineError& e) {
    Engine.RaiseError(e.ErrorCode(), {.TableName = name});
  }
  return true;
}

// Every piece but the last holds 65,536 source bytes and the last the rest:
// a piece that inflates to fewer would shift everything after it.
void CheckPieceSize(TStorageEngine& Engine, TBaseFile* File, size_t Size, int32_t Want) {
  if (Size != static_cast<size_t>(Want)) Engine.RaiseError(NIMBRA_READERR, {.TableName = File->FileName()});
}

void CopyOut(TStorageEngine& Engine, TBaseFile* From, int32_t FromHandle, TBaseFile* To, int32_t ToHandle,
             uint8_t Compression, void* ClientData, pCopyFileCallback Callback, uint16_t ProgressPercent) {
  if (Compression > 0) {
    WriteAll(Engine, To, ToHandle, CopyMarker().data(), kCopyMarkerSize);
    WriteAll(Engine, To, ToHandle, &Compression, 1);
  }
  const int64_t size = From->Seek(FromHandle, 0, 2);
  From->Seek(FromHandle, 0, 0);
  TCopyProgress progress(ClientData, Callback, From->FileName(), ProgressPercent, size);
  std::vector<uint8_t> piece(kCopyPieceSize);
  // One deflate stream, reset per piece, gives the bytes a new stream per
  // piece gives, without setting one up (about 300 KB) for each.
  TZlibStreams streams;
  std::vector<uint8_t> packed;
  int64_t done = 0;
  for (;;) {
    const int32_t n = ReadFull(Engine, From, FromHandle, piece.data(), kCopyPieceSize);
    if (n > 0) {
      if (Compression > 0) {
        Engine.Compress(piece.data(), static_cast<size_t>(n), Compression, streams, packed);
        const auto length = static_cast<uint32_t>(packed.size());
        const uint8_t length_bytes[kCopyPieceLengthSize] = {
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
        WriteAll(Engine, To, ToHandle, length_bytes, kCopyPieceLengthSize);
        WriteAll(Engine, To, ToHandle, packed.data(), static_cast<int32_t>(packed.size()));
      } else {
        WriteAll(Engine, To, ToHandle, piece.data(), n);
      }
      done += n;
      progress.Report(done);
    }
    if (n < kCopyPieceSize) break;
  }
  progress.Finish();
}

}  // namespace

int32_t TStorageEngine::CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory,
                                   std::string_view ToName, uint8_t Compression, void* ClientData,
                                   pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile* to_file = nullptr;
  const int32_t to_handle = CreateFile(ToName, ToIsMemory, to_file, false, false);
  if (to_handle < 0) return to_handle;
  TCloseGuard close_to(*this, to_file, ToIsMemory, to_handle);
  TFileSectionGuard from_section(FromFile);
  TFileSectionGuard to_section(to_file);
  CopyOut(*this, FromFile, FromHandle, to_file, to_handle, Compression, ClientData, CopyFileCallback,
          ProgressPercent);
  return 0;
}

int32_t TStorageEngine::CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                                     int32_t ToHandle, uint8_t Compression, void* ClientData,
                                     pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  TFileSectionGuard from_section(FromFile);
  TFileSectionGuard to_section(ToFile);
  CopyOut(*this, FromFile, FromHandle, ToFile, ToHandle, Compression, ClientData, CopyFileCallback,
          ProgressPercent);
  return 0;
}

int32_t TStorageEngine::CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory,
                                     std::string_view FromName, void* ClientData,
                                     pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile* from_file = nullptr;
  bool marked_read_only = false;
  bool read_only = true;
  const int32_t from_handle =
      OpenFile(FromName, FromIsMemory, from_file, marked_read_only, read_only, true, false, false);
  if (from_handle < 0) return from_handle;
  TCloseGuard close_from(*this, from_file, FromIsMemory, from_handle);
  TFileSectionGuard to_section(ToFile);
  TFileSectionGuard from_section(from_file);

  int64_t size = from_file->Seek(from_handle, 0, 2);
  from_file->Seek(from_handle, 0, 0);
  const bool compressed = ReadCopyHeader(*this, from_file, from_handle);
  if (compressed) size -= static_cast<int64_t>(kCopyHeaderSize);
  ToFile->Seek(ToHandle, 0, 0);
  TCopyProgress progress(ClientData, CopyFileCallback, ToFile->FileName(), ProgressPercent, size);
  std::vector<uint8_t> buffer(compressed ? 0 : kCopyPieceSize);
  TPieceReader reader;
  int64_t done = 0;
  RestoreThenCut(*this, ToFile, ToHandle, [&] {
    if (compressed) {
      while (ReadPiece(*this, from_file, from_handle, reader, kCopyPieceSize, true)) {
        WriteAll(*this, ToFile, ToHandle, reader.Piece.data(), static_cast<int32_t>(reader.Piece.size()));
        done = from_file->Seek(from_handle, 0, 1) - static_cast<int64_t>(kCopyHeaderSize);
        progress.Report(done);
      }
    } else {
      for (;;) {
        const int32_t n = ReadFull(*this, from_file, from_handle, buffer.data(), kCopyPieceSize);
        if (n > 0) {
          WriteAll(*this, ToFile, ToHandle, buffer.data(), n);
          done += n;
          progress.Report(done);
        }
        if (n < kCopyPieceSize) break;
      }
    }
  });
  progress.Finish();
  return 0;
}

int32_t TStorageEngine::CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                                       int32_t FromHandle, int64_t TotalBytes, void* ClientData,
                                       pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  TFileSectionGuard to_section(ToFile);
  TFileSectionGuard from_section(FromFile);
  TCopyProgress progress(ClientData, CopyFileCallback, ToFile->FileName(), ProgressPercent, TotalBytes);
  const bool compressed = ReadCopyHeader(*this, FromFile, FromHandle);
  ToFile->Seek(ToHandle, 0, 0);
  std::vector<uint8_t> buffer(compressed ? 0 : kCopyPieceSize);
  TPieceReader reader;
  int64_t done = 0;
  RestoreThenCut(*this, ToFile, ToHandle, [&] {
    while (done < TotalBytes) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(kCopyPieceSize, TotalBytes - done));
      if (compressed) {
        ReadPiece(*this, FromFile, FromHandle, reader, static_cast<size_t>(want), false);
        CheckPieceSize(*this, FromFile, reader.Piece.size(), want);
        WriteAll(*this, ToFile, ToHandle, reader.Piece.data(), static_cast<int32_t>(reader.Piece.size()));
        done += static_cast<int64_t>(reader.Piece.size());
      } else {
        ReadExactly(*this, FromFile, FromHandle, buffer.data(), want);
        WriteAll(*this, ToFile, ToHandle, buffer.data(), want);
        done += want;
      }
      progress.Report(done);
    }
  });
  progress.Finish();
  return 0;
}

int32_t TStorageEngine::SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes) {
  TFileSectionGuard from_section(FromFile);
  const bool compressed = ReadCopyHeader(*this, FromFile, FromHandle);
  if (!compressed) {
    if (BytesLeft(FromFile, FromHandle) < TotalBytes) {
      RaiseError(NIMBRA_READERR, {.TableName = FromFile->FileName()});
    }
    if (TotalBytes > 0) FromFile->Seek(FromHandle, TotalBytes, 1);
    return 0;
  }
  TPieceReader reader;
  int64_t done = 0;
  while (done < TotalBytes) {
    const auto want = static_cast<size_t>(std::min<int64_t>(kCopyPieceSize, TotalBytes - done));
    ReadPiece(*this, FromFile, FromHandle, reader, want, false);
    CheckPieceSize(*this, FromFile, reader.Piece.size(), static_cast<int32_t>(want));
    done += static_cast<int64_t>(reader.Piece.size());
  }
  return 0;
}

}  // namespace nimbra
