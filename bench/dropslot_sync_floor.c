/* The least that an acknowledged send can cost: start, append 16 bytes to a file and put them
 * on stable storage (fdatasync), exit. Built static, as dropslot is, so that both pay the same
 * start.
 *
 * Usage: dropslot_sync_floor FILE */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: dropslot_sync_floor FILE\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "0123456789abcdef", 16) != 16 || fdatasync(fd) != 0) {
    perror(argv[1]);
    return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}
