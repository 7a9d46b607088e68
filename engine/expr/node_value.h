// Bounded access to the value buffer of an expression node.
//
// Every read and write of a node's value by the evaluator goes through these
// helpers, so that a tree received packed from a peer, whose sizes may be
// anything the unpacker accepted, never makes the evaluator touch memory
// outside a buffer:
//   - text is read up to its first zero, but never past DataSize or the
//     buffer (BLOB values carry no terminator);
//   - a fixed-size value is read as zeros when the buffer cannot hold it;
//   - a write grows the buffer first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace nimbra {

// The bytes of the value that the buffer holds: min(DataSize, buffer).
inline size_t NodeValueBytes(const TExpToken& Node) {
  return static_cast<size_t>(std::min(std::max(Node.DataSize(), 0), Node.ValueBufferSize()));
}

// The node's text up to its first zero, within NodeValueBytes.
inline std::string_view NodeText(const TExpToken& Node) {
  const size_t Limit = NodeValueBytes(Node);
  const char* P = reinterpret_cast<const char*>(Node.Value());
  if (Limit == 0) return {};
  const void* Zero = std::memchr(P, 0, Limit);
  return {P, Zero ? static_cast<size_t>(static_cast<const char*>(Zero) - P) : Limit};
}

// A buffer of at least Size bytes (new bytes zero); its start.
inline uint8_t* NodeBufferFor(TExpToken& Node, size_t Size) {
  if (static_cast<size_t>(Node.ValueBufferSize()) < Size) {
    Node.SetValueBufferSize(static_cast<int32_t>(Size));
  }
  return Node.Value();
}

template <class T>
T ReadNode(const TExpToken& Node) {
  T Result{};
  if (static_cast<size_t>(Node.ValueBufferSize()) >= sizeof(T)) {
    std::memcpy(&Result, Node.Value(), sizeof(T));
  }
  return Result;
}

template <class T>
void WriteNode(TExpToken& Node, T Value) {
  std::memcpy(NodeBufferFor(Node, sizeof(T)), &Value, sizeof(T));
}

// Zero-fills the value (DataSize bytes, within the buffer).
inline void ClearNodeValue(TExpToken& Node) {
  const size_t Bytes = NodeValueBytes(Node);
  if (Bytes > 0) std::memset(Node.Value(), 0, Bytes);
}

// Text as the node's value: DataSize := length + 1, text and terminator.
// Text may lie inside the node's own buffer.
inline void SetNodeText(TExpToken& Node, std::string_view Text) {
  const char* Start = reinterpret_cast<const char*>(Node.Value());
  const bool Inside = !Text.empty() && Text.data() >= Start &&
                      Text.data() < Start + Node.ValueBufferSize();
  if (Inside) {
    std::memmove(Node.Value(), Text.data(), Text.size());
    Text = std::string_view(reinterpret_cast<const char*>(Node.Value()), Text.size());
  }
  Node.SetDataSize(static_cast<int32_t>(Text.size() + 1));
  uint8_t* P = NodeBufferFor(Node, Text.size() + 1);
  if (!Text.empty() && !Inside) std::memcpy(P, Text.data(), Text.size());
  P[Text.size()] = 0;
}

}  // namespace nimbra
