#include "trust/identity.h"

#include "core/error.h"
#include "trust/privatefile.h"

#include <QDir>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Free {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

constexpr const char* Curve = "prime256v1";

// What OpenSSL could not do, for an error that is ours and not the user's.
[[noreturn]] void failed(const char* what) {
    throw Error(u"Не удалось создать ключ этой копии (%1)"_s.arg(QString::fromLatin1(what)));
}

QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

QByteArray pemOf(EVP_PKEY* key, X509* certificate) {
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(out.get(), certificate) != 1)
        failed("PEM");
    return drain(out.get());
}

} // namespace

QByteArray Identity::make() {
    Owned<EVP_PKEY> key(EVP_EC_gen(Curve));
    Owned<X509> certificate(X509_new());
    Owned<BIGNUM> serial(BN_new());
    if (!key || !certificate || !serial)
        failed("EC");
    // A positive serial of at most 127 bits, as RFC 5280 allows in 20 octets.
    if (BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        failed("serial");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_set_version(certificate.get(), 2) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Tolchat"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), "99991231235959Z") != 1 ||
        X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        failed("X.509");
    return pemOf(key.get(), certificate.get());
}

Identity Identity::read(const QByteArray& pem, const QString& path) {
    const Error damaged(u"Файл ключа этой копии \"%1\" повреждён. Он оставлен как есть: "
                        u"уберите его, и копия создаст себе новый ключ (собеседникам "
                        u"придётся сверить код заново)"_s.arg(path));
    Owned<BIO> in(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!in)
        throw damaged;
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    Owned<X509> certificate(key ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !certificate)
        throw damaged;
    char group[32] = {};
    size_t groupLength = 0;
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLength) != 1 ||
        qstrcmp(group, Curve) != 0 || X509_check_private_key(certificate.get(), key.get()) != 1 ||
        X509_verify(certificate.get(), key.get()) != 1)
        throw damaged;
    // One spelling only: what is not exactly the file that these two make is damaged too.
    if (pemOf(key.get(), certificate.get()) != pem)
        throw damaged;

    const qsizetype split = pem.indexOf("-----BEGIN CERTIFICATE-----");
    Identity id;
    id.key_ = QSslKey(pem.first(split), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    id.certificate_ = QSslCertificate(pem.sliced(split), QSsl::Pem);
    id.fingerprint_ = Fingerprint::of(id.certificate_);
    if (id.key_.isNull() || id.certificate_.isNull())
        throw damaged;
    return id;
}

Identity Identity::generate() {
    return read(make(), u"(new)"_s);
}

Identity Identity::loadOrCreate(const QString& dataDir) {
    const QString path = dataDir + u'/' + FileName;
    if (const auto kept = privatefile::read(path, MaxFileBytes))
        return read(*kept, path);
    if (!QDir().mkpath(dataDir))
        throw Error(u"Не удалось создать папку \"%1\""_s.arg(dataDir));
    const QByteArray made = make();
    Identity id = read(made, path);
    if (privatefile::create(path, made))
        return id;
    // Another copy made one meanwhile: that one is the copy's identity.
    return loadOrCreate(dataDir);
}
