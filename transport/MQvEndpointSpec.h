// The bus kind of endpoint specification: adds the wire format (default 2, with envelope).
#ifndef TRANSPORT_MQVENDPOINTSPEC_H
#define TRANSPORT_MQVENDPOINTSPEC_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "message/MMessageFormat.h"
#include "transport/MEndpointSpec.h"

class MQvEndpointSpec : public MEndpointSpec {
 public:
  static const char* const s_pcClassName;  // "MQvEndpointSpec"
  static const int DELIVERY_DIST_Q;        // 3
#ifdef ZEPHRIN_RELEASE_50
  static const int DELIVERY_TX;            // 4, on a transactional session
#endif
  static const unsigned int CLASS_ID = 129;

  MQvEndpointSpec();
  MQvEndpointSpec(const MQvEndpointSpec& other);
  MQvEndpointSpec& operator=(const MQvEndpointSpec& other) = default;
  ~MQvEndpointSpec() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MEndpointSpec::instanceOf(name);
  }
  MEndpointSpec* clone() const override { return new MQvEndpointSpec(*this); }

  MMessageFormat getWireFormat() const { return m_wireFormat; }
  void setWireFormat(MMessageFormat format) { m_wireFormat = format; }

  static MQvEndpointSpec* downCast(MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? static_cast<MQvEndpointSpec*>(spec) : nullptr;
  }
  static const MQvEndpointSpec* downCast(const MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? static_cast<const MQvEndpointSpec*>(spec) : nullptr;
  }

 private:
  MMessageFormat m_wireFormat;
};

#endif
