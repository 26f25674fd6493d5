// The JMS kind of endpoint specification: adds the message selector and the durable
// subscription name.
#ifndef TRANSPORT_MJMSENDPOINTSPEC_H
#define TRANSPORT_MJMSENDPOINTSPEC_H

#include "transport/MEndpointSpec.h"

// Keeps two strings, stored as given without any check, on top of the base specification. Code
// that holds just an MEndpointSpec pointer copies the whole object through clone and gets back to
// the two strings through downCast.
class MJmsEndpointSpec : public MEndpointSpec {
 public:
  static const char* const s_pcClassName;  // "MJmsEndpointSpec"
  static const int DELIVERY_RELIABLE_EXT;  // 22
  static const unsigned int CLASS_ID = 128;

  MJmsEndpointSpec();
  MJmsEndpointSpec(const MJmsEndpointSpec& other);
  MJmsEndpointSpec& operator=(const MJmsEndpointSpec& other) = default;
  ~MJmsEndpointSpec() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    // Compares addresses, not characters: callers pass s_pcClassName itself, as downCast does. An
    // equal text stored elsewhere would not match.
    return name == s_pcClassName || MEndpointSpec::instanceOf(name);
  }
  // The caller owns the copy, and needs downCast to reach the JMS fields through the returned base
  // pointer.
  MEndpointSpec* clone() const override { return new MJmsEndpointSpec(*this); }

  const MBasicString& getMessageSelector() const { return m_messageSelector; }
  void setMessageSelector(const MBasicString& selector) { m_messageSelector = selector; }
  const MBasicString& getDurableName() const { return m_durableName; }
  void setDurableName(const MBasicString& name) { m_durableName = name; }

  static MJmsEndpointSpec* downCast(MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? static_cast<MJmsEndpointSpec*>(spec) : nullptr;
  }
  static const MJmsEndpointSpec* downCast(const MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? static_cast<const MJmsEndpointSpec*>(spec)
                                                              : nullptr;
  }

 private:
  MBasicString m_messageSelector;
  MBasicString m_durableName;
};

#endif
