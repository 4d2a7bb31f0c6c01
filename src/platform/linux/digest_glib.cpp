/*
 * SHA-256 and Base64 through GLib, whose allocated C string is copied into a std::string and then
 * freed.
 */
#include <glib.h>

#include "catalog/icon_cache.h"

namespace velmora {

std::string sha256_hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                           reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  // A std::string must not be built from null, so a null result becomes an empty string.
  std::string out = hex != nullptr ? hex : "";
  g_free(hex);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = encoded != nullptr ? encoded : "";
  // g_free accepts null, so the fallback needs no branch.
  g_free(encoded);
  return out;
}

}  // namespace velmora
