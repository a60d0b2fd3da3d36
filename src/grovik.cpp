/*
 * Runs the grovik and bromt tools and hands on what they write to standard error. Calls go through
 * run_tool; run_for_lines adds the splitting into lines, which print_lines prints with a prefix
 * and bromt returns to its caller. A tool's non-zero exit is not an error here: it becomes a
 * warning or part of the result.
 */
#include "grovik.hpp"

#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/progress.hpp"
#include "util/text.hpp"

namespace velmark::grovik {
namespace {

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Runs a tool with its standard output dropped. What was printed so far is
// shown while it runs.
Result<util::process::Output> run_tool(const std::string& program, const std::vector<std::string>& args) {
  std::fflush(stdout);
  util::process::Options options;
  options.keep_stdout = false;
  auto output = util::process::run(program, args, options);
  // A status line drawn while the tool ran goes before its lines are printed.
  util::Progress::clear_active();
  // Done before the result is looked at, so the status line is also cleared when the run failed.
  return output;
}

// A tool's standard error as lines, with its exit status.
struct ToolLines {
  std::vector<std::string> lines;
  int status;
};

Result<ToolLines> run_for_lines(const std::string& program, const std::vector<std::string>& args) {
  auto output = run_tool(program, args);
  if (!output) return output.error();
  auto text = lines(output->err);
  if (!text) {
    return text.error().context("Could not read the standard error of " +
                                util::process::command_text(program, args));
  }
  return ToolLines{std::move(*text), output->status};
}

// Takes the child's standard-error lines and prints them with the prefix.
Status print_lines(std::string_view prefix, const std::vector<std::string>& args) {
  auto output = run_for_lines("grovik", args);
  if (!output) return output.error();
  fmt::memory_buffer buffer;
  for (const auto& line : output->lines) {
    buffer.append(prefix);
    buffer.append(line);
    buffer.push_back('\n');
  }
  std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  // The tool's lines are already written, so a failed run still shows its output. The caller gets
  // an error only if the warning itself cannot be printed.
  if (output->status != 0) {
    return util::print_err(
        fmt::format("WARN: grovik {} exited with status {}\n", args.front(), output->status));
  }
  return Status::Ok();
}

}  // namespace

Result<util::process::Output> call_grovik(const std::vector<std::string>& args) {
  return run_tool("grovik", args);
}

Result<std::vector<std::string>> lines(std::string_view bytes) {
  // The decoding below uses its results unchecked, which this test makes possible.
  if (!util::is_valid_utf8(bytes)) return Error("stream did not contain valid UTF-8");
  std::size_t begin = 0, end = bytes.size();
  while (begin < end) {
    auto cp = util::decode_utf8(bytes, begin);
    if (!is_space(cp->value)) break;
    begin += cp->length;
  }
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character. For a trailing
    // no-break space, bytes C2 A0, it moves from A0 to C2, decodes U+00A0 and cuts both bytes.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
    if (!is_space(util::decode_utf8(bytes, start)->value)) break;
    end = start;
  }

  return util::fs::split_lines(bytes.substr(begin, end - begin), util::fs::Returns::One);
}

Status update() { return print_lines("[grovik update] ", {"update"}); }

Status constraints(const std::string& target) {
  return print_lines("[grovik constraints] ", {"constraints", "--target=" + target});
}

Status snapshot_incomplete(const std::string& target) {
  return print_lines("[grovik snapshot] ", {"snapshot-incomplete", "--target=" + target});
}

Status snapshot() { return print_lines("[grovik snapshot] ", {"snapshot"}); }

namespace {
// Shared by the run and by the command text, so the command shown is the one executed. Version
// 9.8.2 gives "--resolver ghc-9.8.2".
std::vector<std::string> bromt_args(const std::string& ghc_version) {
  return {"--resolver", "ghc-" + ghc_version, "exec", "grovik", "check-snapshot"};
}
}  // namespace

std::string bromt_command(const std::string& ghc_version) {
  return util::process::command_text("bromt", bromt_args(ghc_version));
}

Result<Check> bromt(const std::string& ghc_version) {
  const std::vector<std::string> args = bromt_args(ghc_version);
  auto output = run_for_lines("bromt", args);
  if (!output) return output.error();
  // The exit status travels with the lines, leaving the caller to judge it.
  return Check{std::move(output->lines), output->status, util::process::command_text("bromt", args)};
}

}  // namespace velmark::grovik
