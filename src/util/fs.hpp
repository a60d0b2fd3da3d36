// Reading text files as lines, and rewriting a file that others use too:
// one writer at a time, nothing lost, nothing left behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/io.hpp"

namespace velmark::util::fs {

// The whole content of a file. The error is the system's text alone.
Result<std::string> read_file(const std::string& path);
// The same into a buffer that is read into again and again; what it held goes.
Status read_file(const std::string& path, Buffer& into);

// Splits text into lines: without "\n" and without the "\r"s right before
// it (or at the very end); the last line needs no terminator, and empty text
// has no lines. With `Returns::One` only one "\r" goes from each line: the
// rule for a tool's report, alike on standard input and from the tool.
enum class Returns { All, One };
std::vector<std::string> split_lines(std::string_view text, Returns returns = Returns::All);

// The lines of text read from path, as split_lines gives them, each checked
// to be UTF-8. Error:
//   Could not read "<path>", line <n>: stream did not contain valid UTF-8
Result<std::vector<std::string>> lines_of(const std::string& path, std::string_view text);

// The lines of a file, as lines_of gives them. Errors:
//   Could not open "<path>", error: <system text>
//   Could not read "<path>", error: <system text>
// and those of lines_of.
Result<std::vector<std::string>> read_lines(const std::string& path);

// The whole content of a file, read while no rewrite below is under way, so
// that a file being written in place is never seen half done. Errors as
// read_lines gives them.
Result<std::string> read_shared(const std::string& path);

// Builds the error of a failed step from the system's text.
using Failed = std::function<Error(const std::string& why)>;
// The same, for callers with messages of their own: a file that cannot be
// opened or read gives open_failed(why) or read_failed(why). A failure to
// lock, or of standard output while saying that it waits, comes as it is.
Result<std::string> read_shared(const std::string& path, const Failed& open_failed,
                                const Failed& read_failed);

// What rewrite does with the new content.
enum class Mode {
  Write,   // puts it in place of the old
  DryRun,  // only returns it; the file is not touched
};

struct Rewrite {
  std::string before;  // the content that was read
  std::string after;   // the content that the edit built from it
};

// Builds the new content of a file from its current content. An error stops
// the rewrite and leaves the file as it was.
using Edit = std::function<Result<std::string>(const std::string& before)>;

// The read-modify-write of a file that other programs and other runs of this
// one may use at the same time. A symbolic link is followed and kept.
//
// With Mode::Write the file must be writable by the user ("<path>" is not
// writable, otherwise). An exclusive lock on it is held from before the read
// until the new content is in place, so that runs at the same time take
// turns and each sees the one before it; a run that waits more than two
// seconds says so once on standard error. The new content goes to a
// temporary file (unnamed where the file system allows it, so that a crash
// leaves nothing behind) that gets the file's mode, owner and group, is
// flushed to disk and renamed over the file. Where a rename would lose
// something -- the directory is not writable, the file has other hard links,
// its owner or group cannot be kept, or it is a mount point -- the file is
// written over instead: from offset 0, cut to the new length, flushed. On
// failure the file keeps its old content (written back, if an in-place
// write had begun) and no temporary file is left. Errors name the file.
//
// With Mode::DryRun the file is only read, as read_shared reads it.
Result<Rewrite> rewrite(const std::string& path, Mode mode, const Edit& edit);

// Replaces the file's whole content by the rules of rewrite; a missing file
// is created (through a temporary file, with the mode that the umask gives).
Status replace(const std::string& path, std::string_view content);

namespace detail {
// Makes rewrites use named temporary files only, as on a file system
// without unnamed ones. For tests of that path.
void use_named_temporary_files(bool named);
}  // namespace detail

}  // namespace velmark::util::fs
