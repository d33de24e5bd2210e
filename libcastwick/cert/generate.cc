// Making the authority's and the leaf certificates.
#include <ctime>

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cert/ossl.h"
#include "platform/clock/clock.h"

namespace castwick::cert {
namespace {

using platform::Result;
using platform::Status;

constexpr mode_t kCertMode = 0666;
constexpr mode_t kKeyMode = 0600;

Result<ossl::PKey> NewKey(int bits) {
  if (bits < 1024 || bits > 16384) return platform::Errorf("invalid RSA key size {}", bits);
  ossl::PKey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) return ossl::Failure("generate RSA key");
  return key;
}

Status AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ossl::Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return ossl::Failure(fmt::format("add extension {}", OBJ_nid2sn(nid)));
  }
  return platform::Ok();
}

// Names go in as built values, never through OpenSSL's "DNS:a,IP:b" text form,
// where a comma in a host name would add a name of its own.
Status AddSubjectAltNames(X509* cert, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return platform::Ok();
  ossl::Names names(GENERAL_NAMES_new());
  if (!names) return ossl::Failure("names");
  // IP names first, then DNS names, each in the order given.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& h : hosts) {
      unsigned char addr[16];
      int len = 0;
      if (inet_pton(AF_INET, h.c_str(), addr) == 1) {
        len = 4;
      } else if (inet_pton(AF_INET6, h.c_str(), addr) == 1) {
        len = 16;
      }
      if ((pass == 0) != (len > 0)) continue;
      GENERAL_NAME* gn = GENERAL_NAME_new();
      if (gn == nullptr) return ossl::Failure("name");
      if (len > 0) {
        ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
        if (ip == nullptr || ASN1_OCTET_STRING_set(ip, addr, len) != 1) {
          ASN1_OCTET_STRING_free(ip);
          GENERAL_NAME_free(gn);
          return ossl::Failure("IP name");
        }
        GENERAL_NAME_set0_value(gn, GEN_IPADD, ip);
      } else {
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        if (dns == nullptr || ASN1_STRING_set(dns, h.data(), static_cast<int>(h.size())) != 1) {
          ASN1_IA5STRING_free(dns);
          GENERAL_NAME_free(gn);
          return ossl::Failure("DNS name");
        }
        GENERAL_NAME_set0_value(gn, GEN_DNS, dns);
      }
      if (sk_GENERAL_NAME_push(names.get(), gn) == 0) {
        GENERAL_NAME_free(gn);
        return ossl::Failure("names");
      }
    }
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return ossl::Failure("add subject names");
  }
  return platform::Ok();
}

// A certificate with what every kind shares: serial, validity, subject. The
// usages and the signature are the caller's.
Result<ossl::X509Ptr> NewTemplate(const std::string& org, EVP_PKEY* key) {
  ossl::X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return ossl::Failure("new certificate");
  }

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
    return ossl::Failure("generate serial number");
  }
  ossl::BigNum serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return ossl::Failure("set serial number");
  }

  auto start = ValidityStart(platform::clock::Get().WallNow());
  time_t not_before = std::chrono::system_clock::to_time_t(start);
  time_t not_after = std::chrono::system_clock::to_time_t(start + kValidity);
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), not_before) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after) == nullptr) {
    return ossl::Failure("set validity");
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(org.data()),
                                 static_cast<int>(org.size()), -1, 0) != 1) {
    return ossl::Failure("set organisation");
  }
  if (X509_set_pubkey(cert.get(), key) != 1) return ossl::Failure("set public key");
  return cert;
}

Status Sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return ossl::Failure("sign certificate");
  return platform::Ok();
}

Status WritePair(const std::string& cert_file, const std::string& key_file, X509* cert,
                 EVP_PKEY* key) {
  TRY(std::string cert_pem, ossl::CertPEM(cert));
  TRY(std::string key_pem, ossl::KeyPEM(key));
  TRY(ossl::WriteFile(cert_file, cert_pem, kCertMode, false));
  return ossl::WriteFile(key_file, key_pem, kKeyMode, true);
}

}  // namespace

std::chrono::system_clock::time_point ValidityStart(std::chrono::system_clock::time_point now) {
  time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_sec = 0;
  local.tm_min -= 5;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&local));
}

Status X509CertGenerator::GenerateCACertificate(const std::string& cert_file,
                                                const std::string& key_file, const std::string& org,
                                                int bits) {
  TRY(ossl::PKey key, NewKey(bits));
  TRY(ossl::X509Ptr cert, NewTemplate(org, key.get()));
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) {
    return ossl::Failure("set issuer");
  }
  TRY(AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  TRY(AddExtension(cert.get(), cert.get(), NID_key_usage,
                   "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"));
  TRY(AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash"));
  TRY(Sign(cert.get(), key.get()));
  return WritePair(cert_file, key_file, cert.get(), key.get());
}

Status X509CertGenerator::GenerateCert(const Options& opts) {
  TRY(std::string ca_pem, ossl::ReadFile(opts.CAFile));
  TRY(std::string ca_key_pem, ossl::ReadFile(opts.CAKeyFile));
  TRY(std::vector<ossl::X509Ptr> ca_certs, Wrap(ossl::ParseCerts(ca_pem), opts.CAFile));
  if (ca_certs.empty()) return platform::Errorf("{}: no certificate found", opts.CAFile);
  X509* ca = ca_certs.front().get();
  TRY(ossl::PKey ca_key, Wrap(ossl::ParseKey(ca_key_pem), opts.CAKeyFile));
  if (X509_check_private_key(ca, ca_key.get()) != 1) {
    return ossl::Failure("the authority's key does not match its certificate");
  }

  TRY(ossl::PKey key, NewKey(opts.Bits));
  TRY(ossl::X509Ptr cert, NewTemplate(opts.Org, key.get()));
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)) != 1) {
    return ossl::Failure("set issuer");
  }
  TRY(AddExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE"));
  bool client = opts.Hosts.size() == 1 && opts.Hosts.front().empty();
  if (client) {
    TRY(AddExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature"));
    TRY(AddExtension(cert.get(), ca, NID_ext_key_usage, "clientAuth"));
  } else {
    TRY(AddExtension(cert.get(), ca, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment,keyAgreement"));
    TRY(AddExtension(cert.get(), ca, NID_ext_key_usage,
                     opts.SwarmMaster ? "serverAuth,clientAuth" : "serverAuth"));
    TRY(AddSubjectAltNames(cert.get(), opts.Hosts));
  }
  TRY(AddExtension(cert.get(), ca, NID_authority_key_identifier, "keyid"));
  TRY(Sign(cert.get(), ca_key.get()));
  return WritePair(opts.CertFile, opts.KeyFile, cert.get(), key.get());
}

}  // namespace castwick::cert
