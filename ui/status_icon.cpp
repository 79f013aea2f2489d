/*
 * Maps each status kind to a fixed icon name; the strings are literals, so callers never free
 * them.
 */
#include "ui/status_icon.h"

namespace harborline::ui {

const char* statusIconName(const app::SyncStatus& status) {
    using Kind = app::SyncStatus::Kind;
    switch (status.kind()) {
        case Kind::syncing:
            return "arrow.triangle.2.circlepath";
        case Kind::error:
            return "externaldrive.badge.exclamationmark";
        case Kind::notConfigured:
            return "externaldrive";
        case Kind::driveAbsent:
            return "externaldrive.badge.xmark";
        case Kind::idle:
            return "externaldrive.badge.checkmark";
        case Kind::paused:
            return "pause.circle";
    }
    // Reached only by a value outside the listed kinds; it shows the plain drive.
    return "externaldrive";
}

}  // namespace harborline::ui
