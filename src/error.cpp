/*
 * Flushes standard output, prints the error's full text and exits with 101.
 */
#include "error.hpp"

#include <cstdio>

namespace velmark {

void fail(const Error& error) {
  std::fflush(stdout);
  std::string text = error.full();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace velmark
