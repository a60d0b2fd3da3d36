// The runs of `grovik` and of the check through `bromt` that `add-loop` drives.
#include "command/grovik.hpp"

#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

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

// One trailing "\r" goes from each line.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The length of the UTF-8 sequence that `lead` begins; 0 for a byte that
// begins none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Error invalid_utf8() { return Error("stream did not contain valid UTF-8"); }

// Prints each line with the prefix as it arrives; the status line is cleared
// before anything is printed and drawn again only between lines.
class Printer final : public LineSink {
 public:
  Printer(std::string_view prefix, util::Progress* progress) : prefix_(prefix), progress_(progress) {}
  Status add(std::string_view piece) override {
    if (at_start_) out_.append(prefix_);
    at_start_ = false;
    out_.append(piece);
    return spill();
  }
  Status end() override {
    if (at_start_) out_.append(prefix_);
    out_.push_back('\n');
    at_start_ = true;
    return spill();
  }
  Status flush() override {
    if (out_.empty()) return Status::Ok();
    if (progress_ != nullptr) progress_->clear();
    util::write(stdout, out_);
    out_.clear();
    return util::flush_stdout();
  }
  bool at_line_start() const override { return at_start_; }

 private:
  // Many short lines from one read are printed in few writes.
  Status spill() { return out_.size() >= (1U << 16) ? flush() : Status::Ok(); }

  std::string_view prefix_;
  util::Progress* progress_;
  std::string out_;
  bool at_start_ = true;
};

// Runs a tool with its standard output dropped, and its standard error kept
// or, with a sink, handed to it line by line as it arrives. What was printed
// so far is shown while it runs; the status line is drawn between lines.
Result<util::process::Output> run_tool(const std::string& program, const std::vector<std::string>& args,
                                       const Context& context, LineSink* sink) {
  std::fflush(stdout);
  const std::string command = util::process::command_text(program, args);
  util::process::Options options;
  options.keep_stdout = false;
  options.stop_fd = context.stop_fd;
  options.cwd = context.cwd;
  std::optional<LineStream> stream;
  // A stream that is not UTF-8 is told apart from a sink that failed.
  auto unreadable = [&](const Error& e) {
    return e.context("Could not read the standard error of " + command);
  };
  bool bad_text = false;
  auto guarded = [&](auto&& step) -> Status {
    try {
      Status s = step();
      if (!s && bad_text) return unreadable(s.error());
      return s;
    } catch (const std::bad_alloc&) {
      const std::size_t kept = sink->kept();
      // The message needs memory too: what was kept goes first.
      sink->drop();
      return Error(fmt::format("Ran out of memory keeping the standard error of {} ({} MiB kept)", command,
                               kept >> 20));
    }
  };
  if (sink != nullptr) {
    stream.emplace(*sink);
    options.on_stderr = [&](std::string_view piece) {
      return guarded([&]() -> Status {
        if (auto s = stream->feed(piece); !s) {
          bad_text = stream->invalid();
          return s;
        }
        return sink->flush();
      });
    };
  }
  if (context.progress != nullptr) {
    options.tick = [&] {
      if (sink == nullptr || sink->at_line_start()) context.progress->tick();
    };
  }
  auto output = util::process::run(program, args, options);
  if (output && stream) {
    Status rest = guarded([&]() -> Status {
      if (auto s = stream->finish(); !s) {
        bad_text = stream->invalid();
        return s;
      }
      return sink->flush();
    });
    if (!rest) output = rest.error();
  }
  // A status line drawn while the tool ran goes before anything else is printed.
  if (context.progress != nullptr) context.progress->done();
  return output;
}

// Prints the child's standard-error lines with the prefix as they arrive.
Status print_lines(std::string_view prefix, const std::vector<std::string>& args, const Context& context) {
  Printer printer(prefix, context.progress);
  auto output = run_tool("grovik", args, context, &printer);
  if (!output) return output.error();
  // A tool that was told to stop was not at fault.
  if (output->status != 0 && output->stopped_by == 0) {
    return util::print_err(fmt::format("WARN: grovik {} {}\n", args.front(),
                                       util::process::ending(output->status, output->signal)));
  }
  return Status::Ok();
}

}  // namespace

Status Collector::add(std::string_view piece) {
  if (open_) {
    lines.back().append(piece);
  } else {
    lines.emplace_back(piece);
  }
  open_ = true;
  bytes_ += piece.size();
  return Status::Ok();
}

Status Collector::end() {
  if (!open_) lines.emplace_back();
  open_ = false;
  return Status::Ok();
}

Result<util::process::Output> call_grovik(const std::vector<std::string>& args, const Context& context) {
  return run_tool("grovik", args, context, nullptr);
}

Result<std::vector<std::string>> lines(std::string_view bytes) {
  if (!util::is_valid_utf8(bytes)) return invalid_utf8();
  std::size_t begin = 0, end = bytes.size();
  while (begin < end) {
    auto cp = util::decode_utf8(bytes, begin);
    if (!is_space(cp->value)) break;
    begin += cp->length;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
    if (!is_space(util::decode_utf8(bytes, start)->value)) break;
    end = start;
  }

  std::vector<std::string> result;
  if (begin == end) return result;
  std::string_view text = bytes.substr(begin, end - begin);
  while (true) {
    std::size_t nl = text.find('\n');
    result.emplace_back(without_cr(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return result;
}

Status LineStream::feed(std::string_view bytes) {
  invalid_ = false;
  // A character cut by the previous read is completed first.
  while (!carry_.empty() && !bytes.empty()) {
    const std::size_t need = sequence_length(static_cast<unsigned char>(carry_[0]));
    carry_.push_back(bytes.front());
    bytes.remove_prefix(1);
    if (need == 0 || carry_.size() > need) break;  // found invalid below
    if (carry_.size() == need) {
      if (!util::is_valid_utf8(carry_)) break;
      const std::string whole = std::exchange(carry_, {});
      if (auto s = take(whole); !s) return s;
    }
  }
  if (!carry_.empty()) {
    if (bytes.empty() && carry_.size() < sequence_length(static_cast<unsigned char>(carry_[0]))) {
      return Status::Ok();
    }
    invalid_ = true;
    return invalid_utf8();
  }
  // A character that the end of this read cuts waits for the next.
  std::size_t cut = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    if (sequence_length(byte) > back) cut = bytes.size() - back;
    break;
  }
  const std::string_view whole = bytes.substr(0, cut);
  if (!util::is_valid_utf8(whole)) {
    invalid_ = true;
    return invalid_utf8();
  }
  if (auto s = take(whole); !s) return s;
  carry_.assign(bytes.substr(cut));
  return Status::Ok();
}

Status LineStream::finish() {
  invalid_ = false;
  if (!carry_.empty()) {
    invalid_ = true;
    return invalid_utf8();
  }
  // White space still held trails the text, and goes.
  held_lines_.clear();
  held_open_.clear();
  holding_ = false;
  if (!seen_text_) return Status::Ok();
  seen_text_ = false;
  return sink_.end();
}

namespace {

// Whether the character at `at` is white space, and its length in bytes.
bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    length = 1;
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
  }
  const auto cp = util::decode_utf8(text, at);
  length = cp->length;
  return is_space(cp->value);
}

// From `at`: a stretch of white space up to `white_end`, then one of other
// characters up to `text_end`; whether the white space holds a line end.
struct Stretch {
  std::size_t white_end;
  std::size_t text_end;
  bool newline;
};

Stretch stretch_at(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  Stretch s{at, at, false};
  while (s.white_end < text.size() && white_at(text, s.white_end, length)) {
    s.newline = s.newline || text[s.white_end] == '\n';
    s.white_end += length;
  }
  s.text_end = s.white_end;
  while (s.text_end < text.size() && !white_at(text, s.text_end, length)) s.text_end += length;
  return s;
}

}  // namespace

Status LineStream::take(std::string_view text) {
  // Text goes to the sink in runs: white space inside a line, with text after
  // it in this read, is part of the run.
  std::size_t run = 0;  // where the run not yet handed on begins
  std::size_t at = 0;
  auto hand_on = [&](std::size_t until) {
    const std::string_view piece = text.substr(run, until - run);
    return piece.empty() ? Status::Ok() : sink_.add(piece);
  };
  while (at < text.size()) {
    const Stretch s = stretch_at(text, at);
    const bool text_follows = s.text_end > s.white_end;
    const bool inner = seen_text_ && !holding_ && !s.newline && text_follows;
    if (s.white_end > at && !inner) {
      if (auto st = hand_on(at); !st) return st;
      if (auto st = take_white(text.substr(at, s.white_end - at), text_follows); !st) return st;
      run = s.white_end;
    }
    if (text_follows) {
      if (holding_) {
        if (auto st = emit_held(); !st) return st;
      }
      seen_text_ = true;
    }
    at = s.text_end;
  }
  return hand_on(at);
}

// White space that ends a line or may trail the text: held back, or handed
// on with its line ends.
Status LineStream::take_white(std::string_view white, bool text_follows) {
  // White space before the first character goes.
  if (!seen_text_) return Status::Ok();
  if (!text_follows) {
    hold(white);  // it may trail the whole text
    return Status::Ok();
  }
  if (holding_) {
    hold(white);
    return emit_held();
  }
  return emit_white(white);
}

Status LineStream::emit_white(std::string_view white) {
  while (true) {
    const std::size_t nl = white.find('\n');
    if (nl == std::string_view::npos) break;
    if (auto piece = without_cr(white.substr(0, nl)); !piece.empty()) {
      if (auto s = sink_.add(piece); !s) return s;
    }
    if (auto s = sink_.end(); !s) return s;
    white.remove_prefix(nl + 1);
  }
  if (!white.empty()) return sink_.add(white);
  return Status::Ok();
}

void LineStream::hold(std::string_view white) {
  holding_ = true;
  while (true) {
    const std::size_t nl = white.find('\n');
    held_open_.append(white.substr(0, nl));
    if (nl == std::string_view::npos) break;
    if (!held_lines_.empty() && held_lines_.back().first == held_open_) {
      ++held_lines_.back().second;
    } else {
      held_lines_.emplace_back(std::move(held_open_), 1);
    }
    held_open_.clear();
    white.remove_prefix(nl + 1);
  }
}

Status LineStream::emit_held() {
  for (const auto& [line, count] : held_lines_) {
    const std::string_view piece = without_cr(line);
    for (std::size_t i = 0; i < count; ++i) {
      if (!piece.empty()) {
        if (auto s = sink_.add(piece); !s) return s;
      }
      if (auto s = sink_.end(); !s) return s;
    }
  }
  Status s = held_open_.empty() ? Status::Ok() : sink_.add(held_open_);
  held_lines_.clear();
  held_open_.clear();
  holding_ = false;
  return s;
}

Status update(const Context& context) { return print_lines("[grovik update] ", {"update"}, context); }

Status constraints(const std::string& target, const Context& context) {
  return print_lines("[grovik constraints] ", {"constraints", "--target=" + target}, context);
}

Status snapshot_incomplete(const std::string& target, const Context& context) {
  return print_lines("[grovik snapshot] ", {"snapshot-incomplete", "--target=" + target}, context);
}

Status snapshot(const Context& context) { return print_lines("[grovik snapshot] ", {"snapshot"}, context); }

namespace {
std::vector<std::string> bromt_args(const std::string& ghc_version) {
  return {"--resolver", "ghc-" + ghc_version, "exec", "grovik", "check-snapshot"};
}
}  // namespace

std::string bromt_command(const std::string& ghc_version) {
  return util::process::command_text("bromt", bromt_args(ghc_version));
}

Result<Check> bromt(const std::string& ghc_version, const Context& context, LineSink* sink) {
  const std::vector<std::string> args = bromt_args(ghc_version);
  Collector collector;
  auto output = run_tool("bromt", args, context, sink != nullptr ? sink : &collector);
  if (!output) return output.error();
  return Check{std::move(collector.lines), output->status, output->signal, output->stopped_by,
               util::process::command_text("bromt", args)};
}

}  // namespace velmark::grovik
