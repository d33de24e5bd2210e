#include "libcastwick/cert/ossl.h"

#include <cerrno>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace castwick::cert::ossl {

platform::Error Failure(std::string_view op) {
  std::string reasons;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    const char* reason = ERR_reason_error_string(code);
    if (!reasons.empty()) reasons += "; ";
    reasons += reason != nullptr ? reason : buf;
  }
  if (reasons.empty()) reasons = "unknown failure";
  return platform::Errorf("{}: {}", op, reasons);
}

Bio ReadBio(std::string_view data) {
  return Bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

platform::Result<std::string> CertPEM(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Failure("encode certificate");
  return BioText(bio.get());
}

platform::Result<std::string> KeyPEM(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The traditional form is the PKCS#1 "RSA PRIVATE KEY" block that engines
  // and older tools expect; OpenSSL 3 writes PKCS#8 unless asked.
  if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                   nullptr) != 1) {
    return Failure("encode key");
  }
  return BioText(bio.get());
}

platform::Result<std::vector<X509Ptr>> ParseCerts(std::string_view pem) {
  std::vector<X509Ptr> certs;
  Bio bio = ReadBio(pem);
  if (!bio) return Failure("read certificates");
  while (true) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    certs.push_back(std::move(cert));
  }
  // The loop ends at the first block that is not a certificate; only the
  // plain end of the text is a clean end.
  unsigned long err = ERR_peek_last_error();
  if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  } else if (err != 0) {
    return Failure("parse certificate");
  }
  return certs;
}

platform::Result<PKey> ParseKey(std::string_view pem) {
  Bio bio = ReadBio(pem);
  // No passphrase callback: a nullptr one would prompt on the terminal.
  auto no_password = [](char*, int, int, void*) { return 0; };
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr) : nullptr);
  if (!key) return Failure("parse private key");
  return key;
}

platform::Result<std::string> ReadFile(const std::string& path) {
  platform::io::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return platform::ErrnoError("open " + path, errno);
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::ErrnoError("read " + path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

platform::Status WriteFile(const std::string& path, std::string_view data, mode_t mode,
                           bool exact_mode) {
  platform::io::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return platform::ErrnoError("open " + path, errno);
  if (exact_mode && fchmod(fd.Get(), mode) != 0) {
    return platform::ErrnoError("chmod " + path, errno);
  }
  platform::io::FdWriter w(fd.Get());
  TRY(Wrap(w.Write(data), "write " + path));
  return Wrap(fd.Close(), "close " + path);
}

}  // namespace castwick::cert::ossl
