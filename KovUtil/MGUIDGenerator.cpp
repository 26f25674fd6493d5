/*
 * Builds identifiers from random bits, the clock, a counter, the process id and the host's
 * address. The first newGUID call on a generator runs initialize, which looks up the host and
 * picks the counter's start. Each call then has generateGUID gather the parts and compose write
 * them into the generator's own text buffer, from which the MGUID is made. Buffer and counter have
 * no lock, so calls on one generator must not overlap; the shared random source locks itself.
 */
#include "KovUtil/MGUIDGenerator.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MGUID.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

namespace {

// One source for the process, seeded once: generators made in the same millisecond
// would otherwise start from the same seed and repeat each other's random characters.
class RandomSource {
 public:
  RandomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), static_cast<unsigned int>(getpid()),
                       static_cast<unsigned int>(
                           std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    m_engine.seed(seed);
  }
  // 31 bits, as the draws of the 48-bit C generator the layout was made for.
  uint32_t draw() {
    // Each draw changes the engine's state, and generators on different threads share that one
    // engine.
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<uint32_t>(m_engine() >> 1);
  }

 private:
  std::mutex m_mutex;
  std::mt19937 m_engine;
};

RandomSource& randomSource() {
  static RandomSource source;
  return source;
}

}  // namespace

const char* const MGUIDGenerator::ALPHABET = "-/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

MGUIDGenerator::MGUIDGenerator()
    : m_counter(-1), m_hostId(0xFFFFFFFFu), m_processId(0xFFFF), m_pText(nullptr), m_bInitialized(0) {
  m_hostName[0] = '\0';
  m_pText = new (std::nothrow) char[GUID_LENGTH + 1];
  if (m_pText == nullptr) MThrowOutOfMemory();
  m_pText[0] = '\0';
}

MGUIDGenerator::~MGUIDGenerator() { delete[] m_pText; }

MGUID* MGUIDGenerator::newGUID() {
  if (m_bInitialized == 0) initialize();
  generateGUID();
  MGUID* guid = new (std::nothrow) MGUID(MBasicString(m_pText));
  if (guid == nullptr) MThrowOutOfMemory();
  return guid;
}

void MGUIDGenerator::getHostName() {
  if (gethostname(m_hostName, 255) != 0) m_hostName[0] = '\0';
  // A name cut to fit may come back without a terminator, so the last byte is set here.
  m_hostName[255] = '\0';
}

uint32_t MGUIDGenerator::getHostId() {
  // The resolver call that is safe on any thread: generators on different threads may
  // initialise at the same time.
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  uint32_t id = 0xFFFFFFFFu;
  if (m_hostName[0] != '\0' && getaddrinfo(m_hostName, nullptr, &hints, &found) == 0 && found != nullptr &&
      found->ai_addr != nullptr) {
    id = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  }
  if (found != nullptr) freeaddrinfo(found);
  return id;
}

void MGUIDGenerator::initialize() {
  // The name must come first: getHostId resolves what getHostName has stored.
  getHostName();
  m_hostId = getHostId();
  m_processId = static_cast<uint16_t>(getpid() & 0xFFFF);
  m_counter = static_cast<int32_t>(randomSource().draw() & 0xFFFFFF);
  m_bInitialized = 1;
}

void MGUIDGenerator::generateGUID() {
  Parts parts;
  RandomSource& random = randomSource();
  for (uint32_t& r : parts.random) r = random.draw();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  parts.seconds = static_cast<uint32_t>(ms / 1000);
  parts.milliseconds = static_cast<uint32_t>(ms % 1000);
  // Adding as unsigned and masking wraps 0x7FFFFFFF to 0 without signed overflow. compose keeps
  // the low 24 bits, so the counter's characters come round again after 16,777,216 identifiers.
  m_counter = static_cast<int32_t>((static_cast<uint32_t>(m_counter) + 1) & 0x7FFFFFFF);
  parts.counter = static_cast<uint32_t>(m_counter);
  parts.hostId = m_hostId;
  parts.processId = m_processId;
  compose(parts, m_pText);
}

void MGUIDGenerator::binary64ascii(uint32_t v, uint32_t w, char out[6]) {
  out[0] = ALPHABET[(v >> 26) & 0x3F];
  out[1] = ALPHABET[(v >> 20) & 0x3F];
  out[2] = ALPHABET[(v >> 14) & 0x3F];
  out[3] = ALPHABET[(v >> 8) & 0x3F];
  out[4] = ALPHABET[(v >> 2) & 0x3F];
  // The last character joins the low two bits of v to the four of w: v = 1 with w = 0 gives index
  // 16, so the text is "-----E".
  out[5] = ALPHABET[((v & 0x3) << 4) | (w & 0xF)];
}

void MGUIDGenerator::compose(const Parts& p, char out[30]) {
  char piece[6];
  char* at = out;
  // Characters past `keep` are dropped, so a short field has to sit in the top bits of v.
  auto put = [&](uint32_t v, uint32_t w, unsigned int keep) {
    binary64ascii(v, w, piece);
    std::memcpy(at, piece, keep);
    at += keep;
  };
  put(((p.random[0] & 0xFFFF) << 16) | ((p.random[1] >> 16) & 0x7FFF), p.random[2] & 0xF, 6);
  put(p.random[3] & 0xFFF00000u, 0, 2);
  put(p.seconds, 0, 6);
  // Ten bits moved to the top fill two characters, with two zero bits left over: 999 gives indices
  // 62 and 28, "yQ".
  put(p.milliseconds << 22, 0, 2);
  put(p.counter << 8, 0, 4);
  put((p.hostId & 0xFFFF0000u) | p.processId, 0, 6);
  put((p.hostId & 0xFFFF) << 16, 0, 3);
  *at = '\0';
}
