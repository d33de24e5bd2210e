// Owners for OpenSSL's objects, and the file and error functions the certificate
// code shares. Internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/types.h>

#include "platform/errors/error.h"

namespace castwick::cert::ossl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Frees memory that OpenSSL allocated for the caller.
struct OpenSSLFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Ctx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// "op: <OpenSSL's reasons>", emptying the thread's error queue.
platform::Error Failure(std::string_view op);

// A memory BIO over `data`; the data must outlive it.
Bio ReadBio(std::string_view data);
// What a memory BIO holds.
std::string BioText(BIO* bio);

// PEM texts of a certificate and of an RSA key in the PKCS#1 form.
platform::Result<std::string> CertPEM(X509* cert);
platform::Result<std::string> KeyPEM(EVP_PKEY* key);

// Every certificate in a PEM text, in order; damaged blocks are an error.
platform::Result<std::vector<X509Ptr>> ParseCerts(std::string_view pem);
platform::Result<PKey> ParseKey(std::string_view pem);

platform::Result<std::string> ReadFile(const std::string& path);
// Creates or truncates `path` and writes `data` to it; a failed close is an
// error. With `exact_mode` the file gets `mode` even if it existed with
// another one (a key file must never stay readable by others).
platform::Status WriteFile(const std::string& path, std::string_view data, mode_t mode,
                           bool exact_mode);

}  // namespace castwick::cert::ossl
