// Reading text files as lines, and rewriting a file that others use too:
// one writer at a time, nothing lost, nothing left behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/disk.hpp"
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

// The same lines one at a time, as views into the text: a pass over a large
// file copies none of them.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text, Returns returns = Returns::All)
      : rest_(text), returns_(returns) {}
  // The next line; false at the end of the text.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
  Returns returns_;
  bool done_ = false;
};

// The lines of text read from path, as split_lines gives them, each checked
// to be UTF-8. Error:
//   Could not read "<path>", line <n>: stream did not contain valid UTF-8
Result<std::vector<std::string>> lines_of(const std::string& path, std::string_view text);
// The check of lines_of alone, with its error.
Status check_utf8_lines(const std::string& path, std::string_view text);

// The lines of a file, as lines_of gives them. Errors:
//   Could not open "<path>", error: <system text>
//   Could not read "<path>", error: <system text>
// and those of lines_of.
Result<std::vector<std::string>> read_lines(const std::string& path);

// One entry of a list file, such as an ignore file: the line's text before
// any "#" (which starts a comment), without the blanks around it, and the
// line's number (from 1).
struct ListEntry {
  std::size_t line;
  std::string text;
};

// Whether `path` can be read as a stream: a regular file or a pipe (such as
// `<(...)`), links followed. Directories, sockets and devices are refused
// before anything is opened, with "it is not a regular file or a pipe"; a
// path that is not there is left to the open that follows.
Status regular_or_pipe(const std::string& path);

// The entries of a list file, in order; lines that are empty once the
// comment is gone are skipped. The errors name the file as `what`, such as
// "the ignore file":
//   Could not open the ignore file "<path>", error: <system text>
//   Could not read the ignore file "<path>", error: <system text>
//   Could not read the ignore file "<path>", error: it is not a regular file or a pipe
// and those of lines_of.
Result<std::vector<ListEntry>> read_list(const std::string& path, std::string_view what);

// How a run waits for a file that another run holds: it waits as long as
// that takes, and after `notice_after` calls `notice` once (with the path as
// given), so that the user knows why nothing happens. A failure of the notice
// (standard output, say) ends the wait with that error.
struct LockWait {
  std::function<Status(const std::string& path)> notice;
  std::chrono::milliseconds notice_after{2000};
};

// The whole content of a file, read while no rewrite below is under way, so
// that a file being written in place is never seen half done. Errors as
// read_lines gives them.
Result<std::string> read_shared(const std::string& path, const LockWait& wait = {});

// Builds the error of a failed step from the system's text.
using Failed = std::function<Error(const std::string& why)>;
// The same, for callers with messages of their own: a file that cannot be
// opened or read gives open_failed(why) or read_failed(why). A failure to
// lock, or of the notice, comes as it is.
Result<std::string> read_shared(const std::string& path, const Failed& open_failed, const Failed& read_failed,
                                const LockWait& wait = {});

// A file that other programs and other runs of this one may use at the same
// time, opened for a read-modify-write: locked, read, then written (or not)
// by its owner, who decides in between. A symbolic link is followed and kept.
//
// An exclusive lock is held from open() until the object goes, or until
// unlock(); runs at the same time take turns, and each sees the one before
// it. The file rewritten is the file that was read: it is opened without
// following a link at the last step and checked to still stand at its path
// once locked, and opened again if another run replaced it meanwhile.
//
// write() of the content that was read writes nothing and needs no write
// permission. Otherwise the file must be writable by the user ("<path>" is
// not writable, otherwise). The new content goes to a temporary file
// (unnamed where the file system allows it, so that a crash leaves nothing
// behind; ".<name>.velmark-XXXXXX" once named) that gets the file's owner,
// group, extended attributes and ACLs and mode, is flushed to disk and
// renamed over the file. Where a rename would lose something -- the directory
// is not writable, the file has other hard links or inode flags, its owner,
// group, mode or one of its attributes cannot be given to a new file, or it
// is a mount point -- or where the disk has no room for a temporary file and
// the new content is not longer than the old, the file is written over
// instead: from offset 0, cut to the new length, flushed. On failure the file
// keeps its old content (written back, if an in-place write had begun) and no
// temporary file is left. Errors name the file. Opening it with the
// exclusive lock removes the file's leftover temporary files.
class LockedFile {
 public:
  // Every change of a file goes through `disk`.
  static Result<LockedFile> open(const std::string& path, const LockWait& wait = {},
                                 const Disk& disk = Disk::system());
  LockedFile(LockedFile&&) noexcept;
  LockedFile& operator=(LockedFile&&) = delete;
  ~LockedFile();

  // What the file held when it was read under the lock.
  const std::string& content() const;
  // Puts `after` in place of the content read; the lock must be held.
  Status write(std::string_view after);
  // Lets other runs have the file, for output that may block; the lock is
  // taken again by relock() before a write.
  void unlock();
  // Takes the lock again. True when the file is still the one read, holding
  // what was read: the decision made on it stands. False when it changed
  // meanwhile: it has been read again (content() is the new one) and the
  // caller decides again.
  Result<bool> relock();

  struct State;  // the open file, known to fs.cpp alone

 private:
  explicit LockedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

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

// The read-modify-write of LockedFile in one call, for an edit that needs
// to say nothing in between. With Mode::DryRun the file is only read, as
// read_shared reads it.
Result<Rewrite> rewrite(const std::string& path, Mode mode, const Edit& edit, const LockWait& wait = {},
                        const Disk& disk = Disk::system());

// Puts `after` in place of the file's content if the file still holds
// exactly `expected`, by the rules of LockedFile. False, with the file left
// as it is, when it holds anything else.
Result<bool> rewrite_if_unchanged(const std::string& path, std::string_view expected, std::string_view after,
                                  const LockWait& wait = {}, const Disk& disk = Disk::system());

// Replaces the file's whole content by the rules of LockedFile; a missing
// file is created (through a temporary file, with the mode that the umask
// gives).
Status replace(const std::string& path, std::string_view content, const Disk& disk = Disk::system());

}  // namespace velmark::util::fs
