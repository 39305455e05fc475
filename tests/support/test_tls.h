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

// The server certificate (for 127.0.0.1, localhost and media.example.com, signed by the test CA)
// and its key. Made on first use, owned by this file for the process's life.
struct TestServerCredentials {
    x509_st* certificate;
    evp_pkey_st* key;
};
const TestServerCredentials& testServerCredentials();

}  // namespace tarvo::test
