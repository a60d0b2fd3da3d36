// The adapter between the command table and CLI11: the only code that
// includes the parser library, since its header is slow to compile.
#include "cli/parser.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <utility>

#include "cli/context.hpp"
#include "util/suggest.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace velmark::cli {
namespace {

// The reason given for a value that is not one of an argument's accepted values.
constexpr const char* kNotAccepted = "Matching variant not found";

using util::joined;

// The table's command for a node of the parsed tree.
const Command& command_of(const CLI::App* app) {
  if (app->get_parent() == nullptr) return table().root;
  const Command* command = find_command(app->get_name());
  return command != nullptr ? *command : table().root;
}

CLI::Option* once(CLI::Option* opt) { return opt->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

void add_args(CLI::App* app, const Command& command) {
  for (const Arg& arg : command.args) {
    if (arg.kind == Kind::Positional) {
      CLI::Option* opt = once(app->add_option(arg.id)->type_name(arg.value_name));
      if (arg.required) opt->required();
      if (arg.repeats) opt->expected(1, -1)->allow_extra_args();
      continue;
    }
    std::string names = "--" + arg.id;
    if (arg.short_name != 0) names = std::string("-") + arg.short_name + "," + names;
    // A flag given a value is found after the parse (flag_with_value), so
    // that the error can name it.
    if (arg.kind == Kind::Flag) {
      once(app->add_flag(names));
      continue;
    }
    CLI::Option* opt = once(app->add_option(names)->type_name(arg.value_name));
    if (arg.default_value) opt->default_str(*arg.default_value);
    if (!arg.accepted.empty()) {
      opt->check(CLI::Validator(
          [accepted = arg.accepted](std::string& v) {
            return std::find(accepted.begin(), accepted.end(), v) != accepted.end()
                       ? std::string()
                       : std::string(kNotAccepted);
          },
          "", arg.id));
    }
  }
}

const CLI::Option* find(const CLI::App* app, const std::string& id) {
  for (const CLI::Option* opt : app->get_options())
    if (opt->get_single_name() == id) return opt;
  return nullptr;
}

// The value given or defaulted; for a flag that was given, "true".
std::optional<std::string> value_of(const CLI::App* app, const Arg& arg) {
  const CLI::Option* opt = find(app, arg.id);
  if (opt == nullptr) return std::nullopt;
  if (opt->count() > 0) {
    if (arg.kind == Kind::Flag) return "true";
    return opt->results().empty() ? std::string() : opt->results().front();
  }
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::nullopt;
}

bool is_option_word(const std::string& word) { return word.size() > 1 && word.front() == '-'; }

// The message, then any hints, each on a line of its own.
Exit usage_error(const Command& command, const std::string& message,
                 const std::vector<std::string>& hints = {}) {
  std::string text = "error: " + message + "\n";
  for (const auto& hint : hints) text += hint + "\n";
  text +=
      "\n" + usage_line(command) + "\n\nFor more information, try '" + command_path(command) + " --help'.\n";
  return Exit{2, "", text};
}

Exit usage_error(const CLI::App* app, const std::string& message,
                 const std::vector<std::string>& hints = {}) {
  return usage_error(command_of(app), message, hints);
}

// "Did you mean 'add-loop'?" when one of the names is near the word.
std::vector<std::string> suggestion(std::string_view word, const std::vector<std::string>& names) {
  if (auto name = util::did_you_mean(word, names)) return {"Did you mean '" + *name + "'?"};
  return {};
}

// The hints for a word that the command did not take; `given` are the words
// that it did take, which the hint for standard input repeats.
std::vector<std::string> unexpected_hints(const Command& command, const std::string& word, bool after_end,
                                          const std::vector<std::string>& given) {
  if (word.starts_with("--") && !after_end) {
    std::vector<std::string> long_names;
    for (auto& w : option_words(command))
      if (w.starts_with("--")) long_names.push_back(std::move(w));
    return suggestion(std::string_view(word).substr(0, word.find('=')), long_names);
  }
  // Input that comes on standard input, not as a file name.
  if ((after_end || !is_option_word(word)) && !command.reads_stdin.empty()) {
    std::string line = command_path(command);
    for (const auto& w : given) line += " " + shell_word(w);
    return {command.name + " reads " + command.reads_stdin + " from standard input: " + line + " < " +
            shell_word(word)};
  }
  return {};
}

// The entry's own errors are reported at the root.
Exit root_error(const std::string& message) { return usage_error(table().root, message); }

// The chain of selected commands from the root down.
std::vector<const CLI::App*> selected_chain(const CLI::App& root) {
  std::vector<const CLI::App*> chain{&root};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

// After "--" every word is an argument, whatever it looks like.
std::string unexpected(const std::string& word, bool after_end) {
  if (is_option_word(word) && !after_end) return "Unknown option '" + word + "'";
  return "Unexpected argument '" + word + "'";
}

// Where the words end for the options ("--"), or the number of words.
std::size_t options_end(const std::vector<std::string>& words) {
  return static_cast<std::size_t>(std::find(words.begin(), words.end(), "--") - words.begin());
}

// Whether `word` is an option that takes the next word as its value.
bool takes_next_word(const Command& command, const std::string& word) {
  return std::any_of(command.args.begin(), command.args.end(), [&](const Arg& arg) {
    return arg.kind == Kind::Option &&
           (word == "--" + arg.id || (arg.short_name != 0 && word == std::string{'-', arg.short_name}));
  });
}

// The root's options that take a value ("--color", "-C", "--directory"), as
// separate words.
bool is_root_value_option(const std::string& word) { return takes_next_word(table().root, word); }

// How many words a root option at the start of `word` takes: 2 for "-C DIR"
// or "--color WHEN", 1 for "-CDIR" or "--color=WHEN", 0 for no root option.
std::size_t root_option_words(const std::string& word) {
  if (is_root_value_option(word)) return 2;
  for (const Arg& arg : table().root.args) {
    if (arg.kind != Kind::Option) continue;
    if (word.starts_with("--" + arg.id + "=")) return 1;
    if (arg.short_name != 0 && word.size() > 2 && word[0] == '-' && word[1] == arg.short_name) return 1;
  }
  return 0;
}

// Where the subcommand's name stands: the first word before "--" that is
// neither an option nor the value of a root option.
std::size_t subcommand_at(const std::vector<std::string>& words) {
  const std::size_t end = options_end(words);
  for (std::size_t i = 0; i < end; ++i) {
    if (!is_option_word(words[i])) return i;
    if (is_root_value_option(words[i])) ++i;
  }
  return words.size();
}

// The root's options may follow the subcommand, as in git: they are moved
// before it, in their order, so that the parser takes them as the root's.
// Words after "--" stay where they are.
std::vector<std::string> root_options_first(std::vector<std::string> words) {
  const std::size_t sub = subcommand_at(words);
  const std::size_t end = options_end(words);
  if (sub >= end) return words;
  std::vector<std::string> root(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(sub));
  std::vector<std::string> rest;
  for (std::size_t i = sub; i < words.size(); ++i) {
    const std::size_t n = i > sub && i < end ? root_option_words(words[i]) : 0;
    if (n == 0 || i + n > end) {
      rest.push_back(words[i]);
      continue;
    }
    root.insert(root.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                words.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n - 1;
  }
  root.insert(root.end(), rest.begin(), rest.end());
  return root;
}

// Where a word stands: its first place before "--", else its first after it.
std::size_t place_of(const std::vector<std::string>& words, const std::string& word) {
  const auto end = words.begin() + static_cast<std::ptrdiff_t>(options_end(words));
  auto it = std::find(words.begin(), end, word);
  if (it == end) it = std::find(end, words.end(), word);
  return static_cast<std::size_t>(it - words.begin());
}

// A flag takes no value: "--dry-run=1", "--help=x", "-h=x" and "--version=1"
// are usage errors of the command they are given to. The parser would take
// some of them as requests for the help or the version.
std::optional<Exit> flag_word_error(const Command& command, const std::string& word) {
  const auto equals = word.find('=');
  if (!is_option_word(word) || equals == std::string::npos) return std::nullopt;
  const bool long_form = word.starts_with("--");
  // "-n=1": a short letter, then the sign.
  if (!long_form && equals != 2) return std::nullopt;
  const std::size_t from = long_form ? 2 : 1;
  const std::string_view name = std::string_view(word).substr(from, equals - from);
  if (name == "help" || name == "h") return usage_error(command, "The argument '--help' takes no value");
  for (const Arg& arg : command.args) {
    const bool named =
        long_form ? arg.id == name : arg.short_name != 0 && name == std::string(1, arg.short_name);
    if (arg.kind == Kind::Flag && named)
      return usage_error(command, "The argument '" + arg_text(arg) + "' takes no value");
  }
  return std::nullopt;
}

std::optional<Exit> flag_given_a_value(const std::vector<std::string>& words) {
  const std::size_t sub = subcommand_at(words);
  const std::size_t end = options_end(words);
  const Command* command = &table().root;
  for (std::size_t i = 0; i < end; ++i) {
    if (i != sub) {
      if (auto exit = flag_word_error(*command, words[i])) return exit;
      continue;
    }
    command = find_command(words[i]);
    if (command == nullptr) return std::nullopt;  // the parser names it
  }
  return std::nullopt;
}

// `--version` (or `-V`) at the root, whatever else was given.
std::optional<Exit> version_request(const CLI::App& root) {
  const CLI::Option* version = root.get_option_no_throw("--version");
  if (version == nullptr || version->count() == 0) return std::nullopt;
  return Exit{0, std::string(kProgram) + " " + std::string(kVersion) + "\n", ""};
}

// A flag takes no value; the parser keeps what was written after "=" as
// its result instead of "true".
std::optional<Exit> flag_with_value(const std::vector<const CLI::App*>& chain) {
  for (const CLI::App* app : chain)
    for (const Arg& arg : command_of(app).args) {
      if (arg.kind != Kind::Flag) continue;
      const CLI::Option* opt = find(app, arg.id);
      if (opt == nullptr) continue;
      for (const std::string& result : opt->results())
        if (result != "true") return usage_error(app, "The argument '" + arg_text(arg) + "' takes no value");
    }
  return std::nullopt;
}

// The parser runs out of words when an option lacks its value. Parsed again
// with one more word that only that option can take, the option that took it
// is the one without a value.
const Arg* option_without_value(std::vector<std::string> words) {
  static const std::string kEnd = "\x01(no value)";
  words.push_back(kEnd);
  std::reverse(words.begin(), words.end());
  const auto app = make_app();
  try {
    app->parse(words);
  } catch (const CLI::Error&) {
  }
  for (const CLI::App* a : selected_chain(*app))
    for (const Arg& arg : command_of(a).args) {
      const CLI::Option* opt = arg.kind == Kind::Option ? find(a, arg.id) : nullptr;
      if (opt != nullptr &&
          std::find(opt->results().begin(), opt->results().end(), kEnd) != opt->results().end())
        return &arg;
    }
  return nullptr;
}

// The words after the subcommand's name that it took, as they were given:
// all but those left over.
std::vector<std::string> taken_words(const std::vector<std::string>& words,
                                     std::vector<std::string> leftover) {
  const std::size_t end = options_end(words);
  std::vector<std::string> given;
  for (std::size_t i = subcommand_at(words) + 1; i < words.size(); ++i) {
    if (i == end) continue;
    if (auto it = std::find(leftover.begin(), leftover.end(), words[i]); it != leftover.end()) {
      leftover.erase(it);
      continue;
    }
    given.push_back(words[i]);
  }
  return given;
}

// Words that no command took: an unknown option, a surplus argument, or (at
// the root) a subcommand that does not exist. The "--" that ends the
// options is none of them; a surplus argument after the subcommand's name is
// the subcommand's, also where the parser left it to the root.
std::optional<Exit> leftover_error(const CLI::App& root, const std::vector<const CLI::App*>& chain,
                                   const std::vector<std::string>& words) {
  std::vector<std::string> leftover;
  for (const CLI::App* a : chain)
    for (auto& word : a->remaining(false))
      if (word != "--") leftover.push_back(std::move(word));
  for (const CLI::App* a : chain) {
    auto left = a->remaining(false);
    std::erase(left, "--");
    if (left.empty()) continue;
    const std::string& word = left.front();
    const std::size_t at = place_of(words, word);
    const bool after_end = at > options_end(words) && at < words.size();
    if (a == &root && root.get_subcommands().empty() && !is_option_word(word))
      return usage_error(a, "The subcommand '" + word + "' wasn't recognized",
                         suggestion(word, command_names()));
    const CLI::App* owner = a == &root && chain.size() > 1 && at > subcommand_at(words) ? chain.back() : a;
    const std::vector<std::string> given =
        owner != &root ? taken_words(words, leftover) : std::vector<std::string>{};
    return usage_error(owner, unexpected(word, after_end),
                       unexpected_hints(command_of(owner), word, after_end, given));
  }
  return std::nullopt;
}

// The positional arguments that were required and not given.
std::optional<Exit> missing_error(const CLI::App* app, const Command& command) {
  std::vector<std::string> missing;
  for (const Arg& arg : command.args) {
    const CLI::Option* opt = find(app, arg.id);
    if (arg.kind == Kind::Positional && arg.required && opt != nullptr && opt->count() == 0)
      missing.push_back(arg_text(arg));
  }
  if (missing.size() == 1)
    return usage_error(app, "The following required argument was not provided: " + missing[0]);
  if (!missing.empty())
    return usage_error(app, "The following required arguments were not provided: " + joined(missing, ", "));
  return std::nullopt;
}

// An argument given twice, or an option without its value.
std::optional<Exit> mismatch_error(const CLI::App* app, const Command& command,
                                   const std::vector<std::string>& words) {
  for (const Arg& arg : command.args) {
    const CLI::Option* opt = find(app, arg.id);
    if (opt != nullptr && opt->count() > 1)
      return usage_error(app, "The argument '" + arg_text(arg) + "' was given more than once");
  }
  if (const Arg* arg = option_without_value(words))
    return usage_error(app, "The argument '" + arg_text(*arg) + "' requires a value but none was supplied");
  return std::nullopt;
}

// A value that is not one of its argument's accepted values; the value may
// be the root's (--color) or the subcommand's.
std::optional<Exit> not_accepted_error(const std::vector<const CLI::App*>& chain) {
  for (const CLI::App* a : chain)
    for (const Arg& arg : command_of(a).args) {
      const CLI::Option* opt = find(a, arg.id);
      if (arg.accepted.empty() || opt == nullptr || opt->count() == 0) continue;
      const std::string& given = opt->results().front();
      if (std::find(arg.accepted.begin(), arg.accepted.end(), given) != arg.accepted.end()) continue;
      std::vector<std::string> hints = {"  [possible values: " + joined(arg.accepted, ", ") + "]"};
      for (auto& hint : suggestion(given, arg.accepted)) hints.push_back(std::move(hint));
      return usage_error(a, "Invalid value '" + given + "' for '" + arg_text(arg) + "': " + kNotAccepted,
                         hints);
    }
  return std::nullopt;
}

template <class E>
bool is(const CLI::ParseError& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

Exit from_error(const CLI::App& root, const CLI::ParseError& e, const std::vector<std::string>& words) {
  const auto chain = selected_chain(root);
  const CLI::App* app = chain.back();
  const Command& command = command_of(app);

  if (is<CLI::CallForAllHelp>(e)) return Exit{0, render_help(command, true), ""};
  if (is<CLI::CallForHelp>(e)) return Exit{0, render_help(command, false), ""};
  if (auto version = version_request(root)) return *version;
  if (auto exit = leftover_error(root, chain, words)) return *exit;
  if (auto exit = flag_with_value(chain)) return *exit;
  if (app == &root) return Exit{2, "", render_help(table().root, false)};

  std::optional<Exit> exit;
  if (is<CLI::RequiredError>(e)) exit = missing_error(app, command);
  if (!exit && is<CLI::ArgumentMismatch>(e)) exit = mismatch_error(app, command, words);
  if (!exit && is<CLI::ValidationError>(e)) exit = not_accepted_error(chain);
  return exit ? *exit : usage_error(app, e.what());
}

// The value options' long names, as written on the command line.
std::set<std::string> long_value_options() {
  std::set<std::string> names;
  auto add = [&names](const Command& command) {
    for (const Arg& arg : command.args)
      if (arg.kind == Kind::Option) names.insert("--" + arg.id);
  };
  add(table().root);
  for (const Command& command : table().commands) add(command);
  for (const Command& command : table().hidden) add(command);
  return names;
}

// The words after the program's path. "--name=" with nothing after the sign
// is an empty value; the parser would take the next word instead.
std::vector<std::string> parser_words(const std::vector<std::string>& args) {
  static const auto options = long_value_options();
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
  return words;
}

// `__complete KIND PREFIX` takes any word as the prefix, one that begins
// with "-" too: the word being completed may be "--" or "-x". The end of the
// options is marked after KIND, unless the shell marked it already.
void complete_prefix_as_is(std::vector<std::string>& words) {
  const Command* complete = find_command("__complete");
  std::size_t i = 0;
  for (; i < words.size() && words[i].starts_with('-'); ++i)
    if (takes_next_word(table().root, words[i])) ++i;
  if (complete == nullptr || i >= words.size() || words[i] != complete->name) return;
  for (++i; i < words.size(); ++i) {
    if (words[i] == "--") return;
    if (!words[i].starts_with('-')) break;
    if (takes_next_word(*complete, words[i])) ++i;
  }
  if (i + 1 < words.size()) words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, "--");
}

// The root's options that the whole run follows. A colour that is not
// accepted leaves the default.
void fill_global(const CLI::App& root, Global& global) {
  for (const Arg& arg : table().root.args) {
    const auto value = value_of(&root, arg);
    if (arg.id == "color" && value &&
        std::find(arg.accepted.begin(), arg.accepted.end(), *value) != arg.accepted.end())
      global.color = *value;
    const CLI::Option* given = find(&root, arg.id);
    if (arg.id == "directory" && given != nullptr && given->count() > 0) global.directory = value;
  }
}

Parsed help_topic(const CLI::App* help, const Command& command) {
  const CLI::Option* topic = nullptr;
  for (const Arg& arg : command.args)
    if (arg.kind == Kind::Positional) topic = find(help, arg.id);
  if (topic == nullptr || topic->count() == 0) return Exit{0, render_help(table().root, false), ""};
  const std::string& name = topic->results().front();
  if (const Command* named = find_command(name)) return Exit{0, render_help(*named, true), ""};
  return usage_error(help, "The subcommand '" + name + "' wasn't recognized",
                     suggestion(name, command_names()));
}

}  // namespace

// The word as a shell reads it back: as it is when it holds nothing the
// shell would take apart, else in single quotes.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+./:,@%=").find(c) != std::string_view::npos;
  });
  return plain ? word : util::shell_quote(word);
}

std::unique_ptr<CLI::App> make_app() {
  const Table& t = table();
  auto app = std::make_unique<CLI::App>(t.root.summary, kProgram);
  // Subcommands copy these when they are created.
  app->set_help_flag("-h", "Print help");
  app->set_help_all_flag("--help", "Print help");
  app->require_subcommand(1);
  add_args(app.get(), t.root);
  for (const Command& command : t.commands)
    add_args(app->add_subcommand(command.name, command.summary), command);
  for (const Command& command : t.hidden)
    add_args(app->add_subcommand(command.name, command.summary)->group(""), command);
  return app;
}

namespace {

// Stores each argument's value (given or defaulted) into the Opt, every
// value of one that repeats; the rule across the values last.
std::optional<Exit> store_values(const Command& command, const CLI::App* sub, Opt& opt) {
  for (const Arg& arg : command.args) {
    if (!arg.store) continue;
    const CLI::Option* given = arg.repeats ? find(sub, arg.id) : nullptr;
    if (given != nullptr && given->count() > 0) {
      for (const std::string& value : given->results()) arg.store(opt, value);
      continue;
    }
    if (arg.repeats && !arg.required) continue;  // none given, and none needed
    const auto value = value_of(sub, arg);
    switch (arg.store(opt, value)) {
      case Stored::Ok:
        break;
      case Stored::Missing:
        return root_error("The following required argument was not provided: " + arg.id);
      case Stored::Invalid:
        // Accepted values are checked by the parser; what is left are counts.
        if (arg.accepted.empty())
          return usage_error(command, "Invalid value '" + value.value_or("") + "' for '" + arg_text(arg) +
                                          "': expected a whole number from 1");
        return root_error("Invalid value for " + arg.id + ": " + kNotAccepted);
      case Stored::NotWhole:
        return usage_error(command, "Invalid value '" + value.value_or("") + "' for '" + arg_text(arg) +
                                        "': expected a whole number from 0");
    }
  }
  if (command.check) {
    if (auto message = command.check(opt)) return usage_error(command, *message);
  }
  return std::nullopt;
}

// The defaults that depend on where the program runs. The shells' own
// command never fails: without a checkout around, its paths are the plain
// defaults, which then offer nothing; a file or snapshots that may not be
// taken are no paths at all, and offer nothing either, without a word.
Status fill_from_context(const Command& command, const CLI::App* sub, Opt& opt, const Context& context) {
  auto given = [sub](const std::string& id) {
    const CLI::Option* option = find(sub, id);
    return option != nullptr && option->count() > 0;
  };
  if (!command.hidden) return fill_defaults(command, opt, given, context);
  Context lenient = context;
  lenient.find_checkout = [find = context.find_checkout]() -> Result<util::checkout::Found> {
    auto found = find();
    if (!found) return util::checkout::Found{"build-constraints.yaml", "../tarvel-snapshots"};
    if (!found->refused.empty()) found->build_constraints.clear();
    if (!found->snapshots_refused.empty()) found->snapshots.clear();
    found->refused.clear();
    found->snapshots_refused.clear();
    return found;
  };
  return fill_defaults(command, opt, given, lenient);
}

}  // namespace

Parsed to_opt(const CLI::App& root, const Context* context) {
  const auto selected = root.get_subcommands();
  if (selected.empty()) return root_error("A subcommand is required but one was not provided.");
  const CLI::App* sub = selected.front();
  const Command* command = find_command(sub->get_name());
  if (command == nullptr || !command->blank)
    return root_error("The subcommand '" + sub->get_name() + "' wasn't recognized");
  Opt opt = *command->blank;
  if (auto exit = store_values(*command, sub, opt)) return *exit;
  if (context != nullptr) {
    if (auto s = fill_from_context(*command, sub, opt, *context); !s)
      return Exit{101, "", s.error().full() + "\n"};
  }
  return opt;
}

Parsed parse_args(const std::vector<std::string>& args, const Context* context, Global* global) {
  const auto app = make_app();
  auto words = root_options_first(parser_words(args));
  complete_prefix_as_is(words);
  if (auto exit = flag_given_a_value(words)) return *exit;
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // the parser takes them last first
    app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    // A usage error is coloured as --color says, if it got so far.
    if (global != nullptr) fill_global(*app, *global);
    return from_error(*app, e, words);
  }
  if (global != nullptr) fill_global(*app, *global);
  const auto chain = selected_chain(*app);
  if (auto exit = flag_with_value(chain)) return *exit;
  if (auto version = version_request(*app)) return *version;
  if (const Command& command = command_of(chain.back()); command.shows_help)
    return help_topic(chain.back(), command);
  // -C DIR: everything from here on happens as if started in DIR.
  Global root_options;
  fill_global(*app, root_options);
  if (root_options.directory && context != nullptr && context->change_directory) {
    if (auto s = context->change_directory(*root_options.directory); !s)
      return Exit{101, "", s.error().full() + "\n"};
  }
  if (global != nullptr && chain.size() > 1) {
    const CLI::Option* given = find(chain.back(), "build-constraints");
    global->build_constraints_given = given != nullptr && given->count() > 0;
  }
  return to_opt(*app, context);
}

}  // namespace velmark::cli
