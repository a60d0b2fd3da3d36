// The site's directory: built in a temporary directory beside it, then
// swapped in whole, so that a reader sees the old site or the new one and a
// failure midway leaves the old one as it was.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace velmark::command::site {

// The file that marks a directory as a site that velmark wrote, and so one
// that it may replace.
inline constexpr const char* kMarker = ".velmark-site";

class Staging {
 public:
  // Checks that `dir` is absent, empty, or holds the marker (anything else
  // is refused and left untouched), and makes the temporary directory beside
  // it, with the mode that the umask gives a new directory.
  static Result<Staging> begin(const std::string& dir);

  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  // Removes the temporary directory unless it was put in place.
  ~Staging();

  const std::string& dir() const { return dir_; }
  const std::string& temporary() const { return temporary_; }

  // A file of the site, `relative` to its root ("packages/a.html"); the
  // folder must have been made with folder().
  Status write(const std::string& relative, std::string_view content) const;
  Status folder(const std::string& relative) const;

  // Writes the marker and puts the new tree in place of `dir`: a rename
  // when it is absent, else an exchange (renameat2 RENAME_EXCHANGE; two
  // renames where the file system has no exchange), after which the old
  // tree is removed. `warning`: why the old tree could not be
  // removed, if it could not; the new site is in place all the same.
  Status commit(std::string& warning);

 private:
  Staging(std::string dir, std::string temporary) : dir_(std::move(dir)), temporary_(std::move(temporary)) {}
  Status swap_in_two_steps();
  std::string dir_, temporary_;
  bool done_ = false;
};

// What `dir` is to `site`: absent, or a directory that it may replace; an
// error that says why not otherwise.
enum class Existing { Absent, Replaceable };
Result<Existing> check_existing(const std::string& dir);

// Removes a tree without following links; the error names what could not be removed.
Status remove_tree(const std::string& path);

}  // namespace velmark::command::site
