// The base of every trace sink: a named component to which trace facades hand finished
// lines (without a line end). A sink only decides where a line goes; roles, formats and
// stamps belong to the facade. A sink reports a failed write by throwing MException.
//
// The facades that map a sink are recorded in it, so that deleting a sink that is
// still mapped first takes it out of their tables: a facade never calls a deleted sink.
#ifndef TRACE_MSINK_H
#define TRACE_MSINK_H

#include "app/MComponent.h"

#include <mutex>
#include <vector>

class MApp;
class MComponentRegistry;
class MTraceImpl;
class MTree;

class MSink : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MSink"

  // The component's errors pass: empty name, null application, no registry, a name
  // already taken.
  MSink(MApp* app, const MBasicString& name);
  MSink(MComponentRegistry* registry, const MBasicString& name);
  ~MSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Only the own constant: a sink does not answer for the component class name.
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }
  MBasicString getDescription() const override = 0;

  virtual void write(const MBasicString& line) = 0;
  virtual void write(const MBasicString& line, const MTree& tree) = 0;
  virtual const MBasicString& getSinkName() const { return m_sinkName; }

  static MSink* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MSink*>(component) : nullptr;
  }
  static const MSink* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MSink*>(component)
                                                                        : nullptr;
  }

 protected:
  // Takes the sink out of every facade that maps it. Each kind of sink calls it first
  // in its destructor, so that no trace call reaches a half-destroyed sink; the base
  // destructor calls it again for kinds that do not.
  void leaveFacades();

 private:
  friend class MTraceImpl;
  // Called by a facade under its trace mutex when it maps or lets go of the sink.
  void attachFacade(MTraceImpl* facade);
  void detachFacade(MTraceImpl* facade);

  MSink(const MSink&) = delete;
  MSink& operator=(const MSink&) = delete;

  MBasicString m_sinkName;  // the component name, kept for the facades' lookups
  // Guards m_facades alone: facades of different applications may map one sink on
  // different threads. Never held while a facade's trace mutex is taken.
  std::mutex m_facadeMutex;
  std::vector<MTraceImpl*> m_facades;  // each once; not owned
};

#endif
