/*
 * Hashes a namespace's bytes followed by a name with SHA-1 and shapes the start of the digest into
 * a UUID.
 */
#include "engine/name_based_uuid.h"

#include <openssl/evp.h>

namespace harborline {

Uuid harborlineNamespace() {
    // Fixed once; changing it would give every command-line pair a new manifest.
    return *Uuid::parse("6F1D2C3A-9B7E-4E1F-A2C5-4B8D0E7F1A93");
}

Uuid nameBasedUuid(const Uuid& nameSpace, std::string_view name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    EVP_DigestUpdate(context, nameSpace.bytes.data(), nameSpace.bytes.size());
    EVP_DigestUpdate(context, name.data(), name.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    Uuid uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        uuid.bytes[i] = digest[i];
    }
    // The upper half of byte 6 becomes the version, 5, and the top two bits of byte 8 the variant,
    // binary 10: 0xA7 turns into 0x57, 0xFF into 0xBF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x50);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace harborline
