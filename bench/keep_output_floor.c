/* The least a wrapper that keeps its command's output can do: start the command with its
 * standard output and error in two pipes, copy both through until they end, then wait for
 * it and pass on its exit status. Built static by bench/faultrelay_startup.sh beside
 * spawn_wait_floor.c, to show what keeping the output costs on its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  int out[2], err[2];
  if (argc < 2 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return 127;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) return 127;
  close(out[1]);
  close(err[1]);
  struct pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char buf[4096];
  for (int open_ends = 2; open_ends > 0;) {
    if (poll(ends, 2, -1) < 0) return 255;
    for (int i = 0; i < 2; i++) {
      if (ends[i].revents == 0) continue;
      ssize_t n = read(ends[i].fd, buf, sizeof buf);
      if (n > 0 && write(i + 1, buf, (size_t)n) == n) continue;
      ends[i].fd = -1;
      open_ends--;
    }
  }
  int status;
  if (waitpid(pid, &status, 0) < 0) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
