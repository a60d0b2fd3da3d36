// The choices that the command line passes to the commands, in a header of
// their own so that the command line does not depend on the commands'
// interfaces (a change to a report recompiles no parser code).
#pragma once

namespace velmark::command {

namespace report {
// The reports print text for people or, with --json, one JSON document.
enum class Format { Text, Json };
}  // namespace report

namespace diff_snapshot {
// The difference as a list of changes, or as the Cabal file's dependencies.
enum class Mode { Text, Cabal };
}  // namespace diff_snapshot

}  // namespace velmark::command
