// Runs one command and prints "WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB STATUS
// PEAK_RSS_ANON_KIB". The anonymous part of the resident set (page cache of
// mapped files left out) is sampled from /proc/PID/status every 5 ms.
// The benchmark starts every contestant through this small process: Linux
// counts the memory of the process that forked into a child's peak RSS, so a
// child forked straight from the (larger) benchmark script would carry the
// script's size into its figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The child's RssAnon in KiB, or -1 once it can no longer be read.
long RssAnonKib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kib = std::atol(line + 8);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: measure_run COMMAND [ARGS...]\n");
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure_run: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    std::perror("measure_run: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  long peak_anon = 0;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done < 0) {
      std::perror("measure_run: wait4");
      return 2;
    }
    if (done == pid) break;
    if (const long anon = RssAnonKib(pid); anon > peak_anon) peak_anon = anon;
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                      static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(stderr, "measure_run: %.6f %.6f %ld %d %ld\n", wall,
               seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, code, peak_anon);
  return 0;
}
