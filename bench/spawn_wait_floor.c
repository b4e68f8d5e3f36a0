/* The least a command wrapper can do: start the command and wait for it, passing on its exit
 * status. Built static by bench/faultrelay_startup.sh as the floor that faultrelay's start-up
 * is measured against. */
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  pid_t pid;
  int status;
  if (argc < 2 || posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
  if (waitpid(pid, &status, 0) < 0) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
