/*
 * Keeps one list of subjects for each session name and, on request, merges a session's list with
 * the shared "_ALL_" list. Lists are created on first use, and the map owns them until the
 * destructor deletes them.
 */
#include "trace/MAdvisoryConfig.h"

#include "KovUtil/MHeap.h"

#include <memory>

namespace {

const char* const kAll = "_ALL_";
const char* const kProcessTransport = "PROCESS_TRANSPORT";

bool holds(const MList<MBasicString>& list, const MBasicString& subject) {
  for (const MBasicString& held : list) {
    if (held == subject) return true;
  }
  return false;
}

}  // namespace

MAdvisoryConfig::MAdvisoryConfig() : m_sessions(10) {}

MAdvisoryConfig::~MAdvisoryConfig() {
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) delete *it->second();
}

void MAdvisoryConfig::addConfigMapping(MBasicString& subject, MBasicString session) {
  if (session.empty()) session = kAll;
  MList<MBasicString>** list = m_sessions.get(session);
  if (list != nullptr) {
    if (!holds(**list, subject)) (*list)->append(subject);
    return;
  }
  // Held by a local owner until the map has taken the pointer, so a failing put leaks nothing.
  std::unique_ptr<MList<MBasicString>> made(MHeapNew<MList<MBasicString>>());
  made->append(subject);
  m_sessions.put(session, made.get(), 1);
  made.release();
}

void MAdvisoryConfig::removeConfigMapping(MBasicString& subject, MBasicString session) {
  if (session.empty()) session = kProcessTransport;
  MList<MBasicString>** list = m_sessions.get(session);
  // A list that becomes empty stays in the map, so getAdvisorySubjects then answers with an empty
  // list and not with null.
  if (list != nullptr) (*list)->remove(subject);
}

MList<MBasicString>* MAdvisoryConfig::getAdvisorySubjects(MBasicString session) {
  if (session.empty()) session = kProcessTransport;
  MList<MBasicString>** own = m_sessions.get(session);
  MList<MBasicString>** all = m_sessions.get(kAll);
  if (own == nullptr && all == nullptr) return nullptr;
  std::unique_ptr<MList<MBasicString>> result(MHeapNew<MList<MBasicString>>());
  if (own != nullptr) *result = **own;
  if (all != nullptr) {
    for (const MBasicString& subject : **all) {
      // Own subjects A, B and shared subjects B, C give A, B, C.
      if (!holds(*result, subject)) result->append(subject);
    }
  }
  return result.release();
}
