/*
 * Remembers which user each channel and each client id belongs to. Channel bindings carry an
 * expiry and their table is bounded, while client ids stay until drop removes them. Times are
 * passed in by the caller, so now and until must come from the same clock.
 */
#include "SignedInClients.h"

#include "PasswordHash.h"

#include <openssl/rand.h>

#include <vector>

void SignedInClients::forgetExpired(std::map<std::string, Binding>& table, uint32_t now) {
  for (auto it = table.begin(); it != table.end();) {
    // erase returns the next entry, as the erased iterator can no longer be advanced.
    it = it->second.until <= now ? table.erase(it) : std::next(it);
  }
  // Still full: the one that expires first goes.
  while (table.size() >= kMaximumEntries) {
    auto first = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (it->second.until < first->second.until) first = it;
    }
    table.erase(first);
  }
}

void SignedInClients::bindChannel(const std::string& channel, const std::string& user, uint32_t until, uint32_t now) {
  if (channel.empty() || until <= now) return;
  auto known = channels.find(channel);
  if (known == channels.end()) {
    forgetExpired(channels, now);
    channels[channel] = Binding{user, until};
  } else {
    // Replacing a known channel does not grow the table, so nothing has to be forgotten first.
    known->second = Binding{user, until};
  }
}

bool SignedInClients::channelUser(const std::string& channel, uint32_t now, std::string& user) const {
  auto known = channels.find(channel);
  // An expired binding counts as absent even while it is still in the table.
  if (channel.empty() || known == channels.end() || known->second.until <= now) return false;
  user = known->second.user;
  return true;
}

void SignedInClients::issue(const std::string& clientId, const std::string& user) { clients[clientId] = user; }

void SignedInClients::drop(const std::string& clientId) { clients.erase(clientId); }

std::string SignedInClients::ownerOf(const std::string& clientId) const {
  auto known = clients.find(clientId);
  return known == clients.end() ? std::string() : known->second;
}

// Gives 32 hex digits from 16 random bytes, or an empty string if none could be had.
std::string SignedInClients::randomText() {
  std::vector<unsigned char> bytes(16);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::string();
  return hexText(bytes);
}
