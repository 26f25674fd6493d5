// The top-level configuration reader of an application. It owns the other configuration
// readers as sub-readers and hands every request to the one registered first for the
// request's category; a category nobody claims reads nothing. It answers "prestart"
// (66) itself: the configuration document element must exist, and the instance id is
// read from it when the application has none yet. A "prestart" request never reaches a
// sub-reader.
//
// No lock of its own: the application registers and reads under its application mutex.
#ifndef CONFIG_MCONFIGDESERIALIZER_H
#define CONFIG_MCONFIGDESERIALIZER_H

#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"

class MApp;

class MConfigDeserializer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  typedef MDeserializer<MObject*, const MPropertySource&> SubReader;

  enum Category : unsigned int { M_PRESTART = 66 };

  MConfigDeserializer();
  // Deletes the sub-readers in registration order.
  ~MConfigDeserializer() override;

  // 66: the "prestart" check (null, or "YXSDKC-0050"); any other category: the result
  // of its sub-reader unchanged, null when none is registered.
  MObject* deserialize(const MPropertySource& source) override;
  // The top-level reader walks no elements itself.
  MObject* readAny(unsigned int /*category*/) override { return nullptr; }

  // Not owned.
  virtual void setApp(MApp* app) { m_pApp = app; }
  // Takes ownership; a null reader is ignored. A category already claimed by an earlier
  // reader stays with it.
  virtual void registerSubDeserializer(SubReader* reader);
  // A new reader as constructed: no application, no sub-readers.
  virtual MConfigDeserializer* clone() const;
  virtual MObject* readPreStart();

 private:
  MConfigDeserializer(const MConfigDeserializer&) = delete;
  MConfigDeserializer& operator=(const MConfigDeserializer&) = delete;

  MApp* m_pApp;                             // not owned
  MMap<unsigned int, SubReader*> m_dispatch;  // category to a reader of m_subReaders
  MList<SubReader*> m_subReaders;             // owned, in registration order
};

#endif
