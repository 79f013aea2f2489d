// Name-based (version 5, SHA-1) UUIDs: the same namespace and name always give the same UUID.
// harborline-sync derives a pair's identity from its source folder and name this way, so repeated
// runs of one pair find one manifest.
#pragma once

#include <string_view>

#include "platform/uuid.h"

namespace harborline {

// The namespace of Harborline's own name-based identities.
Uuid harborlineNamespace();

Uuid nameBasedUuid(const Uuid& nameSpace, std::string_view name);

}  // namespace harborline
