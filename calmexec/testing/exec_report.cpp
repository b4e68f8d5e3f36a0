// A command for the runner's tests to execute in its place: it reports the first element of
// its argument vector and the descriptors it was given.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int, char** argv) {
  std::printf("argv0=%s\n", argv[0]);
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::printf("fds=");
  for (size_t i = 0; i < fds.size(); ++i) std::printf(i == 0 ? "%d" : " %d", fds[i]);
  std::printf("\n");
  return 0;
}
