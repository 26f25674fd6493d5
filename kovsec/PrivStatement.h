// The library's statements. Every statement object holds one PrivStatement (the prefix,
// the data, what decoding the data found, and the checksum) and forwards to it all but
// its kind and its check. Statements are made only by PrivContext::statementFromBuffer;
// once returned they never change.
//
// Two checksums are kept: the one computed over the data when the statement is made, and
// the one the binary form carried. A signed statement is intact only when they agree
// (and, for "TS1.0", when its data are a bus message). Every statement writes back the
// carried one: the service gets back exactly what it issued, and a statement that failed
// its check is never sent on with a checksum that passes.
#ifndef KOVSEC_PRIVSTATEMENT_H
#define KOVSEC_PRIVSTATEMENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MDateTimeStruct.h"
#include "kovsec/StatementChecksum.h"
#include "kovsec/kovSecStatement.h"

#include <vector>

class PrivContext;
class kovSecProperties;
class kovSecResource;

class PrivStatement {
 public:
  static const unsigned int kMaxPrefix = 15;
  // Bytes of the binary form besides prefix and data: the prefix's zero byte, type,
  // integrity, the two 8-byte times and the checksum.
  static const unsigned int kOverhead = 35;

  // Copies prefix (cut to kMaxPrefix characters), data and name; takes a reference to a
  // copy of the resource and one to the context. `carried` is the checksum the binary
  // form brought, or null for a statement made here (it then carries its own).
  PrivStatement(const char* prefix, unsigned int length, const void* data, const char* principalName,
                kovSecStatementType type, const MDateTimeStruct& timeStamp, const MDateTimeStruct& expiration,
                kovSecStatementIntegrity integrity, const kovSecResource* resource, PrivContext* context,
                const unsigned char* carried);
  ~PrivStatement();

  unsigned int length() const { return static_cast<unsigned int>(prefix.length() + data.size()) + kOverhead; }
  unsigned int bufLength() const { return static_cast<unsigned int>(data.size()); }
  const unsigned char* internalBuffer() const { return data.empty() ? nullptr : data.data(); }
  kovSecStatus toBuffer(void* buffer, unsigned int& capacity) const;
  const char* getPrincipalName() const { return hasPrincipalName ? principalName.c_str() : nullptr; }
  const char* getPrefix() const { return prefix.c_str(); }
  kovSecResource* getResource() const;
  const MDateTimeStruct& getExpiration() const { return expiration; }
  const MDateTimeStruct& getTimeStamp() const { return timeStamp; }
  kovSecProperties* getProperties() const;
  unsigned int getExtraInfo(const void*& bytes, unsigned int& length) const;
  unsigned char getReplayed() const { return replayed; }
  PrivContext* getContext() const { return context; }

  // The check of a signed statement: 8 without a context; else the context's checksum
  // comparison, then whether the data are a bus message.
  kovSecStatus verify();
  // Fill the statement from its data once the checksum was found intact.
  void decodeMessageLayout(bool authorization);
  void decodeItemLayout(bool authorization);

 private:
  PrivStatement(const PrivStatement&) = delete;
  PrivStatement& operator=(const PrivStatement&) = delete;

  kovSecStatus checkChecksum(unsigned char* replayedOut);
  void setResource(kovSecResource* resource);
  void setProperties(kovSecProperties* properties);

  MBasicString prefix;
  std::vector<unsigned char> data;
  bool hasPrincipalName;
  MBasicString principalName;
  kovSecResource* resource;  // one reference held, or null
  kovSecStatementType statementType;
  kovSecStatementIntegrity statementIntegrity;
  MDateTimeStruct expiration;
  MDateTimeStruct timeStamp;
  PrivContext* context;          // one reference held, or null
  kovSecProperties* properties;  // one reference held, or null
  std::vector<unsigned char> extraInfo;
  unsigned char replayed;
  bool checksumMade;  // false when the deployment's checksum key is unusable
  unsigned char checksum[StatementChecksum::kSize];
  unsigned char carriedChecksum[StatementChecksum::kSize];
};

// The statement classes: kind and integrity are fixed per class; the rest is the
// PrivStatement's.
template <class Interface, kovSecStatementType Type, kovSecStatementIntegrity Integrity>
class PrivStatementOf : public Interface {
 public:
  kovSecStatementType type() const override { return Type; }
  kovSecStatementIntegrity integrity() const override { return Integrity; }
  unsigned int length() const override { return statement.length(); }
  kovSecStatus toBuffer(void* buffer, unsigned int& capacity) const override {
    return statement.toBuffer(buffer, capacity);
  }
  const char* getPrincipalName() const override { return statement.getPrincipalName(); }
  unsigned int bufLength() const { return statement.bufLength(); }
  const unsigned char* internalBuffer() const { return statement.internalBuffer(); }
  const char* getPrefix() const { return statement.getPrefix(); }

 protected:
  PrivStatementOf(const char* prefix, unsigned int length, const void* data, const char* principalName,
                  const MDateTimeStruct& timeStamp, const MDateTimeStruct& expiration,
                  const kovSecResource* resource, PrivContext* context, const unsigned char* carried)
      : statement(prefix, length, data, principalName, Type, timeStamp, expiration, Integrity, resource, context,
                  carried) {}

  PrivStatement statement;
};

template <class Interface, kovSecStatementType Type>
class PrivSignedStatementOf : public PrivStatementOf<Interface, Type, kovSecSigned> {
 public:
  const MDateTimeStruct& getTimeStamp() const override { return this->statement.getTimeStamp(); }
  const MDateTimeStruct& getExpiration() const override { return this->statement.getExpiration(); }
  kovSecProperties* getProperties() const override { return this->statement.getProperties(); }
  unsigned int getExtraInfo(const void*& bytes, unsigned int& length) const override {
    return this->statement.getExtraInfo(bytes, length);
  }
  unsigned char getReplayed() const override { return this->statement.getReplayed(); }
  kovSecStatus verify() override { return this->statement.verify(); }

 protected:
  PrivSignedStatementOf(const char* prefix, unsigned int length, const void* data, const MDateTimeStruct& timeStamp,
                        const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* carried)
      : PrivStatementOf<Interface, Type, kovSecSigned>(prefix, length, data, nullptr, timeStamp, expiration, nullptr,
                                                        context, carried) {}
};

// Signed authentication statement of any prefix.
class PrivSAS : public PrivSignedStatementOf<kovSecSignedAuthenticationStatement, kovSecAuthenticationType> {
 public:
  PrivSAS(const char* prefix, unsigned int length, const void* data, const MDateTimeStruct& timeStamp,
          const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* carried)
      : PrivSignedStatementOf(prefix, length, data, timeStamp, expiration, context, carried) {}
};

// Signed authorization statement of any prefix.
class PrivSAzS : public PrivSignedStatementOf<kovSecSignedAuthorizationStatement, kovSecAuthorizationType> {
 public:
  PrivSAzS(const char* prefix, unsigned int length, const void* data, const MDateTimeStruct& timeStamp,
           const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* carried)
      : PrivSignedStatementOf(prefix, length, data, timeStamp, expiration, context, carried) {}
  kovSecResource* getResource() const override { return statement.getResource(); }
};

// Encrypted statements keep their times and carried checksum as they came; they have no
// context and name no principal unless made with one.
class PrivEAS
    : public PrivStatementOf<kovSecEncryptedAuthenticationStatement, kovSecAuthenticationType, kovSecEncrypted> {
 public:
  PrivEAS(const char* prefix, unsigned int length, const void* data, const char* principalName,
          const MDateTimeStruct& timeStamp, const MDateTimeStruct& expiration, const unsigned char* carried)
      : PrivStatementOf(prefix, length, data, principalName, timeStamp, expiration, nullptr, nullptr, carried) {}
};

class PrivEAzS
    : public PrivStatementOf<kovSecEncryptedAuthorizationStatement, kovSecAuthorizationType, kovSecEncrypted> {
 public:
  PrivEAzS(const char* prefix, unsigned int length, const void* data, const char* principalName,
           const kovSecResource* resource, const MDateTimeStruct& timeStamp, const MDateTimeStruct& expiration,
           const unsigned char* carried)
      : PrivStatementOf(prefix, length, data, principalName, timeStamp, expiration, resource, nullptr, carried) {}
  kovSecResource* getResource() const override { return statement.getResource(); }
};

// "TS1.0": the data are one bus message with the fields "timestamp", "expires", "name",
// "props", "extraInfo" and, for authorization, "object" and "operation".
class PrivSASQV : public PrivSAS {
 public:
  PrivSASQV(const char* prefix, unsigned int length, const void* data, const MDateTimeStruct& timeStamp,
            const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* carried)
      : PrivSAS(prefix, length, data, timeStamp, expiration, context, carried) {
    statement.decodeMessageLayout(false);
  }
};

class PrivSAzSQV : public PrivSAzS {
 public:
  PrivSAzSQV(const char* prefix, unsigned int length, const void* data, const MDateTimeStruct& timeStamp,
             const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* carried)
      : PrivSAzS(prefix, length, data, timeStamp, expiration, context, carried) {
    statement.decodeMessageLayout(true);
  }
};

// "TS WQE 4.0": the data are items (4-byte big-endian length, content, 2 spare bytes):
// the principal name, two items not used here, then named sections.
class PrivSASWQE : public PrivSAS {
 public:
  PrivSASWQE(const char* prefix, unsigned int length, const void* body, const MDateTimeStruct& timeStamp,
             const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* expected)
      : PrivSAS(prefix, length, body, timeStamp, expiration, context, expected) {
    statement.decodeItemLayout(false);
  }
};

class PrivSAzSWQE : public PrivSAzS {
 public:
  PrivSAzSWQE(const char* prefix, unsigned int length, const void* body, const MDateTimeStruct& timeStamp,
              const MDateTimeStruct& expiration, PrivContext* context, const unsigned char* expected)
      : PrivSAzS(prefix, length, body, timeStamp, expiration, context, expected) {
    statement.decodeItemLayout(true);
  }
};

#endif
