// TDataPassword: one table password and the cipher state built from it.
//
// The state is built from the 16-byte MD5 digest of the password text by
// the engine's crypto hook. An encrypted table stores the digest enciphered
// with that same state (StoredDigest); a password matches a stored value
// when deciphering the value gives its digest (CompareDigest). Copy makes
// an alias that shares the state, so a table's copy of a session password
// enciphers with it and never frees it; the state lives while any holder
// does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/engine_hooks.h"
#include "engine/storage/md5.h"

namespace nimbra {

class TDataSession;

class TDataPassword {
 public:
  TDataPassword(const TEngineHooks& Engine, TDataSession* Session) : FEngine(&Engine), FDataSession(Session) {}

  // Stores the text, its digest and a fresh cipher state; a failing crypto
  // hook leaves the object as it was.
  void Initialize(std::string_view Password);
  // True when Value, deciphered (on a copy), is this password's digest.
  bool CompareDigest(const std::array<uint8_t, 16>& Value) const;
  // Case-sensitive comparison of the texts (cp1252 bytes).
  bool ComparePassword(std::string_view Value) const { return Value == FPassword; }
  // Text, digest and the shared cipher state of Value.
  void Copy(const TDataPassword& Value);
  // The digest enciphered with this password's state: the header's form.
  std::array<uint8_t, 16> StoredDigest() const;

  // Whole 8-byte blocks of Buffer in place, each call one CBC message from
  // the zero chaining value.
  void Encrypt(uint8_t* Buffer, size_t Size) const;
  void Decrypt(uint8_t* Buffer, size_t Size) const;

  TDataSession* DataSession() const { return FDataSession; }
  const std::string& Password() const { return FPassword; }
  const TMD5Digest& Digest() const { return FDigest; }
  bool HasCipher() const { return FData != nullptr; }

 private:
  const TEngineHooks* FEngine;
  TDataSession* FDataSession;
  std::string FPassword;
  TMD5Digest FDigest;
  std::shared_ptr<TCryptoState> FData;
};

}  // namespace nimbra
