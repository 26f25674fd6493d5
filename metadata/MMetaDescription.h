// The common base of every piece of metadata: a name, an owning description, the class
// registry it belongs to, and string properties held in a bag made on first use.
//
// A description built with a registry hands itself to that registry, which owns it
// from then on and deletes it with itself. Built without one, it belongs to its maker.
#ifndef METADATA_MMETADESCRIPTION_H
#define METADATA_MMETADESCRIPTION_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MObject.h"
#include "metadata/MPropertyBag.h"

class MClassRegistry;

class MMetaDescription : public MObject, public MPropertyBag {
 public:
  static const char* const s_pcClassName;  // "MMetaDescription"

  MMetaDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  ~MMetaDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Ends the chain: a description is never asked whether it is an MObject.
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }

  virtual const MBasicString& getName() const { return m_name; }
  MBasicString getProperty(const MBasicString& name) const override;
  // Without a bag the answer is false and `value` is left as it was.
  bool getProperty(const MBasicString& name, MBasicString& value) const override;
  virtual unsigned int getPropertyCount() const { return numProperties(); }
  MPropertyEnumerator* newPropertyEnumerator() const override;
  virtual MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }
  virtual MMetaDescription* getOwnerDescription() const { return m_pOwnerDescription; }
  void setProperty(const MBasicString& name, const MBasicString& value) override;
  unsigned int numProperties() const override;
  // Resolves the names this description refers to through its registry.
  virtual void sync() = 0;
  virtual void setOwnerDescription(MMetaDescription* owner) { m_pOwnerDescription = owner; }

  static MMetaDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName) ? description : nullptr;
  }
  static const MMetaDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName) ? description : nullptr;
  }

 protected:
  // For a subclass constructor that is about to throw: the registry took this object
  // while the base part was built and must not keep a pointer to a discarded object.
  void abandonRegistration();

 private:
  MMetaDescription(const MMetaDescription&) = delete;
  MMetaDescription& operator=(const MMetaDescription&) = delete;

  MMetaDescription* m_pOwnerDescription;  // not owned; may be null
  MClassRegistry* m_pClassRegistry;       // not owned; may be null
  MPropertyBagImpl* m_pPropertyBag;       // owned; null until the first setProperty
  MBasicString m_name;
};

#endif
