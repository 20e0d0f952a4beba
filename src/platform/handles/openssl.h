#pragma once
// The owners of OpenSSL's libcrypto handles: a std::unique_ptr with one of these
// deleters. A pointer that its library still owns is never put in one of these.
#include <memory>

#include <openssl/evp.h>

namespace qz::platform {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }
};

using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

}  // namespace qz::platform
