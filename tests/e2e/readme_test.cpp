// The README's examples still give the output that it shows.
//
// Every fenced block marked `console` is run: a line that starts with "$ "
// is a command, the lines after it, up to the next command or the end of
// the block, are its expected output, byte for byte. The blocks run in
// README order, each in one bash process, in examples/tarvel of a temporary
// copy of examples/ (so that a block sees what earlier blocks wrote), with
// the built velmark first on PATH, VELMARK_PACKAGE_DB naming the package
// database made from examples/package-db.sql, and an empty temporary HOME. The commands run on a
// terminal, so standard output and standard error interleave as a user sees
// them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace velmark::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = VELMARK_SOURCE_DIR;

struct Example {
  int line = 0;  // of the "$ " line in README.md
  std::string command;
  std::string expected;
};

struct Block {
  int line = 0;  // of the opening fence
  std::vector<Example> examples;
};

std::vector<Block> console_blocks(const std::string& readme) {
  std::vector<Block> blocks;
  std::istringstream in(readme);
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside) {
      if (line == "```console") {
        inside = true;
        blocks.push_back(Block{number, {}});
      }
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      inside = false;
    } else if (line.rfind("$ ", 0) == 0) {
      blocks.back().examples.push_back(Example{number, line.substr(2), ""});
    } else if (blocks.back().examples.empty()) {
      ADD_FAILURE() << "README.md:" << number << ": output before the first command of its block";
    } else {
      blocks.back().examples.back().expected += line + "\n";
    }
  }
  if (inside) ADD_FAILURE() << "README.md ends inside a console block";
  return blocks;
}

// Between two commands: the separator the test splits the output at, with
// the status kept so that `echo $?` still sees the previous command's.
constexpr char kSeparator = '\036';

std::string block_script(const Block& block) {
  std::string script = "exec </dev/null\n";
  for (std::size_t i = 0; i < block.examples.size(); ++i) {
    if (i > 0) script += "(exit $__velmark_status); ";
    script += block.examples[i].command + "\n";
    script += "__velmark_status=$?; printf '\\036'\n";
  }
  return script;
}

void make_package_db(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  char* message = nullptr;
  const std::string sql = read_file(kSource + "/examples/package-db.sql");
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << "examples/package-db.sql: " << text;
}

TEST(ReadmeTest, EveryExampleGivesTheOutputShown) {
  const auto blocks = console_blocks(read_file(kSource + "/README.md"));
  ASSERT_FALSE(blocks.empty()) << "README.md has no console examples";

  TempDir tmp;
  fs::copy(kSource + "/examples", tmp / "examples", fs::copy_options::recursive);
  fs::create_directories(tmp / "bin");
  fs::create_symlink(VELMARK_BIN, tmp / "bin/velmark");
  fs::create_directories(tmp / "home");
  ASSERT_NO_FATAL_FAILURE(make_package_db(tmp / "examples/package-db.sqlite3"));
  const std::vector<std::string> env{"HOME=" + (tmp / "home"),
                                     "VELMARK_PACKAGE_DB=" + (tmp / "examples/package-db.sqlite3"),
                                     "PATH=" + (tmp / "bin") + ":/usr/local/bin:/usr/bin:/bin",
                                     "LC_ALL=C",
                                     "TERM=dumb",
                                     "TZ=UTC"};

  for (const Block& block : blocks) {
    const std::string script = tmp / "block.sh";
    write_file(script, block_script(block));
    const TerminalResult t =
        run_on_terminal({"/bin/bash", "--noprofile", "--norc", script}, tmp / "examples/tarvel", env, 80);
    ASSERT_FALSE(t.timed_out) << "README.md:" << block.line << ": the block did not end";

    std::vector<std::string> outputs;
    std::string current;
    for (char ch : t.output) {
      if (ch == kSeparator) {
        outputs.push_back(current);
        current.clear();
      } else {
        current += ch;
      }
    }
    ASSERT_EQ(outputs.size(), block.examples.size())
        << "README.md:" << block.line << ": the block ended early; its output:\n"
        << t.output << current;

    for (std::size_t i = 0; i < block.examples.size(); ++i) {
      const Example& e = block.examples[i];
      EXPECT_EQ(outputs[i], e.expected) << "README.md:" << e.line << ": $ " << e.command;
    }
  }
}

// The list of subcommands comes from the program, so a new one can't be
// added without an example.
TEST(ReadmeTest, EverySubcommandHasAnExample) {
  const auto help = velmark({"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> names = subcommands_in_help(help.out);
  ASSERT_GT(names.size(), 10u) << help.out;

  std::set<std::string> shown;
  for (const Block& block : console_blocks(read_file(kSource + "/README.md"))) {
    for (const Example& e : block.examples) {
      std::istringstream words(e.command);
      std::string previous, word;
      while (words >> word) {
        if (previous == "velmark") shown.insert(word);
        previous = word;
      }
    }
  }
  for (const auto& name : names)
    EXPECT_TRUE(shown.count(name) > 0) << "no README example runs velmark " << name;
}

// The picture that the README shows is the one the build draws from the
// example: a change of the example or of the drawing shows up here.
TEST(ReadmeTest, ThePictureIsTheOneTheBuildDraws) {
  EXPECT_EQ(read_file(kSource + "/docs/curators-questions.svg"), read_file(VELMARK_PICTURE))
      << "copy " << VELMARK_PICTURE << " to docs/";
}

}  // namespace
}  // namespace velmark::test
