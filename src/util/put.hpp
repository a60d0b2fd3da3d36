// The write of a rewrite: new content put in place of a file's, by rename
// where that keeps everything the file has, over the file otherwise. Used by
// fs.cpp alone, which opens, locks and reads the file first.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "error.hpp"
#include "util/disk.hpp"

namespace velmark::util::fs {

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

// The name of a temporary file of the target named `name` up to its six
// random letters: ".<name>.velmark-". A name too long for that is cut, and
// a hash of the whole name tells it from other names cut alike.
std::string temporary_prefix(std::string_view name);

// Puts `content` in place of the file at target (the end of any links),
// whose exclusive lock the caller holds: fd is open on it for writing, st its
// status under the lock, before its content. By rename, with the owner, the
// group, the mode and the extended attributes and ACLs of the file, when they
// can all be given to a new file; over the file otherwise. Errors are the
// system's text alone; the file keeps its old content on failure.
Status put(const Disk& disk, const std::string& target, int fd, const struct stat& st,
           std::string_view before, std::string_view content);

// Creates target, which does not exist, with `content`, through a temporary
// file, with the mode that the umask gives.
Status put_new(const Disk& disk, const std::string& target, std::string_view content);

// Removes the temporary files that a rewrite of target killed between the
// naming and the rename left beside it, and only those. For a caller that
// holds target's exclusive lock: then no other run is writing one.
void remove_leftovers(const Disk& disk, const std::string& target);

}  // namespace velmark::util::fs
