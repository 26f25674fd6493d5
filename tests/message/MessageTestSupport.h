// What the message tests share: error and output capture, and writers and readers that
// count the copies made of them and deleted and carry a tag that their clones keep, so a
// test can tell which prototype it holds.
#ifndef TESTS_MESSAGE_MESSAGETESTSUPPORT_H
#define TESTS_MESSAGE_MESSAGETESTSUPPORT_H

#include "support/RaisedBy.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"

#include <string>
#include <vector>

struct CopyCounts {
  int clones = 0;
  int deletes = 0;
};

class CountingSerializer : public MDataSerializer {
 public:
  CountingSerializer(const std::string& tag, CopyCounts* counts) : m_tag(tag), m_pCounts(counts) {}
  // Counts every destruction, the prototype's included: one prototype cloned twice, with all three
  // destroyed, gives clones 2 and deletes 3.
  ~CountingSerializer() override { ++m_pCounts->deletes; }

  MDataSerializer* clone() const override {
    ++m_pCounts->clones;
    // The caller owns the result. Going through the copy constructor carries the base class state
    // along with the tag.
    return new CountingSerializer(*this);
  }
  // Leaves the tree untouched and records nothing; only the typed write methods below add to the
  // record.
  void serialize(const MData*, MTree&) override {}
  void writePrefixList(MTree*, MDataSerializerContext*) override {}
  void setSupportedTypeAndVersion(MTree&) override {}

  // Records which write the dispatch chose.
  void writeAssocList(MDataSerializerContext*) override { m_writes.push_back("AssocList"); }
  void writeInstance(MDataSerializerContext*) override { m_writes.push_back("Instance"); }
  void writeSequence(MDataSerializerContext*) override { m_writes.push_back("Sequence"); }
  void writeUnion(MDataSerializerContext*) override { m_writes.push_back("Union"); }
  void writeBinary(MDataSerializerContext*) override { m_writes.push_back("Binary"); }
  void writeBool(MDataSerializerContext*) override { m_writes.push_back("Bool"); }
  void writeChar(MDataSerializerContext*) override { m_writes.push_back("Char"); }
  void writeDate(MDataSerializerContext*) override { m_writes.push_back("Date"); }
  void writeDateTime(MDataSerializerContext*) override { m_writes.push_back("DateTime"); }
  void writeFixed(MDataSerializerContext*) override { m_writes.push_back("Fixed"); }
  void writeInteger(MDataSerializerContext*) override { m_writes.push_back("Integer"); }
  void writeInterval(MDataSerializerContext*) override { m_writes.push_back("Interval"); }
  void writeReal(MDataSerializerContext*) override { m_writes.push_back("Real"); }
  void writeStringData(MDataSerializerContext*) override { m_writes.push_back("StringData"); }
  void writeTime(MDataSerializerContext*) override { m_writes.push_back("Time"); }

  const std::string& tag() const { return m_tag; }
  const std::vector<std::string>& writes() const { return m_writes; }

 private:
  // Leaves m_writes out, so a clone starts with an empty record: after a prototype has logged
  // "Bool", its clone still reports no writes. Ask the object that did the writing.
  CountingSerializer(const CountingSerializer& other)
      : MDataSerializer(other), m_tag(other.m_tag), m_pCounts(other.m_pCounts) {}

  std::string m_tag;
  CopyCounts* m_pCounts;
  std::vector<std::string> m_writes;
};

class CountingDeserializer : public MDataDeserializer {
 public:
  CountingDeserializer(const std::string& tag, CopyCounts* counts) : m_tag(tag), m_pCounts(counts) {}
  ~CountingDeserializer() override { ++m_pCounts->deletes; }

  MDataDeserializer* clone() const override {
    ++m_pCounts->clones;
    // Built afresh rather than copied, so the clone's registry is null until setClassRegistry is
    // called on the clone itself.
    return new CountingDeserializer(m_tag, m_pCounts);
  }
  MData* deserialize(const MTree*) override { return nullptr; }
  // Refuses every tree, so a caller that asks first gets no value from this reader.
  bool isDeserializable(const MTree*) const override { return false; }
  void setClassRegistry(MClassRegistry* registry) override { m_pRegistry = registry; }

  const std::string& tag() const { return m_tag; }
  MClassRegistry* registry() const { return m_pRegistry; }

 private:
  std::string m_tag;
  CopyCounts* m_pCounts;
  MClassRegistry* m_pRegistry = nullptr;
};

#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace msgtest {

// Copies up to the first null character; anything after an embedded one is dropped.
inline std::string str(const MBasicString& s) { return s.c_str(); }

using testsupport::raisedBy;

inline std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// What `call` writes on standard output.
inline std::string stdoutOf(const std::function<void()>& call) {
  ::testing::internal::CaptureStdout();
  call();
  // Ends the capture as well as returning the text, so that a later call can start its own.
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace msgtest

#endif
