/*
 * Holds a pair folder for one run through a lock file, and keeps in that file the record of whose
 * folder it is. `acquire` comes first and creates nothing: a missing lock file leaves the lock
 * pending. `claim` comes before the run writes: it creates and takes a pending lock, then compares
 * the recorded owner with the job and refuses the folder or updates the record. Both go through
 * `take`, which tries, waits and sorts the failures.
 */
#include "engine/pair_lock.h"

#include <optional>

#include "engine/archive_layout.h"
#include "engine/json_reader.h"
#include "engine/json_writer.h"
#include "engine/name_based_uuid.h"

namespace harborline {
namespace {

constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";

std::string quoted(std::string_view text) {
    return std::string(kOpenQuote) + std::string(text) + std::string(kCloseQuote);
}

// Whom a pair folder belongs to, as its lock file records it.
struct Owner {
    std::string pairID;
    std::string sourceFolder;
};

// `claim` compares this text byte for byte with the file, so changing the keys or their order
// makes the records already on drives differ.
std::string ownerRecord(const SyncJob& job) {
    JsonWriter writer;
    writer.beginObject();
    writer.key("pairID").string(job.pairID.text());
    writer.key("pairFolderName").string(job.pairFolderName);
    writer.key("sourceFolder").string(job.sourceFolder);
    writer.endObject();
    return writer.take();
}

// Nothing when the file holds no owner (new, empty, or written half by a run that crashed).
std::optional<Owner> readOwner(std::string_view text) {
    const Result<JsonDocument> document = JsonDocument::parse(text);
    if (!document) {
        return std::nullopt;
    }
    auto pairID = document->root().field("pairID").text();
    auto sourceFolder = document->root().field("sourceFolder").text();
    // A record that lacks either of the two counts as no owner, and `claim` then writes over it.
    if (!pairID || !sourceFolder) {
        return std::nullopt;
    }
    return Owner{std::move(*pairID), std::move(*sourceFolder)};
}

Error busyError(const SyncJob& job) {
    return Error{ErrorKind::busy, 0, job.destinationFolder(),
                 "Another backup into " + quoted(job.destinationFolder()) +
                     " is running; try again when it has finished."};
}

Error clashError(const SyncJob& job, const Owner& owner) {
    return Error{ErrorKind::alreadyExists, 0, job.destinationFolder(),
                 "The backup folder " + quoted(job.destinationFolder()) + " holds the backup of " +
                     quoted(owner.sourceFolder) + ", not of " + quoted(job.sourceFolder) +
                     "; give this pair another folder name."};
}

}  // namespace

std::string PairLock::lockPath(const std::string& destinationRoot,
                               std::string_view pairFolderName) {
    // A folder name may be as long as the file system allows and hold any character, so the
    // lock file is named after a digest of it.
    std::string metadata = destinationRoot;
    // The roots `/b` and `/b/` must lead to one lock file, or two runs would not see each other.
    if (metadata.empty() || metadata.back() != '/') {
        metadata += '/';
    }
    metadata += ArchiveLayout::metadataFolderName;
    return metadata + "/pair-" +
           nameBasedUuid(harborlineNamespace(), "pair folder\n" + std::string(pairFolderName))
               .text() +
           ".lock";
}

Result<std::unique_ptr<platform::FileLock>> PairLock::take(platform::FileSystem& drive,
                                                           const SyncJob& job, bool createMissing,
                                                           bool wait, const Sleeper& sleeper,
                                                           std::stop_token stopToken) {
    const std::string path = lockPath(job.destinationRoot, job.pairFolderName);
    for (;;) {
        auto locked = drive.lockFile(path, createMissing);
        if (locked) {
            return locked;
        }
        if (locked.error().kind == ErrorKind::unsupported) {
            // Success with an empty pointer: `held` is then false, and `claim` neither checks nor
            // records an owner.
            return std::unique_ptr<platform::FileLock>();
        }
        if (locked.error().kind != ErrorKind::busy) {
            return fail(locked.error());
        }
        if (!wait) {
            return fail(busyError(job));
        }
        // Asked after the attempt, so a free lock is taken even when a stop was requested, and a
        // sleep cut short is followed by one more attempt before the cancellation error.
        if (stopToken.stop_requested()) {
            return fail(cancellationError());
        }
        sleeper(kRetryInterval, stopToken);
    }
}

Result<PairLock> PairLock::acquire(platform::FileSystem& drive, const SyncJob& job, bool wait,
                                   const Sleeper& sleeper, std::stop_token stopToken) {
    auto locked = take(drive, job, false, wait, sleeper, std::move(stopToken));
    PairLock lock;
    if (!locked) {
        if (locked.error().kind != ErrorKind::notFound) {
            return fail(locked.error());
        }
        lock.m_pending = true;
        return lock;
    }
    lock.m_lock = std::move(*locked);
    return lock;
}

Result<void> PairLock::claim(platform::FileSystem& drive, const SyncJob& job, bool wait,
                             const Sleeper& sleeper, std::stop_token stopToken) {
    if (m_pending) {
        const std::string path = lockPath(job.destinationRoot, job.pairFolderName);
        // The lock file lies in the metadata folder, so that folder has to be there before `take`
        // can create the file.
        if (auto created = drive.createDirectory(path.substr(0, path.find_last_of('/')));
            !created) {
            return fail(created.error());
        }
        auto locked = take(drive, job, true, wait, sleeper, std::move(stopToken));
        if (!locked) {
            return fail(locked.error());
        }
        m_lock = std::move(*locked);
        // Cleared only after `take` succeeded: a claim that failed above leaves the lock pending,
        // and a later claim tries again.
        m_pending = false;
    }
    if (!m_lock) {
        return success();
    }
    auto content = m_lock->read();
    if (!content) {
        return fail(content.error());
    }
    const std::string record = ownerRecord(job);
    if (*content == record) {
        return success();
    }
    // A clash needs a readable owner that differs in both identity and source. A pair whose source
    // folder moved keeps its identity, and a pair set up anew keeps its source, so either takes
    // the record over.
    if (const auto owner = readOwner(*content); owner && owner->pairID != job.pairID.text() &&
                                                owner->sourceFolder != job.sourceFolder &&
                                                drive.status(job.destinationFolder())) {
        return fail(clashError(job, *owner));
    }
    return m_lock->write(record);
}

}  // namespace harborline
