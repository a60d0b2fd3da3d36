#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "error.hpp"

namespace velmark::cli {
namespace {

constexpr const char* kProgram = "velmark";
constexpr const char* kSummary = "Automates generation of bounds in  build-constraints.yaml";
constexpr const char* kHelpSummary = "Print this message or the help of the given subcommand";
constexpr const char* kBuildConstraintsDefault = "build-constraints.yaml";
constexpr const char* kSnapshotsDefault = "../tarvel-snapshots";
constexpr const char* kModeReason = "Matching variant not found";

// Shown by `--help` in place of the summary.
constexpr const char* kAddLoopLong =
    "Like `add` but runs grovik internally, looping until there are no more bounds failures.\n"
    "\n"
    "Pass `--clear` to remove all generated bounds (updating anything that is out of date).";

const char* long_description(const CLI::App* app) {
  if (app->get_parent() != nullptr && app->get_name() == "add-loop") return kAddLoopLong;
  return nullptr;
}

// ---------------------------------------------------------------- rendering

bool is_help_option(const CLI::App* app, const CLI::Option* opt) {
  return opt == app->get_help_ptr() || opt == app->get_help_all_ptr();
}

bool is_flag(const CLI::Option* opt) { return opt->get_expected_max() == 0; }

std::string command_path(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent())
    path = p->get_name() + " " + path;
  return path;
}

std::string positional_text(const CLI::Option* opt) {
  const std::string name = opt->get_type_name();
  return opt->get_required() ? "<" + name + ">" : "[" + name + "]";
}

// How an option is written in help and in messages: "--mode <MODE>".
std::string option_text(const CLI::Option* opt) {
  if (opt->get_positional()) return positional_text(opt);
  std::string text =
      opt->get_lnames().empty() ? "-" + opt->get_snames().front() : "--" + opt->get_lnames().front();
  if (!is_flag(opt)) text += " <" + opt->get_type_name() + ">";
  return text;
}

std::vector<const CLI::Option*> positionals(const CLI::App* app) {
  return app->get_options([](const CLI::Option* o) { return o->get_positional(); });
}

std::vector<const CLI::App*> subcommands(const CLI::App* app) {
  return app->get_subcommands([](const CLI::App*) { return true; });
}

std::string usage_line(const CLI::App* app) {
  std::string line = "Usage: " + command_path(app) + " [OPTIONS]";
  for (const CLI::Option* opt : positionals(app)) line += " " + positional_text(opt);
  if (!subcommands(app).empty()) line += " <SUBCOMMAND>";
  return line;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two aligned columns, indented by two blanks; no trailing blanks.
std::string table(const Rows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += "  " + left;
    if (!right.empty()) text += std::string(width - left.size() + 2, ' ') + right;
    text += '\n';
  }
  return text;
}

std::string render_help(const CLI::App* app, bool long_form) {
  const char* long_text = long_description(app);
  std::string text = long_form && long_text != nullptr ? long_text : app->get_description();
  text += "\n\n" + usage_line(app) + "\n";

  Rows arguments;
  for (const CLI::Option* opt : positionals(app)) arguments.emplace_back(positional_text(opt), "");
  if (!arguments.empty()) text += "\nArguments:\n" + table(arguments);

  Rows commands;
  for (const CLI::App* sub : subcommands(app)) commands.emplace_back(sub->get_name(), sub->get_description());
  if (!commands.empty()) text += "\nSubcommands:\n" + table(commands);

  Rows options;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional() || is_help_option(app, opt)) continue;
    std::string left = opt->get_snames().empty() ? "    " : "-" + opt->get_snames().front() + ", ";
    left += option_text(opt);
    std::string right;
    if (!opt->get_default_str().empty()) right = "[default: " + opt->get_default_str() + "]";
    if (opt->get_single_name() == "mode") right += " [possible values: text, cabal]";
    options.emplace_back(std::move(left), std::move(right));
  }
  std::string help = "Print help";
  if (long_text != nullptr) help += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  options.emplace_back("-h, --help", help);
  text += "\nOptions:\n" + table(options);
  return text;
}

class HelpFormatter : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    return render_help(app, mode == CLI::AppFormatMode::All);
  }
};

Exit usage_error(const CLI::App* app, const std::string& message) {
  return Exit{2, "",
              "error: " + message + "\n\n" + usage_line(app) + "\n\nFor more information, try '" +
                  command_path(app) + " --help'.\n"};
}

// The entry's own errors are reported against a fresh tree, at its root.
Exit root_error(const std::string& message) {
  const auto app = make_app();
  return usage_error(app.get(), message);
}

// ------------------------------------------------------------- the tree

CLI::Option* once(CLI::Option* opt) { return opt->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

CLI::Option* add_value(CLI::App* app, const std::string& names, const std::string& value_name,
                       const char* default_value = nullptr) {
  CLI::Option* opt = app->add_option(names)->type_name(value_name);
  if (default_value != nullptr) opt->default_str(default_value);
  return once(opt);
}

CLI::Option* add_positional(CLI::App* app, const std::string& id, const std::string& value_name) {
  return once(app->add_option(id)->type_name(value_name)->required());
}

CLI::Option* add_flag(CLI::App* app, const std::string& names) {
  return once(app->add_flag(names)->disable_flag_override());
}

void add_build_constraints(CLI::App* app) {
  add_value(app, "-b,--build-constraints", "BUILD_CONSTRAINTS", kBuildConstraintsDefault);
}

// ------------------------------------------------------ errors of the parser

// The chain of selected commands from the root down.
std::vector<const CLI::App*> selected_chain(const CLI::App& root) {
  std::vector<const CLI::App*> chain{&root};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

std::string unexpected(const std::string& word) {
  if (word.size() > 1 && word.front() == '-') return "Unknown option '" + word + "'";
  return "Unexpected argument '" + word + "'";
}

// The parser names the option at the start of its message, as "--name:"
// (a missing value) or as "name was given" (a value given to a flag).
const CLI::Option* named_in_message(const CLI::App* app, const std::string& message) {
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional()) continue;
    if (message.rfind(opt->get_name() + ":", 0) == 0) return opt;
    for (const std::string& name : opt->get_lnames())
      if (message.rfind(name + " was given", 0) == 0) return opt;
  }
  return nullptr;
}

Exit from_error(const CLI::App& root, const CLI::ParseError& e) {
  const auto chain = selected_chain(root);
  const CLI::App* app = chain.back();

  if (dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr) return Exit{0, render_help(app, true), ""};
  if (dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr) return Exit{0, render_help(app, false), ""};

  // Words that no command took: an unknown option, a surplus argument, or
  // (at the root) a subcommand that does not exist.
  for (const CLI::App* a : chain) {
    const auto left = a->remaining(false);
    if (left.empty()) continue;
    const std::string& word = left.front();
    if (a == &root && root.get_subcommands().empty() && !(word.size() > 1 && word.front() == '-'))
      return usage_error(a, "The subcommand '" + word + "' wasn't recognized");
    return usage_error(a, unexpected(word));
  }

  if (app == &root) return Exit{2, "", render_help(&root, false)};

  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    std::vector<std::string> missing;
    for (const CLI::Option* opt : positionals(app))
      if (opt->get_required() && opt->count() == 0) missing.push_back(positional_text(opt));
    if (missing.size() == 1)
      return usage_error(app, "The following required argument was not provided: " + missing[0]);
    if (!missing.empty()) {
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
      return usage_error(app, "The following required arguments were not provided: " + list);
    }
  }

  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    for (const CLI::Option* opt : app->get_options())
      if (!is_help_option(app, opt) && opt->count() > 1)
        return usage_error(app, "The argument '" + option_text(opt) + "' was given more than once");
    if (const CLI::Option* opt = named_in_message(app, e.what())) {
      if (is_flag(opt)) return usage_error(app, "The argument '" + option_text(opt) + "' takes no value");
      return usage_error(app,
                         "The argument '" + option_text(opt) + "' requires a value but none was supplied");
    }
  }

  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    const CLI::Option* mode = app->get_option_no_throw("--mode");
    if (mode != nullptr && mode->count() > 0)
      return usage_error(app, "Invalid value '" + mode->results().front() + "' for '" + option_text(mode) +
                                  "': " + kModeReason);
  }

  return usage_error(app, e.what());
}

// The value options' long names, as written on the command line.
std::set<std::string> long_value_options(const CLI::App* app) {
  std::set<std::string> names;
  for (const CLI::Option* opt : app->get_options())
    if (!opt->get_positional() && !is_flag(opt))
      for (const std::string& name : opt->get_lnames()) names.insert("--" + name);
  for (const CLI::App* sub : subcommands(app)) names.merge(long_value_options(sub));
  return names;
}

// "--name=" with nothing after the sign is an empty value; the parser would
// take the next word instead.
std::vector<std::string> parser_words(const CLI::App& root, const std::vector<std::string>& args) {
  const auto options = long_value_options(&root);
  std::vector<std::string> words;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") options_end = true;
    if (!options_end && !arg.empty() && arg.back() == '=' &&
        options.count(arg.substr(0, arg.size() - 1)) > 0) {
      words.push_back(arg.substr(0, arg.size() - 1));
      words.emplace_back();
    } else {
      words.push_back(arg);
    }
  }
  std::reverse(words.begin(), words.end());  // the parser takes them last first
  return words;
}

Parsed help_topic(const CLI::App& root) {
  const CLI::App* help = root.get_subcommand("help");
  const CLI::Option* topic = help->get_option("subcommand");
  if (topic->count() == 0) return Exit{0, render_help(&root, false), ""};
  const std::string& name = topic->results().front();
  for (const CLI::App* sub : subcommands(&root))
    if (sub->get_name() == name) return Exit{0, render_help(sub, true), ""};
  return usage_error(help, "The subcommand '" + name + "' wasn't recognized");
}

struct Missing {
  std::string id;
};

const CLI::Option* find(const CLI::App* app, const std::string& id) {
  for (const CLI::Option* opt : app->get_options())
    if (opt->get_single_name() == id) return opt;
  return nullptr;
}

std::optional<std::string> maybe_value(const CLI::App* app, const std::string& id) {
  const CLI::Option* opt = find(app, id);
  if (opt == nullptr) return std::nullopt;
  if (opt->count() > 0) return opt->results().empty() ? std::string() : opt->results().front();
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::nullopt;
}

std::string value(const CLI::App* app, const std::string& id) {
  auto v = maybe_value(app, id);
  if (!v) throw Missing{id};
  return std::move(*v);
}

bool flag(const CLI::App* app, const std::string& id) {
  const CLI::Option* opt = find(app, id);
  return opt != nullptr && opt->count() > 0;
}

struct InvalidValue {
  std::string id;
  std::string reason;
};

Mode mode_value(const CLI::App* app) {
  const auto mode = parse_mode(value(app, "mode"));
  if (!mode) throw InvalidValue{"mode", kModeReason};
  return *mode;
}

Opt opt_of(const std::string& name, const CLI::App* s) {
  const auto bc = [s] { return value(s, "build-constraints"); };
  if (name == "add") return Add{bc()};
  if (name == "add-loop") return AddLoop{bc(), flag(s, "clear")};
  if (name == "affected") return Affected{bc(), value(s, "older"), value(s, "newer")};
  if (name == "clear") return Clear{bc()};
  if (name == "diff-snapshot")
    return DiffSnapshot{value(s, "older"), value(s, "newer"), mode_value(s), maybe_value(s, "ignore-file")};
  if (name == "disabled") return Disabled{bc()};
  if (name == "grandfather") return Grandfather{bc()};
  if (name == "maintainers") return Maintainers{bc()};
  if (name == "multiple") return Multiple{bc()};
  if (name == "outdated") return Outdated{bc(), maybe_value(s, "ignore-file")};
  if (name == "package-info")
    return PackageInfo{value(s, "tarvel-snapshots-path"), bc(), flag(s, "no-search-snapshots"),
                       value(s, "package")};
  throw std::invalid_argument(name);
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
  if (text == "text") return Mode::Text;
  if (text == "cabal") return Mode::Cabal;
  return std::nullopt;
}

std::unique_ptr<CLI::App> make_app() {
  auto app = std::make_unique<CLI::App>(kSummary, kProgram);
  // Subcommands copy these when they are created.
  app->set_help_flag("-h", "Print help");
  app->set_help_all_flag("--help", "Print help");
  app->formatter(std::make_shared<HelpFormatter>());
  app->require_subcommand(1);

  add_build_constraints(app->add_subcommand(
      "add", "Reads `grovik` bounds failures from from stdin and disabled packages accordingly"));

  CLI::App* add_loop = app->add_subcommand(
      "add-loop", "Like `add` but runs grovik internally, looping until there are no more bounds failures");
  add_build_constraints(add_loop);
  add_flag(add_loop, "--clear");

  CLI::App* affected = app->add_subcommand(
      "affected",
      "Takes the diff of two snapshots and produces packages + maintainers of any removed packages, to be "
      "able to ping all affected maintainers");
  add_build_constraints(affected);
  add_positional(affected, "older", "OLDER");
  add_positional(affected, "newer", "NEWER");

  add_build_constraints(
      app->add_subcommand("clear", "Removes all bounds that were generated by `add` from build-constraints"));

  CLI::App* diff = app->add_subcommand(
      "diff-snapshot",
      "Produces a diff between two snapshots, showing added, removed, and up/down-graded packages");
  add_positional(diff, "older", "OLDER");
  add_positional(diff, "newer", "NEWER");
  add_value(diff, "--mode", "MODE", "text")
      ->check(CLI::Validator(
          [](std::string& v) { return parse_mode(v) ? std::string() : std::string(kModeReason); }, "",
          "mode"));
  add_value(diff, "--ignore-file", "IGNORE_FILE");

  add_build_constraints(app->add_subcommand(
      "disabled", "Print the number of reverse dependencies that are blocked by disabled packages"));
  add_build_constraints(app->add_subcommand(
      "grandfather",
      "Prints packages that are mentioned in comments but not elsewhere in a format that can be pasted into "
      "Grandfathered Dependencies"));
  add_build_constraints(
      app->add_subcommand("maintainers", "Prints maintainer sections with missing github handles"));
  add_build_constraints(
      app->add_subcommand("multiple", "Prints packages that are part of multiple maintainer sections"));

  CLI::App* outdated =
      app->add_subcommand("outdated", "Finds mentioned package versions that are out of date");
  add_build_constraints(outdated);
  add_value(outdated, "--ignore-file", "IGNORE_FILE");

  CLI::App* info = app->add_subcommand(
      "package-info", "Dig out info about a package. The snapshot queries take a lot of time");
  add_value(info, "-s,--tarvel-snapshots-path", "TARVEL_SNAPSHOTS_PATH", kSnapshotsDefault);
  add_build_constraints(info);
  add_flag(info, "-n,--no-search-snapshots");
  add_positional(info, "package", "PACKAGE");

  CLI::App* help = app->add_subcommand("help", kHelpSummary);
  once(help->add_option("subcommand")->type_name("SUBCOMMAND"));
  return app;
}

Parsed to_opt(const CLI::App& root) {
  const auto selected = root.get_subcommands();
  if (selected.empty()) return root_error("A subcommand is required but one was not provided.");
  const CLI::App* sub = selected.front();
  const std::string name = sub->get_name();
  try {
    return opt_of(name, sub);
  } catch (const Missing& m) {
    return root_error("The following required argument was not provided: " + m.id);
  } catch (const InvalidValue& v) {
    return root_error("Invalid value for " + v.id + ": " + v.reason);
  } catch (const std::invalid_argument&) {
    return root_error("The subcommand '" + name + "' wasn't recognized");
  }
}

Parsed parse_args(const std::vector<std::string>& args) {
  const auto app = make_app();
  auto words = parser_words(*app, args);
  try {
    app->parse(words);
  } catch (const CLI::ParseError& e) {
    return from_error(*app, e);
  }
  if (app->got_subcommand("help")) return help_topic(*app);
  return to_opt(*app);
}

}  // namespace velmark::cli
