// A bus transport shared by the request-reply sessions cloned from one another; the
// last session to let go of it closes it.
#ifndef KOVUTIL_MREFERENCEDTRANSPORT_H
#define KOVUTIL_MREFERENCEDTRANSPORT_H

#include "KovUtil/MReferenceCounted.h"

#include "kovqv.h"

class MReferencedTransport : public MReferenceCounted {
 public:
  // Opens the bus library and creates the transport. status gets the first failure,
  // else 0; on failure the object exists without a transport (getTransport() is 0).
  MReferencedTransport(kovqv_status* status, const char* service, const char* network, const char* daemon);
  ~MReferencedTransport() override;

  kovqvTransport getTransport() const { return m_transport; }

 private:
  MReferencedTransport(const MReferencedTransport&) = delete;
  MReferencedTransport& operator=(const MReferencedTransport&) = delete;

  kovqvTransport m_transport;
  bool m_bOpened;  // the library was opened by this object and is closed by it
};

#endif
