// name_flipper <a> <b> <seconds>: swaps the two names atomically, again and
// again, so that whoever looks one of them up sees either file; the account's
// side of a check-then-use race. Ends after the given seconds at the latest
// (tests end it sooner by its pid), so it never outlives a test.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: name_flipper <a> <b> <seconds>\n");
    return 2;
  }
  const std::time_t until = std::time(nullptr) + std::atoi(argv[3]);
  long flips = 0;
  while (std::time(nullptr) < until) {
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
      std::perror("renameat2");
      return 1;
    }
    ++flips;
  }
  // Back as it was, whatever the count.
  if (flips % 2 != 0) ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
  return 0;
}
