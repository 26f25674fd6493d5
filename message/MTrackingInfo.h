// The tracking record that follows one business message through a chain of adapters:
// a tracking id, unique when the record is made fresh, and the application-info texts
// the adapters on the way add, in order.
//
// The record keeps its content in the form it travels in on the bus: one small bus
// message with the string field "^id^" and the entries "^1^", "^2^", ... whose field
// ids are their numbers. Peers read that layout, so it never changes.
//
// A copy shares the original's message until one of them changes it: a value read from
// the bus and the tree it came from, or a value and the tree written from it, then hold
// one message between them. A record changed while shared (an entry added, its message
// handed out for a change) takes its own copy first, so that no other record ever
// sees the change. Records of many fields are copied at once rather than shared: the
// bus library indexes such a message on its first read by field id, which two threads
// reading it at once must not do.
//
// A record is used by one thread at a time; records sharing a message may be used by
// different threads. Only the process-wide state is shared: the GUID generator, the
// tracking flag and prefix under the tracking mutex, and the counter of content stamps,
// an atomic.
#ifndef MESSAGE_MTRACKINGINFO_H
#define MESSAGE_MTRACKINGINFO_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MQvMsgOwner.h"

#include <cstdint>

class MGUIDGenerator;
struct MTrackingInfoShared;

class MTrackingInfo {
 public:
  // A fresh record with a new 29-character identifier.
  MTrackingInfo();
  // A record whose tracking id is `id`, without entries.
  explicit MTrackingInfo(const char* id);
  // A record over a copy of `msg` (a received "^tracking^" message); the caller keeps `msg`.
  explicit MTrackingInfo(__kovqvMsg* msg);
  MTrackingInfo(const MTrackingInfo& other);
  // Takes the other record's message over without a copy; the record moved from has
  // none and may only be destroyed.
  MTrackingInfo(MTrackingInfo&& other) noexcept;
  virtual ~MTrackingInfo();

  // Appends `info` as the next entry.
  virtual void addApplicationInfo(const MBasicString& info);
  // "#", the id, "#", then each entry followed by "#". Nothing is escaped.
  virtual MBasicString toString() const;
  // The id, or "#NO GUID!#" when the record has none.
  virtual MBasicString getTrackingId() const;
  virtual unsigned int getApplicationInfoCount() const;
  // 0 gives the id, n the n-th entry; empty when there is no such field.
  virtual MBasicString getApplicationInfo(unsigned int index) const;
  // Replaces the whole content by a copy of the other's; the record is unchanged when
  // the copy fails.
  virtual MTrackingInfo& operator=(const MTrackingInfo& other);

  // The record's own message, still owned by the record, which a caller may keep and
  // change: made the record's alone first when it shares it, and from then on copied by
  // the record's copies, not shared. Valid until the record is assigned or destroyed.
  __kovqvMsg* getTrackingMsg() const;
  // The record's message for a change made at once, made the record's alone first when
  // it shares it. A later copy of the record shares it again, so the pointer is for use
  // before the record is next copied.
  __kovqvMsg* changeTrackingMsg() const;
  // The message for reading only, shared or not.
  const __kovqvMsg* readTrackingMsg() const;
  // Whether another record holds the same message.
  bool isShared() const;
  // Makes `message` (a message of the caller's, nested or not) hold exactly the record's
  // fields, as a copy of the record's message would, keeping its storage: for a sender
  // that keeps the message from one send to the next rather than copying the record each
  // time. A message holding them already is left as it is.
  void copyInto(__kovqvMsg* message) const;
  // A number that names what the record's message holds: it stays while the message
  // holds what it held when the number was first read, and no record's message has held
  // anything else under it, before or after (a copy sharing the message has the same).
  // 0 once the message was handed out by getTrackingMsg or changeTrackingMsg, through
  // which the caller may change it later. For a sender that keeps a copy made by
  // copyInto and makes it again only when the number moved.
  uint64_t contentStamp() const;
  // The byte size of the message as the bus library reports it; 0 when it cannot.
  unsigned int getNumBytes() const;

  // Kept for the application's use; nothing in the library changes behaviour by them.
  static void enableTrackingData(unsigned char on);
  static bool isTrackingDataEnabled();
  static void setTrackingInfoPrefix(const MBasicString& prefix);
  static MBasicString getTrackingInfoPrefix();

  // Not safe for concurrent use: only used under the tracking mutex.
  static MGUIDGenerator s_GUIDGenerator;
  static MBasicString s_TrackingPrefix;  // guarded by the tracking mutex
  static unsigned char s_IsTrackingOn;   // guarded by the tracking mutex

 private:
  // Never null once constructed, except in a record moved from. Mutable: a const record
  // handing its message out for a change stops sharing it.
  mutable MTrackingInfoShared* m_shared;

  __kovqvMsg* ownMessage() const;
};

#endif
