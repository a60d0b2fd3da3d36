// A one-pass reader for the plain block layout that published snapshot files
// have. It answers only when it is certain: for any text it does not fully
// recognise it says so, and the caller hands the text to the full YAML reader,
// which then decides (and words every error) as always.
//
// What it recognises, on text that is printable ASCII and line feeds only:
//   - a top-level block mapping at column 0 holding `packages` once, as a
//     block sequence (indented under the key or not) of block mappings, each
//     with exactly one `hackage` given inline as a plain scalar that matches
//     the snapshot store's pattern and holds a valid version;
//   - any other keys, at any level, with inline plain scalars or nested block
//     mappings and sequences of the same kind;
//   - blank lines, comment lines, trailing spaces.
// Plain scalars must start with a letter, a digit or "_", hold no "#" and no
// ":" that ends a key, and fit on their line. Everything else (quotes, flow
// collections, anchors, aliases, tags, block scalars, tabs, "\r", non-ASCII, a
// byte-order mark, directives, document markers, scalars continued on the next
// line, a duplicate or missing `packages` or `hackage`, an invalid `hackage`
// value) is left to the full reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmark::snapshot::fast {

// One `hackage` item: views into the scanned text.
struct Item {
  std::string_view package;
  std::string_view version;  // dotted digits; Version::parse accepts it
};

// Scans the text of a snapshot file. True when the text is of the layout above:
// `items` then holds every item of `packages` in file order, exactly as the
// full reader reads them. False when the scan is not certain; `items` then
// holds nothing of use.
bool scan(std::string_view text, std::vector<Item>& items);

// As scan, keeping only the first item whose package is `package`, if any.
bool scan_for(std::string_view text, std::string_view package, std::optional<Item>& first);
// The same, also keeping the last of the later items that name the package, if any.
bool scan_for(std::string_view text, std::string_view package, std::optional<Item>& first,
              std::optional<Item>& later);

namespace detail {
// Bit i is set when p[i] is a line feed, ":", "#" or a byte outside printable
// ASCII; reads exactly 64 bytes. The portable form and the vector form (the
// one that scan uses) give the same masks.
std::uint64_t special_mask_portable(const char* p);
std::uint64_t special_mask(const char* p);

// Whether the value matches "^(.+?)-([.\d]+)@sha256:[\da-z]+,\d+$" (the text
// is ASCII, so \d is 0-9), giving groups 1 and 2.
bool match_hackage(std::string_view value, std::string_view& package, std::string_view& version);

// Whether Version::parse accepts the text of [.0-9] characters.
bool valid_version(std::string_view text);
}  // namespace detail

}  // namespace velmark::snapshot::fast
