// `site`'s plan: which page each section, package and root cause gets.
#include <algorithm>
#include <set>

#include "command/site.hpp"
#include "command/site_names.hpp"

namespace velmark::command::site {

// Part of the key of cause_rows, because an id alone is ambiguous: package 0 gives {0, 0} and
// release 0 gives {1, 0}. not_understood is tested first, so it wins whatever release says.
int kind(Cause c) { return c.not_understood ? 2 : c.release ? 1 : 0; }

std::optional<std::size_t> Site::cause_row(Cause c) const {
  auto it = cause_rows.find({kind(c), c.id});
  if (it == cause_rows.end()) return std::nullopt;
  return it->second;
}

namespace {

// "<name>.html", or "<name>-2.html" where an earlier page took that file
// (a package and a release may share a name).
std::string unique_file(const std::string& name, std::set<std::string>& taken) {
  // An empty name would make a hidden ".html".
  std::string file = name.empty() ? "-" : file_name(name);
  std::string candidate = file;
  // For a repeated name "a" this tries a-2, then a-3, until one is free. The suffixed name goes
  // into the set too, so a later "a-2" becomes a-2-2.
  for (unsigned n = 2; taken.contains(candidate); ++n) candidate = file + "-" + std::to_string(n);
  taken.insert(candidate);
  return candidate + ".html";
}

void plan_maintainers(Site& s) {
  s.maintainers = questions::maintainer_blocks(s.g);
  std::vector<SlugSource> sources;
  for (const auto& block : s.maintainers) {
    if (block.section) {
      const auto& section = s.g.sections()[*block.section];
      sources.push_back(SlugSource{section.name, section.handles});
    } else {
      sources.push_back(SlugSource{"No maintainer", {}});
    }
  }
  for (auto& slug : slugs(sources)) s.maintainer_files.push_back(slug + ".html");
  s.package_blocks.resize(s.g.package_count());
  for (std::size_t b = 0; b < s.maintainers.size(); ++b) {
    const auto& block = s.maintainers[b];
    std::vector<Id> packages;
    if (block.section) {
      packages = s.g.sections()[*block.section].packages;
    } else {
      for (Id e : block.entries) packages.push_back(s.g.entry(e).package);
    }
    // Blocks are visited in ascending order, so a repeat of b can only be the last element. That
    // check alone keeps each list sorted and free of duplicates when several entries of a block
    // share a package.
    for (Id p : packages)
      if (s.package_blocks[p].empty() || s.package_blocks[p].back() != b) s.package_blocks[p].push_back(b);
  }
}

}  // namespace

Site plan(const Graph& g, std::string file) {
  Site s{.g = g, .file = std::move(file)};
  s.causes = questions::causes(g, std::nullopt);
  plan_maintainers(s);

  std::set<std::string> taken;
  s.package_files.resize(g.package_count());
  // An empty string means no page yet, so giving a package a page twice keeps its first file name.
  auto give = [&](Id p) {
    if (s.package_files[p].empty()) s.package_files[p] = unique_file(g.name(p), taken);
  };
  // Entry order decides who gets the unsuffixed name. A package that is in no entry, neither as
  // its subject nor as its target, keeps an empty file name.
  for (const auto& e : g.entries()) {
    give(e.package);
    if (e.names_package) give(e.target);
  }
  // Causes are numbered afresh, so a cause's file may have the same name as a package's.
  taken.clear();
  for (std::size_t r = 0; r < s.causes.size(); ++r) {
    const Cause c = s.causes[r].cause;
    s.cause_files.push_back(unique_file(g.cause_name(c), taken));
    s.cause_rows[{kind(c), c.id}] = r;
  }
  // name_rank is the inverse of the sorted order: for ids 0, 1, 2 named c, a, b, by_name is {1, 2,
  // 0} and name_rank is {2, 0, 1}.
  std::vector<Id> by_name(g.package_count());
  for (Id p = 0; p < by_name.size(); ++p) by_name[p] = p;
  std::sort(by_name.begin(), by_name.end(), [&](Id a, Id b) { return g.name(a) < g.name(b); });
  s.name_rank.resize(g.package_count());
  for (std::size_t i = 0; i < by_name.size(); ++i) s.name_rank[by_name[i]] = static_cast<std::uint32_t>(i);
  s.stamp.assign(g.package_count(), 0);
  s.pictures.resize(s.causes.size());
  s.folded.resize(s.causes.size());
  return s;
}

}  // namespace velmark::command::site
