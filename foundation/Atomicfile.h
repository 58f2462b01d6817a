// Saving a file so that an abrupt end leaves either the old or the new content, never a mix:
// the data goes to a temporary file beside the target, is flushed to disk and renamed over it.
// On failure the old file stays as it was and "[ERR] Cannot save <path>: <reason>" goes to the
// debug log.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "foundation/Qvstring.h"

bool SaveFileAtomically(const string& sPath, const char* sData, size_t szLen, mode_t mode = 0644);
