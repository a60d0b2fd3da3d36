#include "model/entry_graph.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "model/build_constraints.hpp"
#include "model/yaml_name.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"

namespace velmark::entry_graph {

namespace {

// Moves past `prefix` when `text` starts with it.
bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

}  // namespace

// By hand rather than by one pattern with four groups: every entry line of
// the file goes through here, and the parts are plain separators.
std::optional<EntryLine> parse_entry(std::string_view line) {
  static constexpr std::string_view kTried = "# tried ";
  static constexpr std::string_view kIts = ", but its *";
  static constexpr std::string_view kDisabled = "requires the disabled package: ";
  static constexpr std::string_view kContains = " and the snapshot contains ";
  std::string_view rest = line;
  skip_blanks(rest);
  if (!consume(rest, "-")) return std::nullopt;
  skip_blanks(rest);
  const auto name_end = rest.find(' ');
  if (name_end == 0 || name_end == std::string_view::npos) return std::nullopt;
  EntryLine e;
  // A test or benchmark entry names a package that YAML would read as
  // something else in double quotes ("null"); both forms are one package.
  e.package = unquoted_name(rest.substr(0, name_end));
  rest.remove_prefix(name_end);
  skip_blanks(rest);
  if (consume(rest, "<")) {
    skip_blanks(rest);
    if (!consume(rest, "0")) return std::nullopt;
    skip_blanks(rest);
  }
  if (!consume(rest, kTried)) return std::nullopt;
  // "P-V, but its *K* requires ..."; the version after the last hyphen.
  const auto its = rest.find(kIts);
  if (its == std::string_view::npos) return std::nullopt;
  const std::string_view tried = rest.substr(0, its);
  const auto hyphen = tried.rfind('-');
  if (tried.find(' ') != std::string_view::npos || hyphen == std::string_view::npos ||
      !Version::parse(tried.substr(hyphen + 1)))
    return std::nullopt;
  e.tried = tried.substr(hyphen + 1);
  rest.remove_prefix(its + kIts.size());
  const auto star = rest.find('*');
  if (star == 0 || star == std::string_view::npos) return std::nullopt;
  e.component = rest.substr(0, star);
  rest.remove_prefix(star + 1);
  if (!consume(rest, " ") || !rest.starts_with("requires ")) return std::nullopt;
  e.reason = rest;

  if (consume(rest, kDisabled)) {
    if (rest.empty() || rest.find(' ') != std::string_view::npos) return std::nullopt;
    e.names_package = true;
    e.target = rest;
    return e;
  }
  // "requires X B and the snapshot contains X-Y"; B may hold blanks.
  consume(rest, "requires ");
  const auto dep_end = rest.find(' ');
  const auto contains = rest.rfind(kContains);
  if (dep_end == 0 || contains == std::string_view::npos || contains <= dep_end) return std::nullopt;
  e.target = rest.substr(0, dep_end);
  e.bound = rest.substr(dep_end + 1, contains - dep_end - 1);
  const std::string_view release = rest.substr(contains + kContains.size());
  if (e.bound.empty() || release.find(' ') != std::string_view::npos ||
      release.size() <= e.target.size() + 1 || !release.starts_with(e.target) ||
      release[e.target.size()] != '-')
    return std::nullopt;
  e.version = release.substr(e.target.size() + 1);
  return e;
}

std::optional<NotUnderstood> parse_not_understood(std::string_view line) {
  std::string_view rest = line;
  skip_blanks(rest);
  if (!consume(rest, "-") || rest.empty() || rest.front() != ' ') return std::nullopt;
  skip_blanks(rest);
  NotUnderstood odd;
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const auto close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    odd.package = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  } else {
    const auto end = std::min(rest.find(' '), rest.size());
    odd.package = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (odd.package.empty() || odd.package.front() == '#') return std::nullopt;
  // A comment starts at a "#" after a blank.
  if (const auto hash = rest.find(" #"); hash != std::string_view::npos)
    odd.comment = std::string(rest.substr(hash + 1));
  return odd;
}

namespace {

// The sections under `packages:`, read from the lines of the same pass: a
// block mapping of section names (plain, or in single or double quotes) to
// block lists of entries, or to "[]". Each entry's package is the name at the
// start of its value, as the YAML model reads it.
class SectionReader {
 public:
  struct Found {
    std::string section;       // a new section starts
    std::string_view package;  // or an entry of the current one (a view into the line)
  };

  std::optional<Found> line(std::string_view l) {
    std::size_t indent = 0;
    while (indent < l.size() && l[indent] == ' ') ++indent;
    std::string_view rest = l.substr(indent);
    if (rest.empty() || rest.front() == '#') return std::nullopt;
    if (indent == 0) {
      in_packages_ = consume(rest, "packages:") && (rest.empty() || rest.front() == ' ');
      key_indent_ = 0;
      in_section_ = false;
      return std::nullopt;
    }
    if (!in_packages_) return std::nullopt;
    if (key_indent_ == 0 || indent <= key_indent_) {
      key_indent_ = indent;
      auto key = section_name(rest);
      in_section_ = key.has_value();
      if (!key) return std::nullopt;
      return Found{std::move(*key), {}};
    }
    if (!in_section_) return std::nullopt;
    auto package = entry_package(rest);
    if (!package) return std::nullopt;
    return Found{{}, *package};
  }

 private:
  // The package at the start of an entry's value: `- name`, or `- "name`,
  // a letter or digit (or one of [\]^_` as the model's pattern admits), then
  // letters, digits and hyphens.
  static std::optional<std::string_view> entry_package(std::string_view rest) {
    if (!consume(rest, "-") || (!rest.empty() && rest.front() != ' ')) return std::nullopt;
    skip_blanks(rest);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
    auto first = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'z') || (c >= 'a' && c <= 'z');
    };
    auto next = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    };
    if (rest.empty() || !first(rest.front())) return std::nullopt;
    std::size_t n = 1;
    while (n < rest.size() && next(rest[n])) ++n;
    return rest.substr(0, n);
  }

  // The text of `"name"` (backslash escapes taken as the character they
  // escape) at the start of `rest`, which it leaves after the closing quote.
  static std::optional<std::string> double_quoted(std::string_view& rest) {
    std::string name;
    while (!rest.empty() && rest.front() != '"') {
      if (rest.front() == '\\' && rest.size() > 1) rest.remove_prefix(1);
      name += rest.front();
      rest.remove_prefix(1);
    }
    if (!consume(rest, "\"")) return std::nullopt;
    return name;
  }

  // The text of `'name'` ('' for a quote), as above.
  static std::optional<std::string> single_quoted(std::string_view& rest) {
    std::string name;
    while (!rest.empty()) {
      if (consume(rest, "''")) {
        name += '\'';
      } else if (rest.front() == '\'') {
        break;
      } else {
        name += rest.front();
        rest.remove_prefix(1);
      }
    }
    if (!consume(rest, "'")) return std::nullopt;
    return name;
  }

  // A plain name, up to the ":" that ends the key.
  static std::optional<std::string> plain(std::string_view& rest) {
    auto colon = rest.find(": ");
    if (colon == std::string_view::npos && rest.ends_with(':')) colon = rest.size() - 1;
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(rest.substr(0, colon));
    rest.remove_prefix(colon);
    return name;
  }

  // `"name":`, `'name':` or `name:`, then nothing, "[]" or a comment.
  static std::optional<std::string> section_name(std::string_view rest) {
    std::optional<std::string> name;
    if (consume(rest, "\"")) {
      name = double_quoted(rest);
    } else if (consume(rest, "'")) {
      name = single_quoted(rest);
    } else {
      name = plain(rest);
    }
    if (!name || !consume(rest, ":")) return std::nullopt;
    return name;
  }

  bool in_packages_ = false;
  std::size_t key_indent_ = 0;
  bool in_section_ = false;
};

}  // namespace

Id Graph::intern(std::string_view name) {
  if (auto found = ids_.find(name); found != ids_.end()) return found->second;
  auto [it, added] = ids_.try_emplace(std::string(name), static_cast<Id>(names_.size()));
  if (added) {
    names_.emplace_back(name);
    entries_of_.emplace_back();
    holders_of_.emplace_back();
    sections_of_.emplace_back();
    hand_line_.push_back(0);
  }
  return it->second;
}

void Graph::add_entry(GeneratedSection section, std::size_t line, const EntryLine& parsed) {
  const Id id = static_cast<Id>(entries_.size());
  Entry e{.package = intern(parsed.package),
          .section = section,
          .line = line,
          .tried = std::string(parsed.tried),
          .component = std::string(parsed.component),
          .reason = std::string(parsed.reason),
          .names_package = parsed.names_package,
          .target = 0,
          .bound = std::string(parsed.bound)};
  if (parsed.names_package) {
    e.target = intern(parsed.target);
    if (section == GeneratedSection::LibraryAndExe) holders_of_[e.target].push_back(id);
  } else {
    const Id dep = intern(parsed.target);
    std::string release = fmt::format("{}-{}", parsed.target, parsed.version);
    auto [it, added] = release_ids_.try_emplace(release, static_cast<Id>(releases_.size()));
    if (added) {
      releases_.push_back(Release{dep, std::string(parsed.version), std::move(release)});
      naming_release_.emplace_back();
    }
    e.target = it->second;
    naming_release_[e.target].push_back(id);
  }
  entries_of_[e.package].push_back(id);
  entries_.push_back(std::move(e));
}

void Graph::add_not_understood(GeneratedSection section, std::size_t line, NotUnderstood odd) {
  const Id id = static_cast<Id>(entries_.size());
  Entry e{.package = intern(odd.package),
          .section = section,
          .line = line,
          .tried = {},
          .component = {},
          .reason = {},
          .names_package = false,
          .target = 0,
          .bound = {},
          .understood = false,
          .comment = std::move(odd.comment)};
  entries_of_[e.package].push_back(id);
  entries_.push_back(std::move(e));
}

Cause Graph::own_cause(Id entry) const {
  const Entry& e = entries_[entry];
  if (!e.understood) return Cause{false, entry, true};
  return Cause{!e.names_package, e.target};
}

Result<Graph> Graph::read(const std::string& build_constraints) {
  auto text = util::fs::read_shared(build_constraints, util::waiting_notice());
  if (!text) return text.error();
  return read_text(build_constraints, *text);
}

Result<Graph> Graph::read_text(const std::string& shown, std::string_view text) {
  Graph g;
  // Room for the names of a file of this size, so that the table of names
  // is not built again and again as it grows.
  g.ids_.reserve(text.size() / 64);
  // Line numbers of each section's content lines, as the pass meets them; the
  // sections found then give the same lines, in the same order.
  std::array<std::vector<std::size_t>, 3> numbers;
  std::vector<std::pair<std::string, std::size_t>> by_hand;
  SectionReader sections;
  auto file = split_sections(
      shown, text, Unclosed::Warn,
      [&](std::size_t number, std::string_view line, std::optional<GeneratedSection> section) {
        if (auto found = sections.line(line)) g.add_listing(std::move(found->section), found->package);
        if (section) {
          numbers[static_cast<std::size_t>(*section)].push_back(number);
        } else if (auto d = parse_disabled_package(line)) {
          by_hand.emplace_back(std::move(d->package), number);
        } else if (auto v = parse_versioned_bound(line)) {
          by_hand.emplace_back(std::move(v->package.name), number);
        }
      },
      Facts::Skip);
  if (!file) return file.error();
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const auto section = static_cast<GeneratedSection>(k);
    if (!file->found(section)) break;
    const auto& lines = file->sections[k];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (auto e = parse_entry(lines[i])) {
        g.add_entry(section, numbers[k][i], *e);
      } else if (auto odd = parse_not_understood(lines[i])) {
        g.add_not_understood(section, numbers[k][i], std::move(*odd));
      }
    }
  }
  if (file->facts.unclosed_warning) {
    if (auto s = util::print_err(*file->facts.unclosed_warning + "\n"); !s) return s.error();
  }
  for (auto& [name, line] : by_hand) {
    std::size_t& first = g.hand_line_[g.intern(name)];
    if (first == 0) first = line;
  }

  g.stamp_.assign(g.names_.size(), 0);
  g.compute_root_causes();
  return g;
}

void Graph::add_listing(std::string section, std::string_view package) {
  if (!section.empty()) {
    Maintenance key = Maintenance::from_name(std::move(section));
    Section s{.name = key.name, .maintainer = key.is_maintainer(), .handles = {}, .packages = {}};
    if (s.maintainer) s.handles = key.maintainer().mentions();
    sections_.push_back(std::move(s));
    return;
  }
  if (sections_.empty()) return;
  const Id sid = static_cast<Id>(sections_.size() - 1);
  const Id id = intern(package);
  auto& of = sections_of_[id];
  if (!of.empty() && of.back() == sid) return;  // listed twice in one section
  of.push_back(sid);
  sections_.back().packages.push_back(id);
}

std::optional<Id> Graph::find(std::string_view name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<Id> Graph::find_release(std::string_view name) const {
  auto it = release_ids_.find(std::string(name));
  if (it == release_ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Graph::disabled_by_hand(Id package) const {
  if (hand_line_[package] == 0) return std::nullopt;
  return hand_line_[package];
}

bool Graph::has_library_entry(Id package) const {
  return std::any_of(entries_of_[package].begin(), entries_of_[package].end(),
                     [&](Id e) { return entries_[e].section == GeneratedSection::LibraryAndExe; });
}

State Graph::state(Id package) const {
  if (disabled_by_hand(package)) return State::DisabledByHand;
  if (!sections_of_[package].empty()) return State::NotDisabled;
  return State::NotInFile;
}

void Graph::order_by_name(std::vector<Cause>& causes) const {
  std::sort(causes.begin(), causes.end(), [&](Cause a, Cause b) {
    const auto& na = cause_name(a);
    const auto& nb = cause_name(b);
    if (na != nb) return na < nb;
    if (a.release != b.release) return a.release < b.release;
    if (a.not_understood != b.not_understood) return a.not_understood < b.not_understood;
    return a.id < b.id;
  });
  causes.erase(std::unique(causes.begin(), causes.end()), causes.end());
}

// Tarjan's algorithm, without recursion (chains run to tens of thousands),
// over the packages that have library entries; an edge goes from a package to
// the disabled package that one of its library entries names, when that one
// has library entries too. Groups come out sinks first, so the causes of every
// group a group leads to are known when it is reached.
// Tarjan's strongly connected components over the library entries that lead
// from a package to another one with library entries, with a stack of its
// own instead of recursion: the packages that hold each other back form one
// group and share one answer, computed when the group closes.
class Graph::RootCauseSearch {
 public:
  explicit RootCauseSearch(Graph& g)
      : g_(g),
        library_(g.names_.size(), 0),
        index_(library_.size(), kUnset),
        low_(library_.size(), 0),
        group_(library_.size(), kUnset),
        on_stack_(library_.size(), 0) {
    for (const Entry& e : g.entries_)
      if (e.section == GeneratedSection::LibraryAndExe) library_[e.package] = 1;
  }

  void run() {
    for (Id start = 0; start < library_.size(); ++start) {
      if (!library_[start] || index_[start] != kUnset) continue;
      visit(start);
      while (!frames_.empty()) step();
    }
    g_.entry_causes_.resize(g_.entries_.size());
    for (Id e = 0; e < g_.entries_.size(); ++e) {
      const Entry& entry = g_.entries_[e];
      if (follows(entry)) {
        g_.entry_causes_[e] = group_causes_[group_[entry.target]];
      } else {
        g_.entry_causes_[e] = {g_.own_cause(e)};
      }
    }
  }

 private:
  static constexpr std::uint32_t kUnset = UINT32_MAX;
  struct Frame {
    Id package;
    std::size_t next;  // into entries_of_
  };

  // An entry whose causes are those of the package it names.
  bool follows(const Entry& entry) const {
    return entry.understood && entry.names_package && library_[entry.target];
  }

  // The package a library entry leads to, in the search.
  std::optional<Id> leads_to(Id e) const {
    const Entry& entry = g_.entries_[e];
    if (entry.section != GeneratedSection::LibraryAndExe || !entry.names_package || !library_[entry.target])
      return std::nullopt;
    return entry.target;
  }

  void visit(Id p) {
    index_[p] = low_[p] = counter_++;
    stack_.push_back(p);
    on_stack_[p] = 1;
    frames_.push_back(Frame{p, 0});
  }

  // Follows the next entry of the package on top, or, when it has none left,
  // closes it.
  void step() {
    Frame& f = frames_.back();
    const auto& out = g_.entries_of_[f.package];
    if (f.next < out.size()) {
      const Id from = f.package;
      follow(from, out[f.next++]);
      return;
    }
    const Id done = f.package;
    frames_.pop_back();
    if (!frames_.empty()) low_[frames_.back().package] = std::min(low_[frames_.back().package], low_[done]);
    if (low_[done] == index_[done]) close_group(done);
  }

  void follow(Id from, Id e) {
    const auto to = leads_to(e);
    if (!to) return;
    if (index_[*to] == kUnset) {
      visit(*to);
    } else if (on_stack_[*to]) {
      low_[from] = std::min(low_[from], index_[*to]);
    }
  }

  // The group whose first package is `root`: its members leave the stack,
  // and its causes are their own and those of the groups they lead to.
  void close_group(Id root) {
    const auto g = static_cast<std::uint32_t>(group_causes_.size());
    std::vector<Id> members;
    Id m;
    do {
      m = stack_.back();
      stack_.pop_back();
      on_stack_[m] = 0;
      group_[m] = g;
      members.push_back(m);
    } while (m != root);
    // Only once every member is in the group: an entry between two of them
    // adds nothing.
    std::vector<Cause> causes;
    for (Id p : members) add_causes_of(p, g, causes);
    g_.order_by_name(causes);
    group_causes_.push_back(std::move(causes));
  }

  void add_causes_of(Id p, std::uint32_t g, std::vector<Cause>& causes) const {
    for (Id e : g_.entries_of_[p]) {
      const Entry& entry = g_.entries_[e];
      if (entry.section != GeneratedSection::LibraryAndExe) continue;
      if (!follows(entry)) {
        causes.push_back(g_.own_cause(e));
      } else if (group_[entry.target] != g) {
        const auto& more = group_causes_[group_[entry.target]];
        causes.insert(causes.end(), more.begin(), more.end());
      }
    }
  }

  Graph& g_;
  std::vector<char> library_;  // whether a package has library entries
  std::vector<std::uint32_t> index_, low_, group_;
  std::vector<char> on_stack_;
  std::vector<Id> stack_;
  std::vector<Frame> frames_;
  std::vector<std::vector<Cause>> group_causes_;
  std::uint32_t counter_ = 0;
};

void Graph::compute_root_causes() { RootCauseSearch(*this).run(); }

const std::vector<Cause>& Graph::root_causes(Id entry) const { return entry_causes_[entry]; }

std::vector<Cause> Graph::package_root_causes(Id package) const {
  std::vector<Cause> causes;
  for (Id e : entries_of_[package]) {
    const auto& more = entry_causes_[e];
    causes.insert(causes.end(), more.begin(), more.end());
  }
  // At the top of a chain, a package is its own cause.
  if (entries_of_[package].empty() && (disabled_by_hand(package) || !holders_of_[package].empty()))
    causes.push_back(Cause{false, package});
  order_by_name(causes);
  return causes;
}

std::vector<Id> Graph::holds_back(Cause what) const {
  // One traversal from the root with a stamp per package: distinct, and a
  // cycle ends where it meets a package seen before.
  if (++epoch_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    epoch_ = 1;
  }
  std::vector<Id> found;
  auto visit = [&](Id e) {
    if (entries_[e].section != GeneratedSection::LibraryAndExe) return;
    const Id p = entries_[e].package;
    if (stamp_[p] == epoch_) return;
    stamp_[p] = epoch_;
    found.push_back(p);
  };
  if (what.not_understood) {
    visit(what.id);  // its own package, when the entry is a library entry
  } else if (what.release) {
    for (Id e : naming_release_[what.id]) visit(e);
  } else {
    stamp_[what.id] = epoch_;  // a package does not hold itself back
    for (Id e : holders_of_[what.id]) visit(e);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (Id e : holders_of_[found[i]]) visit(e);
  }
  std::sort(found.begin(), found.end(), [&](Id a, Id b) { return names_[a] < names_[b]; });
  return found;
}

std::string Graph::cause_text(Cause c) const {
  if (c.not_understood)
    return fmt::format("{} (reason not understood, line {})", cause_name(c), entries_[c.id].line);
  if (c.release) return releases_[c.id].name;
  const std::string& n = names_[c.id];
  if (has_library_entry(c.id)) return n;
  switch (state(c.id)) {
    case State::DisabledByHand:
      return fmt::format("{} (disabled by hand, line {})", n, hand_line_[c.id]);
    case State::NotDisabled:
      return n + " (not disabled)";
    case State::NotInFile:
      break;
  }
  return n + " (not in build-constraints.yaml)";
}

std::vector<std::string> Graph::all_names() const {
  std::vector<std::string> all = names_;
  for (const Release& r : releases_) all.push_back(r.name);
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace velmark::entry_graph
