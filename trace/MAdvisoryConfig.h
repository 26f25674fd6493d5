// Which advisory subjects each bus session of the application subscribes to when it is
// created: the subjects filed under the session's name, then those filed under "_ALL_"
// for every bus session. The configuration fills it before the sessions exist.
//
// An empty session name stands for "_ALL_" when a subject is filed, and for
// "PROCESS_TRANSPORT" when one is read or removed. Nothing here locks: the runtime
// fills and reads it on its start-up thread.
#ifndef TRACE_MADVISORYCONFIG_H
#define TRACE_MADVISORYCONFIG_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"

class MAdvisoryConfig {
 public:
  MAdvisoryConfig();
  ~MAdvisoryConfig();

  // Files the subject under the session once (subjects compared exactly).
  void addConfigMapping(MBasicString& subject, MBasicString session);
  // Removes the first occurrence of the subject from the session's list, if any.
  void removeConfigMapping(MBasicString& subject, MBasicString session);
  // A new list, owned by the caller: the session's subjects in order, then those of
  // "_ALL_" that are not among them yet; null when neither has a list.
  MList<MBasicString>* getAdvisorySubjects(MBasicString session);

 private:
  MAdvisoryConfig(const MAdvisoryConfig&) = delete;
  MAdvisoryConfig& operator=(const MAdvisoryConfig&) = delete;

  MMap<MBasicString, MList<MBasicString>*> m_sessions;  // owns the lists
};

#endif
