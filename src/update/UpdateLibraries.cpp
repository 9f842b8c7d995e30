// Every libcrypto and libzip function the update calls is defined here with
// its header's own signature (inside extern "C", so a signature that differs
// from the header does not compile) and forwards through a pointer resolved
// once, at the first call, from the library the linker would have named. A
// function missing from a list fails to link. When a library cannot be
// loaded, its calls answer 0, no object or nothing, and its failure text says
// why, naming the library; the verifier and the unpacker refuse the update
// with it before calling in.

#include "update/UpdateLibraries.h"

#include "support/LoadedLibrary.h"
#include "support/Log.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <zip.h>

#include <type_traits>

namespace {

// clang-format off
#define ZORVAN_CRYPTO_FUNCTIONS(X) \
    X(ERR_clear_error, void, (void), ()) \
    X(EVP_DigestVerify, int, (EVP_MD_CTX *ctx, const unsigned char *sigret, size_t siglen, const unsigned char *tbs, size_t tbslen), (ctx, sigret, siglen, tbs, tbslen)) \
    X(EVP_DigestVerifyInit, int, (EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *pkey), (ctx, pctx, type, e, pkey)) \
    X(EVP_MD_CTX_free, void, (EVP_MD_CTX *ctx), (ctx)) \
    X(EVP_MD_CTX_new, EVP_MD_CTX *, (void), ()) \
    X(EVP_PKEY_free, void, (EVP_PKEY *pkey), (pkey)) \
    X(EVP_PKEY_new_raw_public_key, EVP_PKEY *, (int type, ENGINE *e, const unsigned char *pub, size_t len), (type, e, pub, len))

#define ZORVAN_ZIP_FUNCTIONS(X) \
    X(zip_discard, void, (zip_t *archive), (archive)) \
    X(zip_error_fini, void, (zip_error_t *error), (error)) \
    X(zip_error_init_with_code, void, (zip_error_t *error, int code), (error, code)) \
    X(zip_error_strerror, const char *, (zip_error_t *error), (error)) \
    X(zip_fclose, int, (zip_file_t *file), (file)) \
    X(zip_fdopen, zip_t *, (int fd, int flags, int *errorp), (fd, flags, errorp)) \
    X(zip_file_get_external_attributes, int, (zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t *opsys, zip_uint32_t *attributes), (archive, index, flags, opsys, attributes)) \
    X(zip_file_strerror, const char *, (zip_file_t *file), (file)) \
    X(zip_fopen_index, zip_file_t *, (zip_t *archive, zip_uint64_t index, zip_flags_t flags), (archive, index, flags)) \
    X(zip_fread, zip_int64_t, (zip_file_t *file, void *buffer, zip_uint64_t length), (file, buffer, length)) \
    X(zip_get_num_entries, zip_int64_t, (zip_t *archive, zip_flags_t flags), (archive, flags)) \
    X(zip_open, zip_t *, (const char *path, int flags, int *errorp), (path, flags, errorp)) \
    X(zip_stat_index, int, (zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t *stat), (archive, index, flags, stat)) \
    X(zip_stat_init, void, (zip_stat_t *stat), (stat)) \
    X(zip_strerror, const char *, (zip_t *archive), (archive))
// clang-format on

#define ZORVAN_FIELD(name, ret, params, args) decltype(&::name) name = nullptr;
#define ZORVAN_RESOLVE(name, ret, params, args) library.resolve(name, #name);

struct CryptoTable {
    ZORVAN_CRYPTO_FUNCTIONS(ZORVAN_FIELD)
    QString failure;
    void resolve(LoadedLibrary& library) { ZORVAN_CRYPTO_FUNCTIONS(ZORVAN_RESOLVE) }
};

struct ZipTable {
    ZORVAN_ZIP_FUNCTIONS(ZORVAN_FIELD)
    QString failure;
    void resolve(LoadedLibrary& library) { ZORVAN_ZIP_FUNCTIONS(ZORVAN_RESOLVE) }
};

// Loads a library into its table, or says why not, once, in the log and in
// the table. Tables are never freed: the libraries stay loaded (OpenSSL
// keeps global state) and may be called while the program exits.
template <typename Table> const Table* load(const char* soname, const char* purpose) {
    auto* table = new Table;
    LoadedLibrary library(soname);
    table->resolve(library);
    if (!library.failure().isEmpty()) {
        table->failure = QStringLiteral("The library that %1 could not be loaded: %2")
                             .arg(QLatin1String(purpose), library.failure());
        Z_LOG_ERROR(table->failure);
    }
    return table;
}

// Each made once, by the first thread to get here.
const CryptoTable& cryptoLibrary() {
    static const CryptoTable* const table =
        load<CryptoTable>(ZORVAN_LIBCRYPTO_SONAME, "checks update signatures");
    return *table;
}

const ZipTable& zipLibrary() {
    static const ZipTable* const table = load<ZipTable>(ZORVAN_LIBZIP_SONAME, "reads update archives");
    return *table;
}

#undef ZORVAN_FIELD
#undef ZORVAN_RESOLVE

// What a call answers when its library is not loaded: 0, no object, or nothing.
template <typename R> R unavailable() {
    if constexpr (!std::is_void_v<R>)
        return R{};
}

} // namespace

const QString& UpdateLibraries::cryptoFailure() {
    return cryptoLibrary().failure;
}

const QString& UpdateLibraries::zipFailure() {
    return zipLibrary().failure;
}

extern "C" {

#define ZORVAN_DEFINE(table, name, ret, params, args)                                                        \
    ret name params {                                                                                        \
        const auto& loaded = table();                                                                        \
        return loaded.failure.isEmpty() ? loaded.name args : unavailable<ret>();                             \
    }
#define ZORVAN_DEFINE_CRYPTO(name, ret, params, args) ZORVAN_DEFINE(cryptoLibrary, name, ret, params, args)
#define ZORVAN_DEFINE_ZIP(name, ret, params, args) ZORVAN_DEFINE(zipLibrary, name, ret, params, args)
ZORVAN_CRYPTO_FUNCTIONS(ZORVAN_DEFINE_CRYPTO)
ZORVAN_ZIP_FUNCTIONS(ZORVAN_DEFINE_ZIP)
#undef ZORVAN_DEFINE_ZIP
#undef ZORVAN_DEFINE_CRYPTO
#undef ZORVAN_DEFINE

} // extern "C"
