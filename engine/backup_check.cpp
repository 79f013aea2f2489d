/*
 * Checks a pair's backup by comparing every manifest entry with its copy on the drive, and can
 * replace bad copies from the source. `run` takes the pair's lock, reads the manifest and spreads
 * the items over threads, each with its own `Reader`. The threads share an atomic index and the
 * progress reporter, and write each verdict into its own slot. After that a single thread turns
 * verdicts into findings, repairs them one by one through `repairOne` and saves the manifest. The
 * lock must come before the manifest is read, so that no other run changes the record or the
 * copies in between.
 */
#include "engine/backup_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/archive_layout.h"
#include "engine/directory_scanner.h"
#include "engine/file_transfer.h"
#include "engine/json_writer.h"
#include "engine/manifest.h"
#include "engine/pair_lock.h"
#include "engine/parallel_work.h"
#include "engine/progress_reporter.h"
#include "engine/sha256.h"
#include "engine/sync_engine.h"
#include "engine/sync_error.h"

namespace harborline {
namespace {

// Large enough that a read costs little next to hashing it, small enough that a stop or a
// progress report never waits long inside one large file.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// How one copy was judged.
struct Verdict {
    // `notJudged` means there was nothing reliable to compare with, and `stopped` that reading was
    // cut short; neither says anything about the copy. Only `missing` and `damaged` carry a
    // message and become findings. `bytesRead` counts bytes of the copy, not of the source.
    enum class Kind { sound, notJudged, missing, damaged, stopped };
    Kind kind = Kind::sound;
    std::string message;
    std::int64_t bytesRead = 0;
};

// Reports no bytes read; a caller that fails partway through a file fills in the real count
// afterwards.
Verdict damaged(std::string message) { return {Verdict::Kind::damaged, std::move(message), 0}; }

// One thread's tools: its buffers and digest context, reused from file to file.
class Reader {
  public:
    // The file systems, the reporter and the stop token are held by reference and must outlive the
    // reader. The buffers get their full size here because reads fill them up to `size()`; the two
    // take 2 MiB per thread.
    Reader(platform::FileSystem& drive, platform::FileSystem& source, ProgressReporter& progress,
           const std::stop_token& stop)
        : m_drive(drive),
          m_source(source),
          m_progress(progress),
          m_stop(stop),
          m_copyBuffer(kChunkBytes),
          m_sourceBuffer(kChunkBytes) {}

    // Goes from cheap to costly: existence, type and size come from one status call, and content
    // is read only when all of them agree with the manifest.
    Verdict judge(const RelativePath& path, const ManifestEntry& entry, const SyncJob& job) {
        const std::string copy = job.destinationFolder() + "/" + path.spelling();
        auto status = m_drive.status(copy);
        if (!status) {
            // Only a copy that is surely absent counts as missing. One whose status cannot be read
            // for another reason is reported as damaged, with the file system's own sentence.
            if (status.error().kind == ErrorKind::notFound) {
                return {Verdict::Kind::missing, "The copy is missing from the drive.", 0};
            }
            return damaged(status.error().description);
        }
        // Links are settled before the test for a regular file, which would otherwise call every
        // link damaged.
        if (status->type == platform::EntryType::symlink) {
            return status->size == entry.size
                       ? Verdict{}
                       : damaged("The link on the drive differs from the one backed up.");
        }
        if (status->type != platform::EntryType::regularFile) {
            return damaged("The copy on the drive is no longer a file.");
        }
        if (status->size != entry.size) {
            return damaged("The copy's size differs from what was backed up.");
        }
        // A recorded digest settles the matter without the source, so such an entry can be judged
        // even when the source has changed or gone.
        if (entry.sha256) {
            return byDigest(copy, *entry.sha256);
        }
        const std::string original = job.sourceFolder + "/" + path.spelling();
        const auto sourceInfo = DirectoryScanner::info(m_source, original);
        // Without a digest the source is the only reference, and it serves only while it still
        // matches the manifest entry. After an edit, a difference would say nothing about the
        // copy, so the item is left unjudged.
        if (!sourceInfo || sourceInfo->kind != FileKind::file || sourceInfo->isDataless ||
            !entry.matches(*sourceInfo, FileInfo::defaultTimeTolerance)) {
            return {Verdict::Kind::notJudged, {}, 0};
        }
        return bySource(copy, original);
    }

  private:
    Verdict byDigest(const std::string& copy, const std::string& digest) {
        Verdict verdict;
        auto stream = m_drive.openForReading(copy);
        if (!stream) {
            return damaged(stream.error().description);
        }
        // The context is reused from file to file, so it has to be started afresh for each one.
        if (!m_digest.begin()) {
            return damaged("Could not compute the checksum of the copy.");
        }
        for (;;) {
            // Asked before every chunk, so at most 1 MiB is read after a stop. The bytes read so
            // far stay in the verdict for the progress and the report.
            if (m_stop.stop_requested()) {
                return {Verdict::Kind::stopped, {}, verdict.bytesRead};
            }
            auto count = (*stream)->read(m_copyBuffer);
            if (!count) {
                Verdict failed = damaged(count.error().description);
                failed.bytesRead = verdict.bytesRead;
                return failed;
            }
            // A read of zero bytes is the end of the file. An empty file gets here in the first
            // round and is compared by the digest of no data.
            if (*count == 0) {
                break;
            }
            m_digest.update(std::span(m_copyBuffer).first(*count));
            verdict.bytesRead += static_cast<std::int64_t>(*count);
            m_progress.addBytes(static_cast<std::int64_t>(*count), true);
        }
        if (m_digest.finishHex() != digest) {
            verdict.kind = Verdict::Kind::damaged;
            verdict.message =
                "The copy's content differs from what was backed up (its checksum changed).";
        }
        return verdict;
    }

    // Reads the copy and the source side by side, chunk by chunk.
    Verdict bySource(const std::string& copy, const std::string& original) {
        Verdict verdict;
        auto copyStream = m_drive.openForReading(copy);
        if (!copyStream) {
            return damaged(copyStream.error().description);
        }
        auto sourceStream = m_source.openForReading(original);
        if (!sourceStream) {
            // An unreadable source proves nothing about the copy, so this is `notJudged`, while an
            // unreadable copy just above is damage.
            return {Verdict::Kind::notJudged, {}, 0};
        }
        for (;;) {
            if (m_stop.stop_requested()) {
                return {Verdict::Kind::stopped, {}, verdict.bytesRead};
            }
            // The copy is read first, so when both sides fail in the same round the copy's error
            // decides.
            auto copyCount = readFull(**copyStream, m_copyBuffer);
            if (!copyCount) {
                Verdict failed = damaged(copyCount.error().description);
                failed.bytesRead = verdict.bytesRead;
                return failed;
            }
            auto sourceCount = readFull(**sourceStream, m_sourceBuffer);
            if (!sourceCount) {
                return {Verdict::Kind::notJudged, {}, verdict.bytesRead};
            }
            verdict.bytesRead += static_cast<std::int64_t>(*copyCount);
            m_progress.addBytes(static_cast<std::int64_t>(*copyCount), true);
            // The counts are compared first, so `memcmp` runs only over bytes that both buffers
            // hold. If one file ends early, the counts differ and the copy is damaged.
            if (*copyCount != *sourceCount ||
                std::memcmp(m_copyBuffer.data(), m_sourceBuffer.data(), *copyCount) != 0) {
                verdict.kind = Verdict::Kind::damaged;
                verdict.message =
                    "The copy differs from the source file, which has not changed since it was "
                    "backed up.";
                return verdict;
            }
            // Both counts are equal here, so zero means both files ended together. A file of
            // exactly 1 MiB needs a second round to get here.
            if (*copyCount == 0) {
                return verdict;
            }
        }
    }

    // Fills `buffer` unless the file ends first: two streams compare chunk by chunk only when
    // both give whole chunks.
    static Result<std::size_t> readFull(platform::ReadStream& stream,
                                        std::vector<std::byte>& buffer) {
        std::size_t filled = 0;
        // A single read may return less than asked for. Reads of 600,000 and 448,576 bytes, for
        // example, together fill one 1,048,576-byte buffer. A result shorter than the buffer
        // therefore means the file has ended.
        while (filled < buffer.size()) {
            auto count = stream.read(std::span(buffer).subspan(filled));
            if (!count) {
                return fail(count.error());
            }
            if (*count == 0) {
                break;
            }
            filled += *count;
        }
        return filled;
    }

    platform::FileSystem& m_drive;
    platform::FileSystem& m_source;
    ProgressReporter& m_progress;
    // Refers to the token `run` holds, so all readers see the same stop request.
    const std::stop_token& m_stop;
    std::vector<std::byte> m_copyBuffer;
    std::vector<std::byte> m_sourceBuffer;
    // Carries state between `begin` and `finishHex`, so it belongs to one thread and one file at a
    // time.
    Sha256 m_digest;
};

// Archives a damaged copy (a missing one has nothing to archive) and copies the source's file
// again, verified. Returns why it could not, or nothing.
std::optional<std::string> repairOne(platform::FileSystem& source, platform::FileSystem& drive,
                                     const CheckFinding& finding, const SyncJob& job,
                                     Manifest& manifest) {
    const RelativePath path(finding.path);
    const auto original = DirectoryScanner::info(source, job.sourceFolder + "/" + finding.path);
    // Tested before anything on the drive is moved: if the source cannot replace the copy, the
    // damaged one stays where it is.
    if (!original || original->kind == FileKind::directory) {
        return "The source folder no longer holds this file, so there is nothing to copy it "
               "again from.";
    }
    const std::string copy = job.destinationFolder() + "/" + finding.path;
    // A missing copy has no status and skips the archiving. If archiving fails, the repair ends
    // here and nothing is copied over the damaged file.
    if (drive.status(copy)) {
        if (auto archived = ArchiveLayout::archiveItem(drive, path, job, manifest); !archived) {
            return archived.error().description;
        }
    }
    // Archiving has already dropped the entry; for a missing copy this line does it. Either way, a
    // copy that then fails leaves no old entry behind.
    manifest.entries.erase(path);
    if (auto copied = copyFile(TransferSides{source, drive}, path, path, job, manifest,
                               CopyTarget::free);
        !copied) {
        return copied.error().description;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(CheckFinding::Problem problem) {
    return problem == CheckFinding::Problem::missing ? "missing" : "damaged";
}

std::string_view rawValue(CheckReport::Outcome outcome) {
    switch (outcome) {
        case CheckReport::Outcome::sound:
            return "sound";
        case CheckReport::Outcome::damaged:
            return "damaged";
        case CheckReport::Outcome::cancelled:
            return "cancelled";
        case CheckReport::Outcome::failed:
            return "failed";
    }
    // Reached only for a value outside the enumerators.
    return "failed";
}

std::int64_t CheckReport::unrepaired() const {
    return std::count_if(findings.begin(), findings.end(),
                         [](const CheckFinding& finding) { return !finding.repaired; });
}

std::string toJson(const CheckReport& report) {
    JsonWriter writer;
    writer.beginObject().key("outcome").string(rawValue(report.outcome));
    writer.key("started").number(report.started);
    // "finished", "failure" and "repairIssue" are written only when they hold something, so
    // readers of the JSON must treat them as optional.
    if (report.finished) {
        writer.key("finished").number(*report.finished);
    }
    writer.key("checked").integer(report.checked);
    writer.key("notJudged").integer(report.notJudged);
    writer.key("bytesChecked").integer(report.bytesChecked);
    if (!report.failure.empty()) {
        writer.key("failure").string(report.failure);
    }
    writer.key("findings").beginArray();
    for (const CheckFinding& finding : report.findings) {
        writer.beginObject().key("path").string(finding.path);
        writer.key("problem").string(rawValue(finding.problem));
        writer.key("message").string(finding.message);
        writer.key("repaired").boolean(finding.repaired);
        if (!finding.repairIssue.empty()) {
            writer.key("repairIssue").string(finding.repairIssue);
        }
        writer.endObject();
    }
    writer.endArray().endObject();
    return writer.take();
}

BackupCheck::BackupCheck(platform::FileSystem& fileSystem, unsigned threads)
    : m_fileSystem(fileSystem), m_threads(threads) {}

CheckReport BackupCheck::run(const SyncJob& job, bool repair, const ProgressHandler& progress,
                             std::stop_token stopToken) const {
    CheckReport report;
    report.started = currentTimestamp();
    // Completes the shared report and returns a copy of it, so whatever was gathered before the
    // failure, findings included, is still in the result.
    auto failWith = [&report](std::string sentence) {
        report.outcome = CheckReport::Outcome::failed;
        report.failure = std::move(sentence);
        report.finished = currentTimestamp();
        return report;
    };
    // Checked before anything on the drive is touched.
    if (!SyncJob::isValidPairFolderName(job.pairFolderName)) {
        return failWith(SyncError::invalidPairFolderName(job.pairFolderName).errorDescription());
    }
    if (!job.isDestinationAvailable() || !m_fileSystem.exists(job.destinationRoot)) {
        return failWith(errorFromErrno(ENOENT, "Could not find", job.destinationRoot).description);
    }
    // Copies, lock and manifest are reached through this confined view. The source lies elsewhere
    // and goes through `m_fileSystem`.
    auto confined = m_fileSystem.confinedTo(job.destinationRoot);
    if (!confined) {
        return failWith(confined.error().description);
    }
    // Refers into `confined`, which must therefore live until `run` returns.
    platform::FileSystem& drive = **confined;
    // A run writing the pair's folder meanwhile would make its fresh copies look damaged, and a
    // repair must never write beside one: the check holds the pair's lock as a run does.
    auto lock = PairLock::acquire(drive, job, job.waitForOtherRuns, sleepUnlessStopped, stopToken);
    if (!lock) {
        // A stop while waiting for the lock also makes `acquire` fail; the token tells that apart
        // from a real error, so it is reported as cancelled.
        if (stopToken.stop_requested()) {
            report.outcome = CheckReport::Outcome::cancelled;
            report.finished = currentTimestamp();
            return report;
        }
        return failWith(lock.error().description);
    }
    const std::string manifestPath = job.manifestURL();
    auto bytes = drive.readFile(manifestPath);
    if (!bytes) {
        return failWith("The drive holds no record of a backup of “" + job.pairFolderName +
                        "” below “" + job.destinationRoot + "”.");
    }
    // Decoding takes over the bytes, which must not be used afterwards.
    std::optional<Manifest> manifest = Manifest::decodeInPlace(std::move(*bytes));
    if (!manifest) {
        return failWith("The record of the backup of “" + job.pairFolderName +
                        "” on the drive is damaged; the next sync writes it again.");
    }

    // Largest first, so that one large file started last does not keep the others waiting.
    // The manifest holds its paths folder by folder; the check wants each one whole.
    const std::vector<ManifestEntries::value_type> held(manifest->entries.begin(),
                                                        manifest->entries.end());
    // These point into `held`, which is const and so cannot reallocate under them. Sorting
    // pointers avoids moving whole entries.
    std::vector<const ManifestEntries::value_type*> items;
    items.reserve(held.size());
    std::int64_t totalBytes = 0;
    for (const auto& item : held) {
        items.push_back(&item);
        // A negative size counts as zero, so it cannot lower the progress total.
        totalBytes += std::max<std::int64_t>(item.second.size, 0);
    }
    std::sort(items.begin(), items.end(), [](const auto* left, const auto* right) {
        // Equal sizes fall back to the path, which gives the same order on every run.
        return left->second.size != right->second.size ? left->second.size > right->second.size
                                                       : left->first < right->first;
    });

    ProgressReporter shared(progress, static_cast<std::int64_t>(items.size()), totalBytes);
    // Sized in full beforehand, so no reallocation happens while threads write. Each index is
    // handed out once, so the slots need no lock.
    std::vector<Verdict> verdicts(items.size());
    std::atomic<std::size_t> next{0};
    const unsigned threads = m_threads == 0 ? ParallelWork::threadCount() : m_threads;
    // No more parts than items: 8 threads and 3 items give 3. With no items there is still one
    // part, whose loop ends at once.
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, items.size()));
    ParallelWork::run(parts, [&](std::size_t) {
        Reader reader(drive, m_fileSystem, shared, stopToken);
        // Each thread takes the next largest item as soon as it is free. After a stop the loop
        // still visits the remaining items, but each one that would need reading returns `stopped`
        // before its first chunk.
        for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
            const auto& [path, entry] = *items[i];
            verdicts[i] = reader.judge(path, entry, job);
            // Reports only the bytes not already counted while reading. An entry of 10 MiB found
            // damaged after 4 MiB adds the other 6, so the total still comes out right. The clamp
            // covers a copy that yields more bytes than the entry's size.
            shared.itemDone(std::max<std::int64_t>(0, entry.size - verdicts[i].bytesRead),
                            path.spelling());
        }
    });
    shared.end();

    bool stopped = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Verdict& verdict = verdicts[i];
        report.bytesChecked += verdict.bytesRead;
        switch (verdict.kind) {
            case Verdict::Kind::sound:
                ++report.checked;
                break;
            // Kept out of `checked`, so the report does not present an uncompared item as
            // examined.
            case Verdict::Kind::notJudged:
                ++report.notJudged;
                break;
            // A stopped item enters neither count and makes no finding; it only turns the outcome
            // into cancelled.
            case Verdict::Kind::stopped:
                stopped = true;
                break;
            case Verdict::Kind::missing:
            case Verdict::Kind::damaged:
                ++report.checked;
                // The message is moved out, so the verdicts must not be read for it after this
                // loop.
                report.findings.push_back(
                    {items[i]->first.spelling(),
                     verdict.kind == Verdict::Kind::missing ? CheckFinding::Problem::missing
                                                            : CheckFinding::Problem::damaged,
                     std::move(verdict.message), false, {}});
                break;
        }
    }
    // The findings arrive largest file first; they are put in path order by `RelativePath`'s own
    // comparison, not as plain text.
    std::sort(report.findings.begin(), report.findings.end(),
              [](const CheckFinding& left, const CheckFinding& right) {
                  return RelativePath(left.path) < RelativePath(right.path);
              });
    // A stop during the check also rules out repairs. The findings made so far are still returned.
    if (stopped || stopToken.stop_requested()) {
        report.outcome = CheckReport::Outcome::cancelled;
        report.finished = currentTimestamp();
        return report;
    }

    if (repair && !report.findings.empty()) {
        // The caller's job is const, so verification is switched on in a copy.
        SyncJob repairJob = job;
        repairJob.verifyCopies = true;  // a repaired copy is checked as it is written
        bool changed = false;
        for (CheckFinding& finding : report.findings) {
            // Asked again before each repair, since a stop or a removed drive can come between two
            // files. The findings left over stay unrepaired and without a `repairIssue`.
            if (stopToken.stop_requested() || !job.isDestinationAvailable()) {
                break;
            }
            if (auto issue = repairOne(m_fileSystem, drive, finding, repairJob, *manifest)) {
                finding.repairIssue = std::move(*issue);
            } else {
                finding.repaired = true;
            }
            // Set after a failed repair too, because it may already have archived the copy and
            // dropped its entry, and the saved manifest has to show that.
            changed = true;
        }
        if (changed) {
            // As after a sync: the copies reach the device before the record that lists them.
            Result<void> saved = drive.syncFileSystem(job.destinationRoot);
            if (saved) {
                saved = manifest->save(drive, manifestPath);
            }
            if (!saved) {
                // Without a saved manifest the drive's record does not list the new copies, so no
                // repair is claimed.
                for (CheckFinding& finding : report.findings) {
                    finding.repaired = false;
                }
                return failWith(saved.error().description);
            }
        }
    }
    // Repaired findings stay in the list but do not count here: with every one repaired the
    // outcome is `sound`.
    report.outcome =
        report.unrepaired() > 0 ? CheckReport::Outcome::damaged : CheckReport::Outcome::sound;
    // A stop matters only while something is left unrepaired. With three findings, one repaired
    // and then a stop, the outcome is cancelled; a stop after the last successful repair leaves it
    // sound.
    if (stopToken.stop_requested() && report.unrepaired() > 0) {
        report.outcome = CheckReport::Outcome::cancelled;
    }
    report.finished = currentTimestamp();
    return report;
}

}  // namespace harborline
