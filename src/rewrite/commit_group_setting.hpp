// Whether changed files may wait in groups for their commit. It is its own
// object file, so that a build of the program that commits every file at
// once (the tests' one-at-a-time reference) can bring its own definition.
#pragma once

namespace tvx::rewrite {

bool commit_groups_enabled();

}  // namespace tvx::rewrite
