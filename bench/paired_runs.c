/* Runs two commands in turn, each with standard input read from the same file, and prints the
 * median wall time of each (from fork to the end of waitpid) and their ratio. No shell stands
 * between: what is measured is the command's own start, work and exit, which a shell's start
 * would hide behind a few milliseconds of its own.
 *
 * Usage: paired_runs RUNS INPUT RESTORE_FROM RESTORE_TO [RESTORE_FROM_B RESTORE_TO_B] -- A... -- B...
 * Before every run of A, RESTORE_FROM is copied over RESTORE_TO (outside the timing), so that
 * state the command changes (an index it rewrites) is the same at each run; "-" skips it.
 * RESTORE_FROM_B and RESTORE_TO_B do the same before every run of B.
 * Output: "A_MS B_MS RATIO", medians in milliseconds. Exit 1 when a run fails. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void copy_file(const char* from, const char* to) {
  char buf[65536];
  int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    perror("paired_runs: restore");
    exit(1);
  }
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, n) != n) {
      perror("paired_runs: restore");
      exit(1);
    }
  close(in);
  close(out);
}

static double run_once(char** argv, const char* input) {
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(input, O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || dup2(fd, 0) < 0 || dup2(null, 1) < 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) {
    perror("paired_runs");
    exit(1);
  }
  double took = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "paired_runs: %s failed (status %d)\n", argv[0], status);
    exit(1);
  }
  return took;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int first = 5; /* the "--" before A */
  if (argc >= 10 && strcmp(argv[5], "--") != 0) first = 7;
  if (argc < first + 3 || strcmp(argv[first], "--") != 0) {
    fprintf(stderr,
            "usage: paired_runs RUNS INPUT RESTORE_FROM RESTORE_TO [RESTORE_FROM_B RESTORE_TO_B] -- A... -- B...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  const char *input = argv[2], *from = argv[3], *to = argv[4];
  const char *from_b = first == 7 ? argv[5] : "-", *to_b = first == 7 ? argv[6] : "-";
  char **a = argv + first + 1, **b = NULL;
  for (char** p = a; *p; p++)
    if (strcmp(*p, "--") == 0) {
      *p = NULL;
      b = p + 1;
      break;
    }
  if (runs < 1 || b == NULL || *b == NULL) {
    fprintf(stderr, "paired_runs: need RUNS >= 1 and two commands\n");
    return 2;
  }
  double *ta = calloc(runs, sizeof *ta), *tb = calloc(runs, sizeof *tb);
  if (ta == NULL || tb == NULL) return 1;
  for (int i = 0; i < runs; i++) {
    if (strcmp(from, "-") != 0) copy_file(from, to);
    ta[i] = run_once(a, input);
    if (strcmp(from_b, "-") != 0) copy_file(from_b, to_b);
    tb[i] = run_once(b, input);
  }
  double ma = median(ta, runs), mb = median(tb, runs);
  printf("%.3f %.3f %.3f\n", ma, mb, ma / mb);
  return 0;
}
