// Makes 29-character identifiers unique across hosts, processes and time: they stamp
// the "^guid^" of packed bus messages and the "^id^" of tracking records, so peers
// see their layout.
//
// Characters, each six bits through the alphabet below, most significant first:
//   1-8   random (46 bits)           17-20  the generator's counter (24 bits)
//   9-14  seconds since 1970         21-26  host id (high 16 bits) and process id
//   15-16 milliseconds (10 bits)     27-29  host id (low 16 bits)
// The host id is the host's first IPv4 address as a number, or 0xFFFFFFFF.
//
// A generator serves one thread at a time; its users serialise their calls. The
// random source is shared by the whole process, seeded once and safe on any thread.
#ifndef KOVUTIL_MGUIDGENERATOR_H
#define KOVUTIL_MGUIDGENERATOR_H

#include <stdint.h>

class MGUID;

class MGUIDGenerator {
 public:
  static const char* const ALPHABET;  // 64 characters, index 0 first
  static const unsigned int GUID_LENGTH = 29;

  // The parts of one identifier, as generateGUID gathers them.
  struct Parts {
    uint32_t random[4];  // four 31-bit draws
    uint32_t seconds;
    uint32_t milliseconds;
    uint32_t counter;  // the value after the increment
    uint32_t hostId;
    uint16_t processId;
  };

  MGUIDGenerator();
  virtual ~MGUIDGenerator();
  virtual const char* getClassName() const { return "MGUIDGenerator"; }

  // A fresh identifier on the heap; the caller deletes it.
  MGUID* newGUID();

  // Writes the 29 characters of `parts` and a terminating 0 into `out`.
  static void compose(const Parts& parts, char out[30]);
  // Six characters of the 32 bits of v followed by the 4 bits of w.
  static void binary64ascii(uint32_t v, uint32_t w, char out[6]);

 private:
  MGUIDGenerator(const MGUIDGenerator&) = delete;
  MGUIDGenerator& operator=(const MGUIDGenerator&) = delete;

  void initialize();
  uint32_t getHostId();
  void getHostName();
  void generateGUID();

  int32_t m_counter;       // -1 until initialised; then a random 24-bit start
  uint32_t m_hostId;
  uint16_t m_processId;
  char m_hostName[256];
  char* m_pText;           // 29 characters and the terminator
  unsigned char m_bInitialized;
};

#endif
