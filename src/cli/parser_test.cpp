// The parser adapter's conversion of a parsed tree, on trees built by hand:
// the only test that needs CLI11 itself, kept apart so that the command
// line's other tests compile without it.
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>

namespace velmark::cli {
namespace {

std::string usage_error(const std::string& message, const std::string& command, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '" + command +
         " --help'.\n";
}

// The entry's own checks, for a tree that does not match the conversion.
TEST(CliTest, EntryErrorsAreReportedAgainstTheRoot) {
  const auto entry_error = [](const std::string& message) {
    return Exit{2, "", usage_error(message, "velmark", "velmark [OPTIONS] <SUBCOMMAND>")};
  };
  const auto opt_of = [](CLI::App& app, std::vector<std::string> words) {
    std::reverse(words.begin(), words.end());
    app.parse(words);
    return to_opt(app);
  };
  {
    CLI::App app;
    app.add_subcommand("add");
    EXPECT_EQ(opt_of(app, {}), Parsed(entry_error("A subcommand is required but one was not provided.")));
  }
  {
    CLI::App app;
    app.add_subcommand("bogus");
    EXPECT_EQ(opt_of(app, {"bogus"}), Parsed(entry_error("The subcommand 'bogus' wasn't recognized")));
  }
  {
    CLI::App app;
    CLI::App* affected = app.add_subcommand("affected");
    affected->add_option("-b,--build-constraints");
    affected->add_option("older");
    EXPECT_EQ(opt_of(app, {"affected", "-b", "b", "o"}),
              Parsed(entry_error("The following required argument was not provided: newer")));
  }
  {
    CLI::App app;
    CLI::App* diff = app.add_subcommand("diff-snapshot");
    diff->add_option("older");
    diff->add_option("newer");
    diff->add_option("--mode");
    EXPECT_EQ(opt_of(app, {"diff-snapshot", "a", "b", "--mode", "TEXT"}),
              Parsed(entry_error("Invalid value for mode: Matching variant not found")));
  }
}

}  // namespace
}  // namespace velmark::cli
