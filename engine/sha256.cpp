/*
 * Computes SHA-256 through OpenSSL's EVP calls and returns it as hexadecimal text, by three routes
 * that all end in `hexOf`. A file is read chunk by chunk into one context, bytes in memory are
 * digested in a single call, and the class keeps a context across calls so that its user can feed
 * it. With the class the order is `begin`, any number of `update` calls, then `finishHex`.
 */
#include "engine/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace harborline {
namespace {

// Lets the unique_ptr free the context on every return path, the early failures included.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

std::string hexOf(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x2F gives "2", then "f". 32 digest bytes thus
        // make 64 characters.
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0xF];
    }
    return text;
}

Error digestError(const std::string& path) {
    return Error{ErrorKind::io, 0, path, "Could not compute the checksum of “" + path + "”."};
}

}  // namespace

Result<std::string> sha256Hex(platform::FileSystem& fileSystem, const std::string& path,
                              const std::stop_token& stop) {
    auto stream = fileSystem.openForReading(path);
    if (!stream) {
        return fail(stream.error());
    }
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return fail(digestError(path));
    }
    std::vector<std::byte> buffer(kDigestChunkBytes);
    for (;;) {
        if (stop.stop_requested()) {
            return fail(cancellationError());
        }
        auto count = (*stream)->read(buffer);
        if (!count) {
            return fail(count.error());
        }
        // A read of zero bytes marks the end of the file; an empty file gets here at once and
        // yields the digest of no data.
        if (*count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), *count) != 1) {
            return fail(digestError(path));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return fail(digestError(path));
    }
    return hexOf(digest, length);
}

struct Sha256::Context {
    DigestContext digest{EVP_MD_CTX_new()};
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;

bool Sha256::begin() {
    // Initialising again resets the same context, which is what makes the object reusable after
    // `finishHex`.
    return m_context->digest &&
           EVP_DigestInit_ex(m_context->digest.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(m_context->digest.get(), bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising closes the digest, so `begin` has to run before more bytes are fed.
    EVP_DigestFinal_ex(m_context->digest.get(), digest, &length);
    return hexOf(digest, length);
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

}  // namespace harborline
