#pragma once
// A real OpenSSH server on a free loopback port for the home-server tests, with a throwaway
// host key, user key and configuration. The remote sessions get their own HOME, so nothing
// the login script writes lands in the real home folder.
//
// ssh has no port option on the setup's command lines, so the tests put an `ssh` wrapper
// first on PATH that adds `-F <client config>` (port, key, no known-hosts file) and runs the
// real client. Every host name reaches this server.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/fd.hpp"
#include "core/process.hpp"
#include "support/test_support.hpp"

namespace veskari::testing {

class SshServer {
 public:
  explicit SshServer(const std::filesystem::path& root) : root_(root) {
    if (::geteuid() != 0) {
      skip_reason_ = "sshd has to run as root to switch to the session user";
      return;
    }
    if (!std::filesystem::exists("/usr/sbin/sshd") || !std::filesystem::exists("/usr/bin/ssh")) {
      skip_reason_ = "openssh-server and openssh-client are needed";
      return;
    }
    // The privilege-separation folder that the packaged service would create.
    std::filesystem::create_directories("/run/sshd");
    ::chmod("/run/sshd", 0755);
    std::filesystem::create_directories(remote_home());
    for (const char* key : {"host_key", "user_key", "stranger_key"}) {
      auto made = run_process(ProcessSpec{.program = "/usr/bin/ssh-keygen",
                                          .args = {"-q", "-t", "ed25519", "-N", "", "-f", (root_ / key).string()},
                                          .working_dir = {},
                                          .input = {}});
      if (!made || !made->exited_zero()) {
        skip_reason_ = "ssh-keygen failed";
        return;
      }
    }
    std::filesystem::copy_file(root_ / "user_key.pub", root_ / "authorized_keys");
    // A port can be taken between choosing and binding it; sshd then exits and we try again.
    for (int attempt = 0; attempt < 5 && !started(); ++attempt) start(free_port());
    if (!started()) {
      skip_reason_ = "sshd did not start: " + log_;
      return;
    }
    make_client("ok", root_ / "user_key");
    make_client("stranger", root_ / "stranger_key");
  }

  ~SshServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (drain_.joinable()) drain_.join();
  }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }
  // The folder holding an `ssh` that logs in with the authorized key, or with a key the
  // server doesn't know.
  std::filesystem::path client_bin() const { return root_ / "bin-ok"; }
  std::filesystem::path stranger_bin() const { return root_ / "bin-stranger"; }
  std::filesystem::path remote_home() const { return root_ / "remote-home"; }
  // The server's own public host key, and a key of the same kind that is not the server's.
  std::filesystem::path host_key_pub() const { return root_ / "host_key.pub"; }
  std::filesystem::path other_key_pub() const { return root_ / "stranger_key.pub"; }

  // A folder with an `ssh` that checks the server's key against `known_hosts` as a user's
  // ssh would, the server being known there by the name it was asked for ("homeserver.lan");
  // and an `ssh-keyscan` that scans this server when asked for that name.
  std::filesystem::path strict_bin(const std::filesystem::path& known_hosts) {
    const auto bin = root_ / ("bin-strict-" + std::to_string(++clients_));
    const auto config = bin / "ssh_config";
    write_file(config, "Host *\n  HostKeyAlias homeserver.lan\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                           "\n  IdentityFile " + (root_ / "user_key").string() +
                           "\n  IdentitiesOnly yes\n  IdentityAgent none\n  CheckHostIP no\n  UserKnownHostsFile " +
                           known_hosts.string() + "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n");
    write_file(bin / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + config.string() + " \"$@\"\n",
               std::filesystem::perms(0755));
    write_file(bin / "ssh-keyscan",
               "#!/bin/bash\nargs=()\nfor a in \"$@\"; do [ \"$a\" = homeserver.lan ] && a=127.0.0.1; args+=(\"$a\"); done\n"
               "exec /usr/bin/ssh-keyscan -p " + std::to_string(port_) + " \"${args[@]}\"\n",
               std::filesystem::perms(0755));
    return bin;
  }

  // A folder with an `ssh` that reaches nothing: `host_name` with `port` (a port where
  // nothing listens, or a name that does not resolve).
  std::filesystem::path unreachable_bin(const std::string& host_name, int port) {
    const auto bin = root_ / ("bin-unreachable-" + std::to_string(++clients_));
    const auto config = bin / "ssh_config";
    write_file(config, "Host *\n  HostName " + host_name + "\n  Port " + std::to_string(port) +
                           "\n  IdentityFile " + (root_ / "user_key").string() +
                           "\n  IdentitiesOnly yes\n  IdentityAgent none\n  StrictHostKeyChecking no\n"
                           "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n");
    write_file(bin / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + config.string() + " \"$@\"\n",
               std::filesystem::perms(0755));
    return bin;
  }

  static int unused_port() { return free_port(); }
  // The user the tests log in as: sshd runs as root here.
  static constexpr const char* user = "root";

 private:
  bool started() const { return pid_ > 0; }

  static int free_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  void start(int port) {
    port_ = port;
    write_file(root_ / "sshd_config",
               "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + (root_ / "host_key").string() +
                   "\nAuthorizedKeysFile " + (root_ / "authorized_keys").string() +
                   "\nStrictModes no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nUsePAM no\nUseDNS no\nPidFile none\nPrintMotd no\n"
                   "PrintLastLog no\nSetEnv HOME=" + remote_home().string() + "\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    auto pid = spawn_detached(ProcessSpec{.program = "/usr/sbin/sshd",
                                          .args = {"-D", "-e", "-f", (root_ / "sshd_config").string()},
                                          .working_dir = {},
                                          .input = {}},
                              -1, write_end.get());
    write_end.reset();
    if (!pid) return;
    // sshd says when it listens; reading its log is the event to wait for.
    std::string log;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n <= 0) break;  // sshd ended: the port was taken or the configuration refused
      log.append(buffer, static_cast<std::size_t>(n));
      if (log.find("Server listening on") != std::string::npos) {
        pid_ = *pid;
        // Keep reading so sshd never blocks on a full pipe; ends when sshd does.
        drain_ = std::thread([fd = std::move(read_end)] {
          char sink[4096];
          while (::read(fd.get(), sink, sizeof sink) > 0) {
          }
        });
        return;
      }
    }
    log_ += log;
  }

  void make_client(const std::string& name, const std::filesystem::path& key) {
    const auto config = root_ / ("ssh_config_" + name);
    write_file(config, "Host *\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) + "\n  IdentityFile " +
                           key.string() +
                           "\n  IdentitiesOnly yes\n  IdentityAgent none\n  StrictHostKeyChecking no\n"
                           "  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n");
    write_file(root_ / ("bin-" + name) / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + config.string() + " \"$@\"\n",
               std::filesystem::perms(0755));
  }

  std::filesystem::path root_;
  std::string skip_reason_;
  std::string log_;
  int port_ = 0;
  int clients_ = 0;
  pid_t pid_ = -1;
  std::thread drain_;
};

}  // namespace veskari::testing
