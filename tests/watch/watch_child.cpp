// watch_child SETTINGS STATE RECORD QUIET_MS: the folder watcher in a process of its own, as the
// desktop app runs it, until it is killed. Prints every event as one line of JSON, so a test
// can wait for what it needs and kill it in the middle of an import.
#include <signal.h>

#include <cstdio>
#include <string>

#include "sink/import_record_service.hpp"
#include "watch/folder_watcher.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: watch_child SETTINGS STATE RECORD QUIET_MS\n", stderr);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  veskari::ImportRecordService imports;
  imports.set_options({.folder = argv[3]});
  veskari::FolderWatcher watcher(&imports);
  veskari::WatcherOptions options;
  options.settings_file = argv[1];
  options.state_folder = argv[2];
  options.quiet = std::chrono::milliseconds(std::stoi(argv[4]));
  options.files_per_round = 50;
  watcher.set_options(options);
  watcher.set_report([](const veskari::OrderedJson& event) {
    const std::string line = event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  watcher.start();
  std::puts("{\"type\":\"started\"}");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
