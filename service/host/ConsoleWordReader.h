// Words typed on standard input, separated by white space, read without blocking a stop.
#pragma once

#include <optional>
#include <string>

#include "platform/win/WaitHandle.h"

class ConsoleWordReader {
 public:
  static constexpr size_t kMaxWord = 1024;  // longer words are cut

  explicit ConsoleWordReader(int fd) : m_fd(fd) {}

  // The next word; none once `stop` is signalled. After the end of the input it only waits
  // for `stop`, so an ended input neither spins nor repeats a word.
  std::optional<std::string> Next(WaitHandle stop);

 private:
  std::optional<std::string> TakeWord(bool atEnd);

  int m_fd;
  bool m_ended = false;
  std::string m_pending;
  std::string m_word;
};
