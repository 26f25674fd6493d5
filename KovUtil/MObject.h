// Root of the model classes: a numeric class identifier set by each constructor, a
// class name, and class membership by identity of the class-name constant.
#ifndef KOVUTIL_MOBJECT_H
#define KOVUTIL_MOBJECT_H

class MObject {
 public:
  static const char* const s_pcClassName;  // "MObject"; compared by address, never by text

  MObject() : m_uiClassID(0) {}
  virtual ~MObject() {}

  virtual const char* getClassName() const { return s_pcClassName; }
  virtual void setClassID(unsigned int id) { m_uiClassID = id; }
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }
  virtual unsigned int getClassID() const { return m_uiClassID; }

  static MObject* downCast(MObject* object) {
    return object != nullptr && object->instanceOf(s_pcClassName) ? object : nullptr;
  }
  static const MObject* downCast(const MObject* object) {
    return object != nullptr && object->instanceOf(s_pcClassName) ? object : nullptr;
  }

 private:
  unsigned int m_uiClassID;
};

#endif
