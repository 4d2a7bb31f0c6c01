// SHA-256 through BCrypt and base64 through CryptBinaryToStringA.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include "catalog/icon_cache.h"

namespace velmora {

// An empty result means that BCrypt failed, because a finished digest gives 64 lower-case digits.
std::string sha256_hex(std::string_view bytes) {
  // One provider for the life of the process; BCrypt algorithm handles may be shared by threads.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    // The static is set once, so a failed open is kept too: later calls return an empty string
    // without trying again.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  if (provider == nullptr) return {};
  unsigned char digest[32] = {};
  if (!BCRYPT_SUCCESS(BCryptHash(provider, nullptr, 0,
                                 reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(bytes.size()), digest, sizeof digest))) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    // High half first: byte 0xA5 becomes "a5".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  // With no buffer, the call only reports the size needed, terminating null included. The second
  // call sets size to the characters written without that null, so the resize cuts it off: 3 bytes
  // give 5, then 4.
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
  std::string out(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &size)) return {};
  out.resize(size);
  return out;
}

}  // namespace velmora
