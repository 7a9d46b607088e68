#include "engine/storage/zlib_streams.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <zlib.h>

namespace nimbra {
namespace {

// Any zlib failure inside Deflate/Inflate.
struct ZlibFailure {};

uInt ChunkOf(size_t remaining) { return static_cast<uInt>(std::min<size_t>(remaining, UINT_MAX)); }

// Feeds the next piece of input when zlib has used up the last one (avail_in
// is 32 bits wide).
void FeedInput(z_stream& z, size_t& in_left) {
  if (z.avail_in == 0 && in_left > 0) {
    z.avail_in = ChunkOf(in_left);
    in_left -= z.avail_in;
  }
}

}  // namespace

// A deflate stream set up at its first use and reset for each further one
// (its level changed when another is asked), an inflate stream likewise.
// zlib's state points back at its z_stream, so neither ever moves.
struct TZlibStreams::TState {
  z_stream Deflater{};
  int DeflaterLevel = 0;  // 0: not set up
  z_stream Inflater{};
  bool InflaterReady = false;
  // What zlib writes lands here first and the output takes only the bytes
  // written: an output vector sized ahead would be zero-filled for nothing
  // (64 KB per inflated message). Left uninitialised on purpose.
  std::unique_ptr<uint8_t[]> Chunk;
  uint8_t* ChunkData() {
    if (!Chunk) Chunk.reset(new uint8_t[kDecompressStep]);
    return Chunk.get();
  }
  ~TState() {
    if (DeflaterLevel != 0) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }
};

TZlibStreams::TZlibStreams() = default;
TZlibStreams::~TZlibStreams() = default;
TZlibStreams::TZlibStreams(TZlibStreams&&) noexcept = default;
TZlibStreams& TZlibStreams::operator=(TZlibStreams&&) noexcept = default;

void TZlibStreams::Drop() { FState.reset(); }

namespace {

// A reset stream behaves as a new one: deflateParams compresses nothing
// before the first deflate call after deflateReset.
z_stream& DeflaterAt(TZlibStreams::TState& State, int level) {
  z_stream& z = State.Deflater;
  if (State.DeflaterLevel == 0) {
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw ZlibFailure{};
    State.DeflaterLevel = level;
    return z;
  }
  if (deflateReset(&z) != Z_OK) throw ZlibFailure{};
  if (level != State.DeflaterLevel) {
    if (deflateParams(&z, level, Z_DEFAULT_STRATEGY) != Z_OK) throw ZlibFailure{};
    State.DeflaterLevel = level;
  }
  return z;
}

z_stream& InflaterOf(TZlibStreams::TState& State) {
  z_stream& z = State.Inflater;
  if (!State.InflaterReady) {
    if (inflateInit(&z) != Z_OK) throw ZlibFailure{};
    State.InflaterReady = true;
  } else if (inflateReset(&z) != Z_OK) {
    throw ZlibFailure{};
  }
  return z;
}

// Appends Bytes[0..Count) to Out, growing it by doubling but never past
// Cap: a growing vector would otherwise take up to twice the cap in one
// allocation.
void AppendWithin(std::vector<uint8_t>& Out, const uint8_t* Bytes, size_t Count, size_t Cap) {
  const size_t needed = Out.size() + Count;
  if (needed > Out.capacity()) Out.reserve(std::min(Cap, std::max(needed, 2 * Out.capacity())));
  Out.insert(Out.end(), Bytes, Bytes + Count);
}

// Runs Step (one deflate or inflate call) over In with the state's chunk as
// output, appending what each call wrote to Out, until the stream ends.
// Step returns zlib's code; more output than Cap is a failure.
template <typename StepFn>
void Drain(TZlibStreams::TState& State, z_stream& z, const uint8_t* In, size_t InBytes, size_t Cap,
           std::vector<uint8_t>& Out, StepFn Step) {
  uint8_t* chunk = State.ChunkData();
  z.next_in = const_cast<Bytef*>(In);
  size_t in_left = InBytes;
  for (;;) {
    FeedInput(z, in_left);
    z.next_out = chunk;
    z.avail_out = static_cast<uInt>(kDecompressStep);
    const int rc = Step(in_left);
    const size_t written = kDecompressStep - z.avail_out;
    if (written > Cap - Out.size()) throw ZlibFailure{};
    AppendWithin(Out, chunk, written, Cap);
    if (rc == Z_STREAM_END) return;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0) throw ZlibFailure{};  // truncated
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw ZlibFailure{};
  }
}

}  // namespace

TZlibStreams::TState& TZlibStreams::State() {
  if (!FState) FState = std::make_unique<TState>();
  return *FState;
}

bool TZlibStreams::Deflate(const uint8_t* InBuffer, size_t InBytes, int Level, std::vector<uint8_t>& Out) {
  try {
    Out.clear();
    TState& state = State();
    z_stream& z = DeflaterAt(state, Level);
    Out.reserve(deflateBound(&z, static_cast<uLong>(std::min<size_t>(InBytes, ULONG_MAX))));
    Drain(state, z, InBuffer, InBytes, SIZE_MAX, Out,
          [&z](size_t in_left) { return deflate(&z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH); });
    return true;
  } catch (...) {
    Drop();
    return false;
  }
}

bool TZlibStreams::Inflate(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, std::vector<uint8_t>& Out) {
  try {
    Out.clear();
    TState& state = State();
    z_stream& z = InflaterOf(state);
    Drain(state, z, InBuffer, InBytes, MaxOutBytes, Out, [&z](size_t) { return inflate(&z, Z_NO_FLUSH); });
    return true;
  } catch (...) {
    Drop();
    return false;
  }
}

}  // namespace nimbra
