// The quick way to read a manifest: text in exactly the form `Manifest::encode` writes (compact,
// keys in their written order, names without escapes and already NFC, numbers in the forms the
// writer gives them) is read in parts side by side, straight into the entries.
//
// Anything else is left to the general reader: the reader gives nothing rather than guess, so a
// file it reads gives the very manifest the general reader would give, and a file it declines is
// read (or refused) by the general reader as before.
//
// The text may come a piece at a time, as it is read from the drive: each piece's complete
// entries are read as soon as a few MB have come, and only the unfinished entry at the end is
// carried to the next piece, so a large manifest is never held as text in memory. Where the
// pieces break the text (inside a name, a number, an escape, between entries) makes no
// difference to what is read. One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest.h"

namespace harborline {

class WrittenManifestReader {
  public:
    // Text gathered before its complete entries are read: large enough that reading them is worth
    // a few threads, small beside a large manifest.
    static constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

    // Reads once at least `pieceBytes` bytes have come (or at the end).
    explicit WrittenManifestReader(std::size_t pieceBytes = kPieceBytes);

    // The length of the whole text, where known: the entries are then given their room at once
    // instead of growing step by step.
    void expectBytes(std::size_t total) { m_expectedBytes = total; }

    // Takes the next piece of the text. False once the text is known not to be in the writer's
    // form: the rest need not be given, and `finish` gives nothing.
    bool add(std::string_view piece);

    // Takes the last piece (possibly empty) and gives the manifest of the whole text, or nothing
    // when it is not in the writer's form.
    std::optional<Manifest> finish(std::string_view last = {});

  private:
    // Reads the complete entries at the start of `text` (the whole of it when `last`); the number
    // of bytes used, or nothing when the text is not in the writer's form.
    std::optional<std::size_t> read(std::string_view text, bool last);
    // Reads the entries from `begin` up to `stop` (the "," after the last one, or the "}" that
    // closes the entries), in parts side by side for a long stretch.
    bool readEntries(std::string_view text, std::size_t begin, std::size_t stop);

    std::size_t m_pieceBytes;
    std::size_t m_expectedBytes = 0;
    std::size_t m_bytesUsed = 0;  // of the whole text, up to the end of the last entry read
    std::string m_carried;        // text not yet read: an unfinished entry, or a short piece
    std::size_t m_retryAt = 0;    // the carried length worth another look, after a fruitless one
    bool m_headRead = false;
    bool m_failed = false;
    bool m_reserved = false;
    std::int64_t m_version = Manifest::currentVersion;
    ManifestEntries m_entries;
};

// The whole text at once.
std::optional<Manifest> readWrittenManifest(std::string_view text);

}  // namespace harborline
