// Writes the manual page and the bash completion of velmark from the help
// that the built binary prints, so that neither can drift from the program:
// a subcommand, option or text changed in the command tree changes both.
//
//   velmark-docgen VELMARK_BINARY VERSION MAN_TEMPLATE MAN_OUT COMPLETION_OUT
//
// The help layout it reads is the program's own (see render_help in
// src/cli.cpp): a description, a "Usage: " line, then "Arguments:",
// "Subcommands:" and "Options:" tables of two-blank-indented rows whose
// columns are separated by at least two blanks. Anything else stops the
// build with a message, rather than producing a page that is silently wrong.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------ running it

std::string run_help(const std::string& binary, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string command = binary;
  for (const auto& a : args) command += " " + a;
  if (rc != 0) {
    ::close(fds[0]);
    throw Failure("cannot run " + command + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fds[0]);
      throw Failure("cannot read the output of " + command + ": " + std::strerror(errno));
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Failure(command + " did not end with status 0 (wait status " + std::to_string(status) + ")");
  return out;
}

// ------------------------------------------------------ reading the help

struct Option {
  std::string short_name;  // "-b", or empty
  std::string long_name;   // "--build-constraints", or empty
  std::string value;       // "BUILD_CONSTRAINTS", or empty for a flag
  std::string default_value;
  std::vector<std::string> possible_values;
  std::string help;  // the rest of the right column
};

struct Command {
  std::string name;     // "add-loop"; the root's is "velmark"
  std::string summary;  // as the parent's list shows it
  std::vector<std::string> description;  // lines of the long help's text, paragraphs split by ""
  std::string usage;                     // after "Usage: "
  std::vector<std::string> arguments;    // "<OLDER>", "[SUBCOMMAND]"
  std::vector<std::pair<std::string, std::string>> subcommands;
  std::vector<Option> options;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// "  left   right" -> {"left", "right"}; the left column may itself start
// with blanks (an option without short name) and holds single blanks only.
std::pair<std::string, std::string> split_row(const std::string& row) {
  const auto start = row.find_first_not_of(' ');
  const auto gap = row.find("  ", start);
  if (gap == std::string::npos) return {trim(row), ""};
  return {trim(std::string_view(row).substr(0, gap)), trim(std::string_view(row).substr(gap))};
}

Option parse_option(const std::string& where, const std::string& left, std::string right) {
  Option opt;
  std::string names = left;
  if (const auto lt = names.find(" <"); lt != std::string::npos) {
    if (names.back() != '>') throw Failure(where + ": cannot read the option " + left);
    opt.value = names.substr(lt + 2, names.size() - lt - 3);
    names.resize(lt);
  }
  std::istringstream in(names);
  std::string name;
  while (std::getline(in, name, ',')) {
    name = trim(name);
    if (name.rfind("--", 0) == 0) {
      opt.long_name = name;
    } else if (name.size() == 2 && name[0] == '-') {
      opt.short_name = name;
    } else {
      throw Failure(where + ": cannot read the option " + left);
    }
  }
  // "[default: X]" and "[possible values: a, b]" are the parser's; the rest is help text.
  for (const char* tag : {"[default: ", "[possible values: "}) {
    const auto at = right.find(tag);
    if (at == std::string::npos) continue;
    const auto end = right.find(']', at);
    if (end == std::string::npos) throw Failure(where + ": cannot read " + right);
    const std::string inner = right.substr(at + std::strlen(tag), end - at - std::strlen(tag));
    if (tag[1] == 'd') {
      opt.default_value = inner;
    } else {
      std::istringstream values(inner);
      std::string v;
      while (std::getline(values, v, ',')) opt.possible_values.push_back(trim(v));
    }
    right = trim(right.substr(0, at) + right.substr(end + 1));
  }
  opt.help = right;
  return opt;
}

Command parse_help(const std::string& where, const std::string& text, std::string name) {
  Command c;
  c.name = std::move(name);
  const auto lines = lines_of(text);
  std::size_t i = 0;
  for (; i < lines.size() && lines[i].rfind("Usage: ", 0) != 0; ++i) c.description.push_back(lines[i]);
  if (i == lines.size()) throw Failure(where + ": no \"Usage: \" line in\n" + text);
  while (!c.description.empty() && c.description.back().empty()) c.description.pop_back();
  c.usage = lines[i].substr(7);
  std::string section;
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line.rfind("  ", 0) != 0) {
      if (line.back() != ':') throw Failure(where + ": cannot read the line " + line);
      section = line.substr(0, line.size() - 1);
      continue;
    }
    auto [left, right] = split_row(line);
    if (section == "Arguments") {
      c.arguments.push_back(left);
    } else if (section == "Subcommands") {
      c.subcommands.emplace_back(left, right);
    } else if (section == "Options") {
      c.options.push_back(parse_option(where, left, right));
    } else {
      throw Failure(where + ": unknown section " + section);
    }
  }
  if (c.options.empty()) throw Failure(where + ": no options listed in\n" + text);
  return c;
}

struct Tree {
  Command root;
  std::vector<Command> commands;  // in the root's order
};

Tree read_tree(const std::string& binary) {
  Tree tree;
  tree.root = parse_help("velmark --help", run_help(binary, {"--help"}), "velmark");
  if (tree.root.subcommands.empty()) throw Failure("velmark --help lists no subcommands");
  tree.root.summary = tree.root.description.empty() ? "" : tree.root.description.front();
  for (const auto& [name, summary] : tree.root.subcommands) {
    Command c = parse_help("velmark " + name + " --help", run_help(binary, {name, "--help"}), name);
    c.summary = summary;
    tree.commands.push_back(std::move(c));
  }
  return tree;
}

// --------------------------------------------------------- manual page

// Text for roff: no request or escape is ever started by the text itself,
// and every hyphen stays an ASCII hyphen that can be copied into a shell.
std::string roff(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '`': out += "\\(ga"; break;
      case '\'': out += "\\(aq"; break;
      case '"': out += "\\(dq"; break;
      default: out += ch;
    }
  }
  if (!out.empty() && out[0] == '.') out.insert(0, "\\&");
  return out;
}

// A usage line with the program and command names in bold and the
// placeholders in italics.
std::string roff_usage(const std::string& usage) {
  std::string out;
  std::istringstream in(usage);
  std::string word;
  bool first = true;
  while (in >> word) {
    if (!first) out += ' ';
    first = false;
    std::string inner = word;
    std::string open, close;
    if (word.size() > 2 && (word.front() == '<' || word.front() == '[')) {
      open = word.substr(0, 1);
      close = word.substr(word.size() - 1);
      inner = word.substr(1, word.size() - 2);
    }
    if (open.empty()) {
      out += "\\fB" + roff(word) + "\\fR";
    } else {
      out += roff(open == "<" ? "" : "[") + "\\fI" + roff(inner) + "\\fR" + roff(close == ">" ? "" : "]");
    }
  }
  return out;
}

void roff_paragraphs(std::string& out, const std::vector<std::string>& lines) {
  bool in_paragraph = false;
  for (const auto& line : lines) {
    if (line.empty()) {
      in_paragraph = false;
      continue;
    }
    if (!in_paragraph) out += ".PP\n";
    in_paragraph = true;
    out += roff(line) + "\n";
  }
}

void roff_options(std::string& out, const Command& c) {
  for (const auto& opt : c.options) {
    out += ".TP\n";
    std::string names;
    if (!opt.short_name.empty()) names += "\\fB" + roff(opt.short_name) + "\\fR";
    if (!opt.long_name.empty()) names += std::string(names.empty() ? "" : ", ") + "\\fB" + roff(opt.long_name) + "\\fR";
    if (!opt.value.empty()) names += " \\fI" + roff(opt.value) + "\\fR";
    out += names + "\n";
    std::vector<std::string> text;
    if (!opt.help.empty()) text.push_back(opt.help + ".");
    if (!opt.possible_values.empty()) {
      std::string values;
      for (const auto& v : opt.possible_values) values += (values.empty() ? "" : ", ") + v;
      text.push_back("One of: " + values + ".");
    }
    if (!opt.default_value.empty()) text.push_back("Default: " + opt.default_value + ".");
    if (text.empty()) text.push_back(opt.value.empty() ? "Off unless given." : "Not given by default.");
    std::string joined;
    for (const auto& t : text) joined += (joined.empty() ? "" : " ") + t;
    out += roff(joined) + "\n";
  }
}

// Hand-written roff from the template, per subcommand.
using Notes = std::map<std::string, std::string>;

std::string man_commands(const Tree& tree, Notes notes) {
  std::string out;
  for (const auto& c : tree.commands) {
    out += ".SS \"" + roff(c.name) + "\"\n";
    out += roff_usage(c.usage) + "\n";
    roff_paragraphs(out, c.description);
    if (auto it = notes.find(c.name); it != notes.end()) {
      out += it->second;
      notes.erase(it);
    }
    if (!c.arguments.empty()) {
      out += ".PP\nArguments:\n";
      for (const auto& a : c.arguments) {
        const bool required = a.front() == '<';
        out += ".TP\n\\fI" + roff(a.substr(1, a.size() - 2)) + "\\fR\n";
        out += required ? "Required.\n" : "Optional.\n";
      }
    }
    out += ".PP\nOptions:\n";
    roff_options(out, c);
  }
  // Notes about a subcommand that the program does not have would describe
  // something that is not there.
  if (!notes.empty()) throw Failure("the template has notes for " + notes.begin()->first + ", which velmark --help does not list");
  return out;
}

std::string man_synopsis(const Tree& tree) {
  std::string out;
  bool first = true;
  for (const auto& c : tree.commands) {
    if (!first) out += ".br\n";
    first = false;
    out += roff_usage(c.usage) + "\n";
  }
  return out;
}

// The template is roff with placeholder lines; "@NOTES name@" ... "@END@"
// blocks hold the notes of one subcommand, placed after its help.
std::string man_page(const Tree& tree, const std::string& version, const std::string& tmpl) {
  std::vector<std::string> lines;
  Notes notes;
  std::string* note = nullptr;
  for (const auto& line : lines_of(tmpl)) {
    if (line.rfind("@NOTES ", 0) == 0 && line.back() == '@') {
      note = &notes[line.substr(7, line.size() - 8)];
    } else if (line == "@END@") {
      note = nullptr;
    } else if (note != nullptr) {
      *note += line + "\n";
    } else {
      lines.push_back(line);
    }
  }
  if (note != nullptr) throw Failure("the template ends inside a @NOTES block");
  std::string out;
  for (const auto& line : lines) {
    if (line == "@SYNOPSIS@") {
      out += man_synopsis(tree);
    } else if (line == "@COMMANDS@") {
      out += man_commands(tree, notes);
    } else if (line == "@OPTIONS@") {
      std::string options;
      roff_options(options, tree.root);
      out += options;
    } else {
      std::string l = line;
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"@VERSION@", version}, {"@SUMMARY@", roff(tree.root.summary)}}) {
        for (auto at = l.find(key); at != std::string::npos; at = l.find(key, at + value.size()))
          l.replace(at, key.size(), value);
      }
      for (const char* block : {"@SYNOPSIS@", "@COMMANDS@", "@OPTIONS@"})
        if (l.find(block) != std::string::npos)
          throw Failure(std::string(block) + " must stand alone on its line: " + line);
      out += l + "\n";
    }
  }
  return out;
}

// ------------------------------------------------------- bash completion

// How the value of an option or a positional argument is completed, by the
// value name that the help shows.
std::string value_kind(const std::string& value_name, const std::vector<std::string>& possible,
                       const Tree& tree) {
  auto words = [](const std::vector<std::string>& list) {
    std::string w;
    for (const auto& x : list) w += (w.empty() ? "" : " ") + x;
    return "words:" + w;
  };
  if (!possible.empty()) return words(possible);
  if (value_name == "SUBCOMMAND") {
    std::vector<std::string> names;
    for (const auto& c : tree.commands) names.push_back(c.name);
    return words(names);
  }
  if (value_name == "BUILD_CONSTRAINTS" || value_name == "OLDER" || value_name == "NEWER") return "yaml";
  if (value_name.find("PATH") != std::string::npos) return "dir";
  if (value_name == "PACKAGE") return "none";
  return "file";
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::string completion(const Tree& tree, const std::string& version) {
  std::string subcommands;
  for (const auto& c : tree.commands) subcommands += (subcommands.empty() ? "" : " ") + c.name;
  std::string root_options;
  for (const auto& o : tree.root.options)
    for (const auto* n : {&o.short_name, &o.long_name})
      if (!n->empty()) root_options += (root_options.empty() ? "" : " ") + *n;

  std::string cases;
  for (const auto& c : tree.commands) {
    std::string groups, values, value_cases, positionals;
    for (const auto& o : c.options) {
      std::string group;
      for (const auto* n : {&o.short_name, &o.long_name})
        if (!n->empty()) group += (group.empty() ? "" : "|") + *n;
      groups += (groups.empty() ? "" : " ") + group;
      if (o.value.empty()) continue;
      values += (values.empty() ? "" : " ") + group;
      value_cases += "                " + group + ") _velmark_value " +
                     shell_quote(value_kind(o.value, o.possible_values, tree)) + "; return ;;\n";
    }
    for (const auto& a : c.arguments)
      positionals += " " + shell_quote(value_kind(a.substr(1, a.size() - 2), {}, tree));
    cases += "        " + c.name + ")\n";
    cases += "            groups=" + shell_quote(groups) + "\n";
    cases += "            values=" + shell_quote(values) + "\n";
    cases += "            positionals=(" + (positionals.empty() ? "" : positionals.substr(1)) + ")\n";
    if (!value_cases.empty()) cases += "            case $prev in\n" + value_cases + "            esac\n";
    cases += "            ;;\n";
  }

  std::string out;
  out += "# bash completion for velmark                              -*- shell-script -*-\n";
  out += "# Generated from the help of velmark " + version + " by tools/docgen.cpp; do not edit.\n";
  out += R"(
# Completes the current word ($cur) as a value of the given kind.
_velmark_value()
{
    case $1 in
        yaml)
            if declare -F _filedir >/dev/null; then _filedir yaml; else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
        file)
            if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
        dir)
            if declare -F _filedir >/dev/null; then _filedir -d; else COMPREPLY=($(compgen -d -- "$cur")); fi ;;
        words:*)
            COMPREPLY=($(compgen -W "${1#words:}" -- "$cur")) ;;
        *)
            COMPREPLY=() ;;
    esac
}

_velmark()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

    local i sub= subpos=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            subpos=$i
            break
        fi
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W ')" + root_options + R"(' -- "$cur"))
        else
            COMPREPLY=($(compgen -W ')" + subcommands + R"(' -- "$cur"))
        fi
        return
    fi

    # groups: the options, aliases joined by "|"; values: those that take a
    # value; positionals: how each positional argument is completed.
    local groups= values= positionals=()
    case $sub in
)" + cases + R"(        *)
            return ;;
    esac
    $split && return

    local group used w options=
    if [[ $cur == -* ]]; then
        # Every option may be given once: offer only those not given yet.
        for group in $groups; do
            used=false
            for ((i = subpos + 1; i < cword; i++)); do
                w=${words[i]%%=*}
                [[ "|$group|" == *"|$w|"* ]] && used=true
            done
            $used || options+=" ${group//|/ }"
        done
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Which positional argument is being typed: count the words after the
    # subcommand that are neither options nor their values.
    local n=0 skip=false
    for ((i = subpos + 1; i < cword; i++)); do
        if $skip; then
            skip=false
            continue
        fi
        case ${words[i]} in
            --*=*) ;;
            -*) [[ " ${values//|/ } " == *" ${words[i]} "* ]] && skip=true ;;
            *) ((n++)) ;;
        esac
    done
    if ((n < ${#positionals[@]})); then
        _velmark_value "${positionals[n]}"
    fi
} &&
    complete -F _velmark velmark

# ex: filetype=sh
)";
  return out;
}

// ------------------------------------------------------------------ main

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written next to the target and renamed over it, so that a build that
// stops half-way never leaves a truncated page behind.
void write_all(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) throw Failure("cannot write " + tmp + ": " + std::strerror(errno));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    throw Failure("cannot rename " + tmp + " to " + path + ": " + std::strerror(e));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s VELMARK_BINARY VERSION MAN_TEMPLATE MAN_OUT COMPLETION_OUT\n", argv[0]);
    return 2;
  }
  try {
    const Tree tree = read_tree(argv[1]);
    write_all(argv[4], man_page(tree, argv[2], read_all(argv[3])));
    write_all(argv[5], completion(tree, argv[2]));
  } catch (const Failure& e) {
    std::fprintf(stderr, "velmark-docgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
