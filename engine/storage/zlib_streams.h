// TZlibStreams: the zlib streams of one writer or reader of compressed data
// (a connection's messages, a copy's pieces), kept from one use to the next:
// each use resets them instead of setting up and freeing a stream (about
// 300 KB), and the bytes are those a fresh stream gives. This is the
// engine's built-in compression; the engine object lets the host replace it
// (engine_hooks.h). Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbra {

// The step in which an inflated output grows.
inline constexpr size_t kDecompressStep = 65536;

class TZlibStreams {
 public:
  TZlibStreams();
  ~TZlibStreams();
  TZlibStreams(TZlibStreams&&) noexcept;
  TZlibStreams& operator=(TZlibStreams&&) noexcept;
  // A copy starts without streams: they are a cache, not state.
  TZlibStreams(const TZlibStreams&) : TZlibStreams() {}
  TZlibStreams& operator=(const TZlibStreams&) { return *this; }

  // One zlib stream at Level 1..9 (15-bit window, memory level 8) of the
  // InBytes at InBuffer into Out (its capacity kept). False on any failure.
  bool Deflate(const uint8_t* InBuffer, size_t InBytes, int Level, std::vector<uint8_t>& Out);
  // The data of the zlib stream at the start of InBuffer into Out (its
  // capacity kept). False for output beyond MaxOutBytes, a stream that does
  // not end within InBytes and corrupt data; bytes after a complete stream
  // are ignored. Memory stays within MaxOutBytes plus one growth step.
  bool Inflate(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, std::vector<uint8_t>& Out);
  // Drops the streams: a stream left mid-message is not reused.
  void Drop();

  struct TState;  // zlib's, opaque here

 private:
  TState& State();

  std::unique_ptr<TState> FState;
};

}  // namespace nimbra
