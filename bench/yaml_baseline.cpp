// The straightforward baseline for the snapshot search of `velmark package-info`:
// walk the checkout, then read snapshot files newest first, each through its own
// libyaml parser on the event API, checking every `hackage` value against the
// snapshot store's pattern, until a file lists the package.
//
//   velmark-yaml-baseline search ROOT PACKAGE   the snapshot part of package-info
//   velmark-yaml-baseline list ROOT             the files in the order search reads them
//   velmark-yaml-baseline check FILE...         read each file as a snapshot, count packages
//   velmark-yaml-baseline parse FILE...         any YAML: well-formed, no key given twice
//
// Exit status: 0 done, 1 a file could not be read, 2 usage.
#include <re2/re2.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SnapshotFile {
  std::vector<std::uint64_t> key;  // year, month, day or major, minor
  std::string path;
};

struct Walk {
  std::vector<SnapshotFile> nightly;
  std::vector<SnapshotFile> lts;
};

bool parse_u64(std::string_view s, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The same walk as the store's: level by level, skipping ".git", following links.
// Whole on purpose: the baseline is the plain walk, kept whole.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool find_snapshots(const std::string& root, Walk& walk, std::string& error) {
  static const RE2 nightly_re("/nightly/(\\p{Nd}+)/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);
  static const RE2 lts_re("/lts/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);
  std::set<fs::path> level{fs::path(root)};
  while (!level.empty()) {
    std::set<fs::path> next;
    for (const fs::path& dir : level) {
      if (dir.filename() == ".git") continue;
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
      }
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = dir / it->path().filename();
        const fs::file_status st = fs::status(path, ec);
        if (ec) {
          error = path.string() + ": " + ec.message();
          return false;
        }
        if (fs::is_directory(st)) {
          next.insert(path);
          continue;
        }
        if (path.extension() != ".yaml") continue;
        const std::string text = path.string();
        re2::StringPiece a, b, c;
        SnapshotFile f;
        f.path = text;
        std::uint64_t x = 0, y = 0, z = 0;
        if (RE2::PartialMatch(text, nightly_re, &a, &b, &c)) {
          if (!parse_u64(a, x) || !parse_u64(b, y) || !parse_u64(c, z)) {
            error = text + ": bad number in the path";
            return false;
          }
          f.key = {x, y, z};
          walk.nightly.push_back(std::move(f));
        } else if (RE2::PartialMatch(text, lts_re, &a, &b)) {
          if (!parse_u64(a, x) || !parse_u64(b, y)) {
            error = text + ": bad number in the path";
            return false;
          }
          f.key = {x, y};
          walk.lts.push_back(std::move(f));
        }
      }
      if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
      }
    }
    level = std::move(next);
  }
  const auto newest_first = [](const SnapshotFile& l, const SnapshotFile& r) {
    return l.key != r.key ? l.key > r.key : l.path > r.path;
  };
  std::sort(walk.nightly.begin(), walk.nightly.end(), newest_first);
  std::sort(walk.lts.begin(), walk.lts.end(), newest_first);
  return true;
}

std::string position(const yaml_mark_t& m) {
  return std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens a file for reading; on failure the error names the path.
File open_file(const std::string& path, std::string& error) {
  File f(std::fopen(path.c_str(), "rb"), &std::fclose);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the baseline runs on one thread
  if (!f) error = path + ": " + std::strerror(errno);
  return f;
}

class Parser {
 public:
  explicit Parser(std::FILE* f) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_file(&parser_, f);
  }
  ~Parser() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event, or nullptr with `error` set.
  const yaml_event_t* next(std::string& error) {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) {
      error = std::string(parser_.problem ? parser_.problem : "YAML error");
      if (parser_.context) error = std::string(parser_.context) + ": " + error;
      error = position(parser_.problem_mark) + ": " + error;
      return nullptr;
    }
    has_event_ = true;
    return &event_;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

std::string_view scalar(const yaml_event_t& e) {
  return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
}

struct SnapshotResult {
  std::size_t packages = 0;
  bool found = false;
  std::string version;
};

// Reads one snapshot file as the record reader does: the top level is a mapping
// with `packages`, a sequence of mappings that each hold a `hackage` string of
// the snapshot store's form. Other keys are skipped. `wanted` may be empty.
// Whole on purpose: the baseline is the plain event loop a libyaml user would write, kept whole.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool read_snapshot(const std::string& path, std::string_view wanted, SnapshotResult& result,
                   std::string& error) {
  static const RE2 hackage_re("^(.+?)-([.\\p{Nd}]+)@sha256:[\\p{Nd}a-z]+,\\p{Nd}+$", RE2::Quiet);
  auto file = open_file(path, error);
  if (!file) return false;
  Parser parser(file.get());

  enum class Role { Top, Packages, Item, Hackage, Other };
  struct Frame {
    bool mapping;
    Role role;
    bool want_key = true;
    Role value_role = Role::Other;
    bool seen = false;  // `packages` in the top mapping, `hackage` in an item
  };
  std::vector<Frame> stack;
  bool had_top = false;
  const auto fail = [&](const yaml_event_t& e, const std::string& what) {
    error = path + ":" + position(e.start_mark) + ": " + what;
    return false;
  };

  for (;;) {
    const yaml_event_t* e = parser.next(error);
    if (e == nullptr) {
      error = path + ":" + error;
      return false;
    }
    switch (e->type) {
      case YAML_STREAM_END_EVENT:
        if (!had_top) return fail(*e, "empty document, expected struct SnapshotYaml");
        return true;
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
      case YAML_NO_EVENT:
        continue;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT: {
        const Frame top = stack.back();
        stack.pop_back();
        if (top.role == Role::Top && !top.seen) return fail(*e, "missing field `packages`");
        if (top.role == Role::Item && !top.seen) return fail(*e, "missing field `hackage`");
        continue;
      }
      default:
        break;
    }

    // A node: find out what it stands for from where it is.
    Role role = Role::Other;
    if (stack.empty()) {
      if (had_top) return fail(*e, "more than one document");
      had_top = true;
      role = Role::Top;
    } else if (Frame& parent = stack.back(); parent.mapping) {
      if (parent.want_key) {
        parent.want_key = false;
        parent.value_role = Role::Other;
        if (e->type == YAML_SCALAR_EVENT) {
          const std::string_view key = scalar(*e);
          const bool named = (parent.role == Role::Top && key == "packages") ||
                             (parent.role == Role::Item && key == "hackage");
          if (named) {
            if (parent.seen) return fail(*e, "duplicate field `" + std::string(key) + "`");
            parent.seen = true;
            parent.value_role = parent.role == Role::Top ? Role::Packages : Role::Hackage;
          }
          continue;
        }
        role = Role::Other;  // a complex key: skipped like any other key
      } else {
        parent.want_key = true;
        role = parent.value_role;
      }
    } else {
      role = parent.role == Role::Packages ? Role::Item : Role::Other;
    }

    switch (e->type) {
      case YAML_ALIAS_EVENT:
        if (role != Role::Other) return fail(*e, "aliases are not supported here");
        break;
      case YAML_SCALAR_EVENT:
        if (role == Role::Top) return fail(*e, "invalid type: expected struct SnapshotYaml");
        if (role == Role::Packages) return fail(*e, "invalid type: expected a sequence");
        if (role == Role::Item) return fail(*e, "invalid type: expected struct SnapshotPackage");
        if (role == Role::Hackage) {
          const std::string_view value = scalar(*e);
          re2::StringPiece name, version;
          if (!RE2::FullMatch(re2::StringPiece(value.data(), value.size()), hackage_re, &name, &version)) {
            return fail(*e,
                        "invalid value: " + std::string(value) + ", expected Invalid PackageVersionWithSha");
          }
          ++result.packages;
          if (!result.found && !wanted.empty() && std::string_view(name.data(), name.size()) == wanted) {
            result.found = true;
            result.version.assign(version.data(), version.size());
          }
        }
        break;
      case YAML_SEQUENCE_START_EVENT:
        if (role == Role::Top) return fail(*e, "invalid type: expected struct SnapshotYaml");
        if (role == Role::Item) return fail(*e, "invalid type: expected struct SnapshotPackage");
        if (role == Role::Hackage) return fail(*e, "invalid type: expected a string");
        stack.push_back({false, role});
        break;
      case YAML_MAPPING_START_EVENT:
        if (role == Role::Packages) return fail(*e, "invalid type: expected a sequence");
        if (role == Role::Hackage) return fail(*e, "invalid type: expected a string");
        stack.push_back({true, role});
        break;
      default:
        break;
    }
  }
}

// Any YAML document: well-formed, and no mapping that gives a scalar key twice.
// Whole on purpose: the baseline is the plain event loop a libyaml user would write, kept whole.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool parse_generic(const std::string& path, std::size_t& events, std::string& error) {
  auto file = open_file(path, error);
  if (!file) return false;
  Parser parser(file.get());
  struct Frame {
    bool mapping;
    bool want_key = true;
    std::set<std::string, std::less<>> keys{};
  };
  std::vector<Frame> stack;
  for (;;) {
    const yaml_event_t* e = parser.next(error);
    if (e == nullptr) {
      error = path + ":" + error;
      return false;
    }
    ++events;
    const yaml_event_type_t t = e->type;
    if (t == YAML_STREAM_END_EVENT) return true;
    if (t == YAML_MAPPING_END_EVENT || t == YAML_SEQUENCE_END_EVENT) {
      stack.pop_back();
      continue;
    }
    if (t != YAML_SCALAR_EVENT && t != YAML_ALIAS_EVENT && t != YAML_MAPPING_START_EVENT &&
        t != YAML_SEQUENCE_START_EVENT) {
      continue;
    }
    if (!stack.empty() && stack.back().mapping) {
      Frame& parent = stack.back();
      if (parent.want_key && t == YAML_SCALAR_EVENT) {
        const std::string_view key = scalar(*e);
        if (parent.keys.find(key) != parent.keys.end()) {
          error = path + ":" + position(e->start_mark) + ": key given twice: " + std::string(key);
          return false;
        }
        parent.keys.emplace(key);
      }
      parent.want_key = !parent.want_key;
    }
    if (t == YAML_MAPPING_START_EVENT) stack.push_back({true});
    if (t == YAML_SEQUENCE_START_EVENT) stack.push_back({false});
  }
}

std::string nightly_name(const SnapshotFile& f) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "nightly-%llu-%02llu-%02llu", static_cast<unsigned long long>(f.key[0]),
                static_cast<unsigned long long>(f.key[1]), static_cast<unsigned long long>(f.key[2]));
  return buf;
}

std::string lts_name(const SnapshotFile& f) {
  return "lts-" + std::to_string(f.key[0]) + "." + std::to_string(f.key[1]);
}

int usage() {
  std::fputs(
      "usage: velmark-yaml-baseline search ROOT PACKAGE\n"
      "       velmark-yaml-baseline list ROOT\n"
      "       velmark-yaml-baseline check FILE...\n"
      "       velmark-yaml-baseline parse FILE...\n",
      stderr);
  return 2;
}

int search(const std::string& root, const std::string& package) {
  Walk walk;
  std::string error;
  if (!find_snapshots(root, walk, error)) {
    std::fprintf(stderr, "ERROR finding snapshots: %s\n", error.c_str());
    return 1;
  }
  struct Found {
    bool found = false;
    std::string snapshot, version;
  };
  Found nightly, lts;
  const auto run = [&](const std::vector<SnapshotFile>& files, Found& out,
                       std::string (*name)(const SnapshotFile&)) {
    for (const SnapshotFile& f : files) {
      SnapshotResult r;
      if (!read_snapshot(f.path, package, r, error)) {
        std::fprintf(stderr, "ERROR querying tarvel-snapshots: ERROR parsing snapshot %s\n  %s\n",
                     f.path.c_str(), error.c_str());
        return false;
      }
      if (r.found) {
        out = {true, name(f), r.version};
        return true;
      }
    }
    return true;
  };
  if (!run(walk.nightly, nightly, nightly_name) || !run(walk.lts, lts, lts_name)) return 1;
  if (nightly.found) {
    std::printf("nightly: Latest snapshot: %s\nnightly: latest version: %s\n", nightly.snapshot.c_str(),
                nightly.version.c_str());
  } else {
    std::fflush(stdout);
    std::fputs("Could not find package in nightly\n", stderr);
  }
  if (lts.found) {
    std::printf("LTS: latest snapshot %s\nLTS: latest version: %s\n", lts.snapshot.c_str(),
                lts.version.c_str());
  } else {
    std::fflush(stdout);
    std::fputs("Could not find package in LTS\n", stderr);
  }
  return 0;
}

}  // namespace

// Whole on purpose: the baseline's modes, one branch each.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "search" && argc == 4) return search(argv[2], argv[3]);
  if (mode == "list" && argc == 3) {
    Walk walk;
    std::string error;
    if (!find_snapshots(argv[2], walk, error)) {
      std::fprintf(stderr, "ERROR finding snapshots: %s\n", error.c_str());
      return 1;
    }
    for (const auto* files : {&walk.nightly, &walk.lts}) {
      for (const SnapshotFile& f : *files) std::printf("%s\n", f.path.c_str());
    }
    return 0;
  }
  if ((mode == "check" || mode == "parse") && argc >= 3) {
    int status = 0;
    std::size_t total = 0;
    for (int i = 2; i < argc; ++i) {
      std::string error;
      std::size_t count = 0;
      bool ok = false;
      if (mode == "check") {
        SnapshotResult r;
        ok = read_snapshot(argv[i], {}, r, error);
        count = r.packages;
      } else {
        ok = parse_generic(argv[i], count, error);
      }
      if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = 1;
      }
      total += count;
    }
    std::printf("%d files, %zu %s, %s\n", argc - 2, total, mode == "check" ? "packages" : "events",
                status == 0 ? "all valid" : "ERRORS");
    return status;
  }
  return usage();
}
