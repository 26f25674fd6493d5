// What a repository server remembers of who its clients are, between their requests. The
// repository protocol carries a statement on most requests but not on all of them: a
// request without one counts for the user that the client id it names was issued to, or,
// on the bus, for the user whose statement or login came from the same reply subject.
//
//   - client ids: issued to a user who proved who they are; a request naming one acts
//     for that user only;
//   - channels: a reply subject that carried a valid statement or a good login, until that
//     statement expires.
//
// Not thread-safe: the servers answer one request at a time.
#ifndef KOVSECD_SIGNEDINCLIENTS_H
#define KOVSECD_SIGNEDINCLIENTS_H

#include <cstdint>
#include <map>
#include <string>

class SignedInClients {
 public:
  // Beyond this many channels the oldest go first.
  static const size_t kMaximumEntries = 100000;

  void bindChannel(const std::string& channel, const std::string& user, uint32_t until, uint32_t now);
  // The user of a channel still bound at `now`.
  bool channelUser(const std::string& channel, uint32_t now, std::string& user) const;

  void issue(const std::string& clientId, const std::string& user);
  void drop(const std::string& clientId);
  // The user a client id was issued to; empty for an id this server did not issue.
  std::string ownerOf(const std::string& clientId) const;

  // 16 random bytes in hexadecimal (no guessing a client id from the user name).
  static std::string randomText();

 private:
  struct Binding {
    std::string user;
    uint32_t until;
  };
  static void forgetExpired(std::map<std::string, Binding>& table, uint32_t now);

  std::map<std::string, Binding> channels;
  std::map<std::string, std::string> clients;
};

#endif
