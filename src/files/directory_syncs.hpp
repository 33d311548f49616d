// The directories that received a commit under the current file
// specification: each is synced once before its summary, so that the
// files the summary counts are changed for good.
#pragma once

namespace tvx::files {

// Notes the directory of the file in process, which has just received a
// commit.
void note_committed_directory();

// Syncs every noted directory once and forgets them. A failure prints its
// line and the run goes on (to end with the status of a failure).
void sync_committed_directories();

}  // namespace tvx::files
