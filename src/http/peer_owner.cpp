#include "http/peer_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/os_error.hpp"

namespace veskari {
namespace {

// Both ends of a connection, in the family the kernel files the connection under.
// Addresses keep network byte order word by word, as they lie in a socket address.
struct Ends {
  int family = AF_INET;  // AF_INET (only word 0 used) or AF_INET6
  std::array<std::uint32_t, 4> local_address{};
  std::array<std::uint32_t, 4> peer_address{};
  std::uint16_t local_port = 0;  // host byte order
  std::uint16_t peer_port = 0;
};

// What the table says about the peer's socket. A socket no process holds any more (closed
// and lingering, or in TIME_WAIT) has inode 0 and reports uid 0 whoever opened it.
struct TableEntry {
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

struct Endpoint {
  int family = 0;
  std::array<std::uint32_t, 4> address{};
  std::uint16_t port = 0;
};

// An IPv4-mapped IPv6 address is an IPv4 connection to the kernel: the peer's socket is
// an IPv4 one and is filed with those.
bool read_endpoint(const sockaddr_storage& storage, Endpoint& endpoint) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &storage, sizeof in);
    endpoint.family = AF_INET;
    std::memcpy(endpoint.address.data(), &in.sin_addr, sizeof in.sin_addr);
    endpoint.port = ntohs(in.sin_port);
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &storage, sizeof in6);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      endpoint.family = AF_INET;
      std::memcpy(endpoint.address.data(), &in6.sin6_addr.s6_addr[12], 4);
    } else {
      endpoint.family = AF_INET6;
      std::memcpy(endpoint.address.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    }
    endpoint.port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

std::expected<Ends, std::string> ends_of(const sockaddr_storage& local, const sockaddr_storage& peer) {
  Endpoint ours;
  Endpoint theirs;
  if (!read_endpoint(local, ours) || !read_endpoint(peer, theirs) || ours.family != theirs.family)
    return std::unexpected(std::string("The connection is not an IP connection."));
  return Ends{ours.family, ours.address, theirs.address, ours.port, theirs.port};
}

constexpr std::size_t netlink_align(std::size_t length) { return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1}; }
constexpr std::size_t netlink_header_bytes = netlink_align(sizeof(nlmsghdr));

constexpr int max_reads = 8;

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};
static_assert(sizeof(DiagRequest) % NLMSG_ALIGNTO == 0, "requests lie back to back in one message");

// The request for the socket at the other end of `ends`.
DiagRequest diag_request(std::uint32_t sequence, const Ends& ends) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = static_cast<std::uint8_t>(ends.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The peer's socket has the connection's ends the other way round.
  request.body.id.idiag_sport = htons(ends.peer_port);
  request.body.id.idiag_dport = htons(ends.local_port);
  std::memcpy(request.body.id.idiag_src, ends.peer_address.data(), sizeof request.body.id.idiag_src);
  std::memcpy(request.body.id.idiag_dst, ends.local_address.data(), sizeof request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// What one answer of the kernel says, once its sequence number has picked its request.
std::expected<TableEntry, std::string> read_diag_answer(const nlmsghdr& header, const char* payload,
                                                        std::size_t payload_bytes, const Ends& ends) {
  if (header.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr error{};
    if (payload_bytes < sizeof error) return std::unexpected(std::string("The socket table answered garbled."));
    std::memcpy(&error, payload, sizeof error);
    if (error.error == -ENOENT)
      return std::unexpected(std::string("No socket of this computer holds the other end of the connection."));
    return std::unexpected("The socket table refused the lookup: " + os_error_text(-error.error));
  }
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payload_bytes < sizeof(inet_diag_msg))
    return std::unexpected(std::string("The socket table answered garbled."));
  inet_diag_msg entry{};
  std::memcpy(&entry, payload, sizeof entry);
  if (ntohs(entry.id.idiag_sport) != ends.peer_port || ntohs(entry.id.idiag_dport) != ends.local_port)
    return std::unexpected(std::string("The socket table answered for another connection."));
  return TableEntry{static_cast<uid_t>(entry.idiag_uid), entry.idiag_inode};
}

// The peer's socket as sock_diag files it. A request for one socket is answered while it
// is being sent, so the answer is queued by the time sendto returns and the read never
// has to wait.
std::expected<TableEntry, std::string> ask_sock_diag(int netlink, std::uint32_t sequence, const Ends& ends) {
  const DiagRequest request = diag_request(sequence, ends);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do sent = ::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected("Could not ask the socket table: " + os_error_text(errno));

  alignas(nlmsghdr) std::array<char, 8192> buffer;
  // Answers queued by earlier lookups are skipped, a bounded number of them: the lookup
  // costs a few reads at most, whatever is queued.
  for (int reads = 0;; ++reads) {
    if (reads == max_reads) return std::unexpected(std::string("The socket table did not answer the lookup."));
    ssize_t got = 0;
    do got = ::recv(netlink, buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected("The socket table did not answer: " + os_error_text(errno));
    const auto received = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= received;) {
      nlmsghdr header{};
      std::memcpy(&header, buffer.data() + at, sizeof header);
      if (header.nlmsg_len < netlink_header_bytes || header.nlmsg_len > received - at) break;
      const char* payload = buffer.data() + at + netlink_header_bytes;
      const std::size_t payload_bytes = header.nlmsg_len - netlink_header_bytes;
      at += netlink_align(header.nlmsg_len);
      // Left over from an earlier lookup that gave up: not this one's answer.
      if (header.nlmsg_seq != sequence) continue;
      return read_diag_answer(header, payload, payload_bytes, ends);
    }
  }
}

// Several lookups in one round trip: the requests go out back to back in one message, which
// the kernel answers one by one while it is sent, and the answers are read together. A
// lookup whose answer is not among them is left failed for the caller to ask alone.
void ask_sock_diag_together(int netlink, std::uint32_t first_sequence, const std::vector<Ends>& ends,
                            std::vector<std::expected<TableEntry, std::string>>& entries,
                            std::vector<bool>& answered_flags) {
  const std::size_t count = ends.size();
  entries.assign(count, std::unexpected(std::string("The socket table did not answer the lookup.")));
  answered_flags.assign(count, false);
  std::vector<DiagRequest> requests;
  requests.reserve(count);
  for (std::size_t i = 0; i < count; ++i) requests.push_back(diag_request(first_sequence + static_cast<std::uint32_t>(i), ends[i]));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do sent = ::sendto(netlink, requests.data(), requests.size() * sizeof(DiagRequest), 0,
                     reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return;

  // Each answer is a datagram of its own, a few hundred bytes.
  constexpr std::size_t answer_room = 1024;
  std::vector<char> buffer(count * answer_room);
  std::vector<iovec> pieces(count);
  std::vector<mmsghdr> messages(count);
  std::size_t answered = 0;
  // Answers queued by earlier lookups may come first: a bounded number of reads.
  for (int reads = 0; reads < max_reads && answered < count; ++reads) {
    for (std::size_t i = 0; i < count; ++i) {
      pieces[i] = iovec{buffer.data() + i * answer_room, answer_room};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got = 0;
    do got = ::recvmmsg(netlink, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return;
    for (int m = 0; m < got; ++m) {
      const auto& message = messages[static_cast<std::size_t>(m)];
      if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
      const char* data = buffer.data() + static_cast<std::size_t>(m) * answer_room;
      const std::size_t received = message.msg_len;
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= received;) {
        nlmsghdr header{};
        std::memcpy(&header, data + at, sizeof header);
        if (header.nlmsg_len < netlink_header_bytes || header.nlmsg_len > received - at) break;
        const char* payload = data + at + netlink_header_bytes;
        const std::size_t payload_bytes = header.nlmsg_len - netlink_header_bytes;
        at += netlink_align(header.nlmsg_len);
        const std::uint32_t index = header.nlmsg_seq - first_sequence;
        // Left over from an earlier lookup, or an answer already read: not one of these.
        if (index >= count || answered_flags[index]) continue;
        entries[index] = read_diag_answer(header, payload, payload_bytes, ends[index]);
        answered_flags[index] = true;
        ++answered;
      }
    }
  }
}

// Whether this kernel answers TCP lookups on `netlink`: a listing of the IPv4 TCP sockets in
// no state at all, which the kernel ends at once with NLMSG_DONE, or refuses when it has no
// TCP support for sock_diag (inet_diag not built or not loadable).
bool answers_tcp_lookups(int netlink, std::uint32_t sequence) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do sent = ::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  for (int reads = 0; reads < max_reads; ++reads) {
    // Once, before any connection: waiting here costs no client anything.
    pollfd answer{netlink, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&answer, 1, 1000);
    while (ready < 0 && errno == EINTR);
    if (ready != 1) return false;
    const ssize_t got = ::recv(netlink, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const auto received = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= received;) {
      nlmsghdr header{};
      std::memcpy(&header, buffer.data() + at, sizeof header);
      if (header.nlmsg_len < netlink_header_bytes || header.nlmsg_len > received - at) return false;
      at += netlink_align(header.nlmsg_len);
      if (header.nlmsg_seq != sequence) continue;
      if (header.nlmsg_type == NLMSG_DONE) return true;
      if (header.nlmsg_type == NLMSG_ERROR) return false;
    }
  }
  return false;
}

// "0100007F:1F90" in /proc/net/tcp, four words for tcp6: each word printed as the number
// its bytes make in this computer's order, the port as a number.
std::string table_address(int family, const std::array<std::uint32_t, 4>& address, std::uint16_t port) {
  std::array<char, 48> text{};
  const int length =
      family == AF_INET
          ? std::snprintf(text.data(), text.size(), "%08X:%04X", address[0], static_cast<unsigned>(port))
          : std::snprintf(text.data(), text.size(), "%08X%08X%08X%08X:%04X", address[0], address[1], address[2],
                          address[3], static_cast<unsigned>(port));
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::expected<std::string, std::string> read_table(const char* path) {
  UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(std::string("Could not read ") + path + ": " + os_error_text(errno));
  std::string bytes;
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string("Could not read ") + path + ": " + os_error_text(errno));
    if (got == 0) return bytes;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

template <class Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The peer's socket as /proc/net/tcp or tcp6 lists it: its local address is the
// connection's peer end, its remote address the connection's local end.
std::expected<TableEntry, std::string> read_proc_net(const Ends& ends) {
  const char* path = ends.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  auto table = read_table(path);
  if (!table) return std::unexpected(table.error());
  const std::string own_end = table_address(ends.family, ends.peer_address, ends.peer_port);
  const std::string other_end = table_address(ends.family, ends.local_address, ends.local_port);
  std::string_view rest(*table);
  rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the column names
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::array<std::string_view, 10> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
      const auto start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto stop = line.find(' ');
      fields[count++] = line.substr(0, stop);
      line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    }
    if (count < fields.size() || fields[1] != own_end || fields[2] != other_end) continue;
    TableEntry entry;
    if (!parse_number(fields[7], entry.uid) || !parse_number(fields[9], entry.inode))
      return std::unexpected(std::string("Could not read the line for the connection in ") + path + ".");
    return entry;
  }
  return std::unexpected(std::string("No socket of this computer holds the other end of the connection."));
}

}  // namespace

PeerOwnerLookup::PeerOwnerLookup(OwnerSource source) : source_(source) {
  if (source_ == OwnerSource::ProcNet) return;
  netlink_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink_ && !answers_tcp_lookups(netlink_.get(), ++sequence_)) netlink_.reset();
  if (source_ == OwnerSource::Automatic) source_ = netlink_ ? OwnerSource::SockDiag : OwnerSource::ProcNet;
}

std::expected<uid_t, std::string> PeerOwnerLookup::owner_of(int connection) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
    return std::unexpected("Could not read the connection's addresses: " + os_error_text(errno));
  return owner_of(local, peer);
}

std::vector<std::expected<uid_t, std::string>> PeerOwnerLookup::owners_of(const sockaddr_storage& local,
                                                                          std::span<const sockaddr_storage> peers) {
  std::vector<std::expected<uid_t, std::string>> owners;
  owners.reserve(peers.size());
  if (source_ != OwnerSource::SockDiag || !netlink_ || peers.size() < 2) {
    for (const auto& peer : peers) owners.push_back(owner_of(local, peer));
    return owners;
  }
  std::vector<Ends> ends;
  std::vector<std::size_t> asked;  // which peer each of `ends` is
  ends.reserve(peers.size());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    auto these = ends_of(local, peers[i]);
    owners.push_back(these ? std::expected<uid_t, std::string>(0) : std::unexpected(these.error()));
    if (!these) continue;
    ends.push_back(*these);
    asked.push_back(i);
  }
  std::vector<std::expected<TableEntry, std::string>> entries;
  std::vector<bool> answered;
  const std::uint32_t first = sequence_ + 1;
  sequence_ += static_cast<std::uint32_t>(ends.size());
  ask_sock_diag_together(netlink_.get(), first, ends, entries, answered);
  for (std::size_t j = 0; j < ends.size(); ++j) {
    auto& owner = owners[asked[j]];
    // Not among the answers read: asked again alone, as a single lookup would be.
    if (!answered[j]) entries[j] = ask_sock_diag(netlink_.get(), ++sequence_, ends[j]);
    if (!entries[j]) owner = std::unexpected(entries[j].error());
    else if (entries[j]->inode == 0) owner = std::unexpected(std::string("The other end of the connection has been closed."));
    else owner = entries[j]->uid;
  }
  return owners;
}

std::expected<uid_t, std::string> PeerOwnerLookup::owner_of(const sockaddr_storage& local,
                                                            const sockaddr_storage& peer) {
  auto ends = ends_of(local, peer);
  if (!ends) return std::unexpected(ends.error());
  // Never both: a peer sock_diag cannot find (one that reset before it was accepted, or
  // hid itself) would otherwise cost a read of every socket of the computer.
  std::expected<TableEntry, std::string> entry = std::unexpected(std::string("Could not open the socket table."));
  if (source_ == OwnerSource::ProcNet) entry = read_proc_net(*ends);
  else if (netlink_) entry = ask_sock_diag(netlink_.get(), ++sequence_, *ends);
  if (!entry) return std::unexpected(entry.error());
  if (entry->inode == 0) return std::unexpected(std::string("The other end of the connection has been closed."));
  return entry->uid;
}

}  // namespace veskari
