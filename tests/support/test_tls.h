#pragma once

#include <QByteArray>

// OpenSSL's own struct names, so that this header needs no OpenSSL include.
struct x509_st;
struct evp_pkey_st;

namespace tarvo::test {

// Makes the throw-away test CA (once per process) and adds it to this process's
// default TLS configuration, so that only the tests trust the fake server.
void trustTestCertificateAuthority();

// The throw-away CA's certificate in PEM, for a client in another process.
QByteArray testCertificateAuthorityPem();

// The CA's certificate, the server certificate and the server's key as PEM,
// as a development server keeps them between runs.
struct TestTlsPem {
    QByteArray caCertificate;
    QByteArray serverCertificate;
    QByteArray serverKey;
};
// This process's material as PEM (made now if not yet made).
TestTlsPem testTlsPem();
// Makes this process use pem instead of fresh material; call before any
// other function of this file. Throws std::runtime_error when the material
// exists already or pem does not read as a certificate authority with a
// server certificate it signed and that certificate's key.
void useTestTls(const TestTlsPem& pem);

// The server certificate (for 127.0.0.1, localhost and media.example.com, signed by the test CA)
// and its key. Made on first use, owned by this file for the process's life.
struct TestServerCredentials {
    x509_st* certificate;
    evp_pkey_st* key;
};
const TestServerCredentials& testServerCredentials();

}  // namespace tarvo::test
