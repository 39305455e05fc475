/*
 * Supplies one set of TLS material per process: a CA certificate, a server certificate it signed
 * and the server's key. The set is either generated by makeMaterial or read from PEM by
 * readMaterial, and material() fixes the choice at its first call. The accessors and
 * trustTestCertificateAuthority all go through material(), so useTestTls has to come before them.
 * OpenSSL failures surface as std::runtime_error naming the failed step.
 */
#include "tests/support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::test {

namespace {

// Reports the earliest queued OpenSSL error and empties the queue, so leftovers do not turn up in
// a later message.
[[noreturn]] void fail(const char* step) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("test TLS: ") + step + ": " + text);
}

// Zero and negative results both count as failure; X509_sign returns a size on success, so
// comparing with 1 would be wrong.
void check(int result, const char* step) {
    if (result <= 0) fail(step);
}

template <typename T>
T* checked(T* value, const char* step) {
    if (!value) fail(step);
    return value;
}

EVP_PKEY* makeKey() {
    return checked(EVP_EC_gen("P-256"), "EVP_EC_gen");
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid:always" are worked out from the two certificates set here.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        checked(X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value)), "X509V3_EXT_conf_nid");
    const int added = X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so the extension is freed here whatever the result, before check
    // can throw.
    X509_EXTENSION_free(extension);
    check(added, "X509_add_ext");
}

void setName(X509_NAME* name, const char* commonName) {
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarvo test"), -1,
                                     -1, 0),
          "X509_NAME_add_entry_by_txt");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                     -1, 0),
          "X509_NAME_add_entry_by_txt");
}

// A certificate for key, signed by issuerKey; issuer null means self-signed.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = checked(X509_new(), "X509_new");
    check(X509_set_version(cert, X509_VERSION_3), "X509_set_version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
    serial[0] &= 0x7f;  // positive
    BIGNUM* serialNumber = checked(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn");
    // Writes into the certificate's own serial field, so there is nothing to free but the BIGNUM,
    // and that goes before the result is checked.
    ASN1_INTEGER* asn1Serial = BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert));
    BN_free(serialNumber);
    checked(asn1Serial, "BN_to_ASN1_INTEGER");

    // Valid from an hour ago, so a client whose clock runs a little behind still accepts it.
    checked(X509_gmtime_adj(X509_getm_notBefore(cert), -3600), "X509_gmtime_adj");
    // Long enough for a development server that keeps its authority for years.
    checked(X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600), "X509_gmtime_adj");
    setName(X509_get_subject_name(cert), commonName);
    // Without an issuer this copies the certificate's own subject, so the name must be set first.
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert)), "X509_set_issuer_name");
    check(X509_set_pubkey(cert, key), "X509_set_pubkey");

    X509* signer = issuer ? issuer : cert;
    // The hash is taken from the public key set above. The authority identifier is read from the
    // signer's subject identifier, which for a self-signed certificate is this one, so the order
    // matters.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (issuer) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        // media.example.com: the post media fetcher is pointed at this server under a public-looking name.
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:media.example.com");
    } else {
        // pathlen:0 lets this CA sign server certificates but no further CA below it.
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signed last, because the signature covers every field and extension set before it.
    check(X509_sign(cert, issuerKey, EVP_sha256()), "X509_sign");
    return cert;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since data points into the BIO's buffer and the callers free the BIO on
    // return.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray toPem(X509* cert) {
    Bio bio(checked(BIO_new(BIO_s_mem()), "BIO_new"), &BIO_free);
    check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
    return bioText(bio.get());
}

QByteArray keyToPem(EVP_PKEY* key) {
    Bio bio(checked(BIO_new(BIO_s_mem()), "BIO_new"), &BIO_free);
    // No cipher is given, so the key is written unencrypted and reads back without a passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

// The BIO reads straight from pem's bytes without copying them, so pem must outlive it.
Bio readBio(const QByteArray& pem) {
    return Bio(checked(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), "BIO_new_mem_buf"), &BIO_free);
}

// The server pointers are raw and have no destructor here; copying a Material shares them.
struct Material {
    TestServerCredentials server{};
    QByteArray caPem;
    QByteArray serverPem;
    QByteArray keyPem;
};

Material makeMaterial() {
    EVP_PKEY* caKey = makeKey();
    X509* ca = makeCertificate(caKey, "Tarvo test CA", nullptr, caKey);
    EVP_PKEY* serverKey = makeKey();
    X509* serverCert = makeCertificate(serverKey, "127.0.0.1", ca, caKey);
    Material result;
    result.server = {serverCert, serverKey};
    result.caPem = toPem(ca);
    result.serverPem = toPem(serverCert);
    result.keyPem = keyToPem(serverKey);
    // Only the CA's objects are freed: the server certificate and key live on in result, and
    // without the CA key nothing more can be signed.
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return result;
}

Material readMaterial(const TestTlsPem& pem) {
    Bio caBio = readBio(pem.caCertificate);
    std::unique_ptr<X509, decltype(&X509_free)> ca(
        checked(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_X509"), &X509_free);
    Bio certBio = readBio(pem.serverCertificate);
    X509* cert = checked(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_X509");
    Bio keyBio = readBio(pem.serverKey);
    // Not wrapped in checked, because cert must be freed before the failure is thrown.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        X509_free(cert);
        fail("PEM_read_bio_PrivateKey");
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> caKey(X509_get_pubkey(ca.get()), &EVP_PKEY_free);
    // A certificate the CA did not sign, or a key of another certificate, would fail every handshake later.
    if (!caKey || X509_verify(cert, caKey.get()) != 1 || X509_check_private_key(cert, key) != 1) {
        X509_free(cert);
        EVP_PKEY_free(key);
        ERR_clear_error();
        throw std::runtime_error("test TLS: the server certificate and key do not belong to the CA");
    }
    Material result;
    result.server = {cert, key};
    result.caPem = pem.caCertificate;
    result.serverPem = pem.serverCertificate;
    result.keyPem = pem.serverKey;
    return result;
}

// Guards given and made, which together decide whether useTestTls may still supply material.
std::mutex materialMutex;
std::optional<Material> given;
bool made = false;

// Made once (or given before); deliberately never freed, the fake servers use it until exit.
const Material& material() {
    static const Material chosen = [] {
        // The static already makes this run once; the lock orders it against useTestTls, so
        // material is either given before the choice or refused after it.
        std::lock_guard lock(materialMutex);
        made = true;
        return given ? std::move(*given) : makeMaterial();
    }();
    return chosen;
}

}  // namespace

const TestServerCredentials& testServerCredentials() {
    return material().server;
}

QByteArray testCertificateAuthorityPem() {
    return material().caPem;
}

TestTlsPem testTlsPem() {
    const Material& held = material();
    return {held.caPem, held.serverPem, held.keyPem};
}

void useTestTls(const TestTlsPem& pem) {
    std::lock_guard lock(materialMutex);
    if (made || given) throw std::runtime_error("test TLS: the material is in use already");
    // If readMaterial throws, given stays empty and another call may try again.
    given = readMaterial(pem);
}

void trustTestCertificateAuthority() {
    static std::once_flag once;
    // If the body throws, the flag stays unset and the next call runs it again.
    std::call_once(once, [] {
        const QList<QSslCertificate> ca = QSslCertificate::fromData(material().caPem, QSsl::Pem);
        if (ca.size() != 1) throw std::runtime_error("test TLS: CA certificate not readable by Qt");
        // Extends the current default, so the authorities already in it remain. Connections set up
        // earlier with the old configuration are not changed.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(configuration);
    });
}

}  // namespace tarvo::test
