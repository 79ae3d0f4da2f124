#pragma once
// Certificates for tests of TLS endpoints on 127.0.0.1.
#include <string>

namespace orv::testing {

// A self-signed certificate and its private key, in PEM, for `subject_alt_name` such as
// "IP:127.0.0.1" or "DNS:relay.test".
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};
TestCertificate make_self_signed_certificate(const std::string& subject_alt_name);

}  // namespace orv::testing
