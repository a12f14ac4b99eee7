/*
 * Splits a descriptor's input into words while watching a stop handle. Next first drains the
 * buffered text through TakeWord and polls for more only when no word is complete.
 */
#include "service/host/ConsoleWordReader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>

#include "platform/win/WinTypes.h"

std::optional<std::string> ConsoleWordReader::TakeWord(bool atEnd) {
  size_t i = 0;
  while (i < m_pending.size()) {
    const unsigned char c = static_cast<unsigned char>(m_pending[i++]);
    if (std::isspace(c)) {
      if (m_word.empty()) continue;
      m_pending.erase(0, i);
      std::string word;
      word.swap(m_word);
      return word;
    }
    // Characters past the limit are dropped, but the word still ends at its white space. An
    // unfinished word stays in m_word for the next read.
    if (m_word.size() < kMaxWord) m_word += static_cast<char>(c);
  }
  m_pending.clear();
  if (atEnd && !m_word.empty()) {
    std::string word;
    word.swap(m_word);
    return word;
  }
  return std::nullopt;
}

std::optional<std::string> ConsoleWordReader::Next(WaitHandle stop) {
  for (;;) {
    // Tested before the buffer, so a stop wins over words already read.
    if (IsWaitHandleSignalled(stop)) return std::nullopt;
    if (auto word = TakeWord(m_ended)) return word;
    if (m_ended) {
      WaitForHandles(&stop, 1, INFINITE);
      return std::nullopt;
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      m_ended = true;
      continue;
    }
    if (fds[1].revents) return std::nullopt;
    // A hang-up also sets revents, so read is reached and reports the end.
    if (!fds[0].revents) continue;
    char buf[512];
    const ssize_t n = read(m_fd, buf, sizeof buf);
    if (n > 0) m_pending.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_ended = true;
  }
}
