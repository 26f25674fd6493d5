// The base of every configuration reader. A reader names the categories it accepts as
// requests and the element name of every kind it reads; it implements `deserialize`
// (what a request of each category means) and `readAny` (how to build one element of a
// kind at the current context). The base walks element paths below the request's root
// with a stack of contexts, reads values by paths relative to the current element, and
// raises the one configuration error ("YXSDKC-0040").
//
// Paths: a name joins the current path as current + "/" + name; an element of kind k as
// current + "/" + the element name of k, and for numbered access "|" and the index from
// 0. For the root A/reporting and the kind "fileSink", readAllOf reads A/reporting/fileSink|0,
// A/reporting/fileSink|1, ...
//
// A reader serves one request at a time and has no lock of its own.
#ifndef CONFIG_MPROPERTYBASEDDESERIALIZER_H
#define CONFIG_MPROPERTYBASEDDESERIALIZER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MObject.h"
#include "KovUtil/MStrUtil.h"
#include "config/MProperties.h"
#include "config/MPropertyBasedDeserializerContextMgr.h"
#include "config/MPropertySource.h"
#include "config/MPropertyValues.h"
#include "data/MData.h"
#include "message/MDeserializer.h"

#include <memory>

template <class Context>
class MPropertyBasedDeserializer : public MDeserializer<MObject*, const MPropertySource&> {
 public:
  typedef MPropertyBasedDeserializerContextMgr<Context> ContextMgr;

  MPropertyBasedDeserializer()
      : m_pContextMgr(nullptr),
        m_pLatestContext(nullptr),
        m_pSupportedCategories(MHeapNew<MMap<unsigned int, unsigned int>>(101)),
        m_pCategoryNames(MHeapNew<MMap<unsigned int, MBasicString>>(101)) {}

  ~MPropertyBasedDeserializer() override {
    discardContextMgr();
    delete m_pSupportedCategories;
    delete m_pCategoryNames;
  }

  MObject* deserialize(const MPropertySource& source) override = 0;
  bool isDeserializable(const MPropertySource& source) const override {
    return m_pSupportedCategories->get(source.getCategory()) != nullptr;
  }
  // The maps themselves: constructors and the top-level reader add to them.
  const MMap<unsigned int, unsigned int>* getSupportedCategories() const override { return m_pSupportedCategories; }
  virtual MMap<unsigned int, MBasicString>* getCategoryStringMap() const { return m_pCategoryNames; }

  // Every numbered element of the kind, in index order, each read by readAny as the
  // current context; what readAny returns is dropped (readers register what they build).
  virtual void readAllOf(unsigned int category) {
    const MBasicString path = elementPath(category);
    const int count = getProperties().getPropertyCount(path);
    for (int i = 0; i < count; ++i) readAt(category, path + "|" + MStrUtil::int2string(i, 0));
  }
  // The unnumbered element of the kind, once, when there is any.
  virtual void readOptionalOf(unsigned int category) {
    const MBasicString path = elementPath(category);
    if (getProperties().getPropertyCount(path) != 0) readAt(category, path);
  }
  // The element with that index, whether or not it exists; readAny's result.
  virtual MObject* readNthOf(unsigned int category, int index) {
    return readAt(category, elementPath(category) + "|" + MStrUtil::int2string(index, 0));
  }
  virtual MObject* readAny(unsigned int category) = 0;

  // Absent: "Error retrieving value for <path>"; empty: "Required value is empty for <path>".
  virtual MBasicString getRequiredString(const char* name) const { return requiredStringAt(valuePath(name)); }
  // The tree's typed read: an empty text gives 0, a text it cannot read counts as absent.
  virtual int getRequiredInteger(const char* name) const {
    const MBasicString path = valuePath(name);
    int value = 0;
    if (!getProperties().getValue(path, value)) raiseError("Error retrieving value for " + path);
    return value;
  }
  virtual bool getRequiredBoolean(const char* name) const {
    const MBasicString path = valuePath(name);
    unsigned char value = 0;
    if (!getProperties().getValue(path, value)) raiseError("Error retrieving value for " + path);
    return value != 0;
  }
  // The default only when the value is absent: a present empty text is the empty text.
  virtual MBasicString getOptionalString(const char* name, const char* defaultValue) const {
    MBasicString text;
    return propertyText(getProperties(), valuePath(name), text) ? text : MBasicString(defaultValue);
  }
  // The default when absent or empty; otherwise a sign and decimal digits only, anything
  // else raising "YXSDKC-0125".
  virtual int getOptionalInteger(const char* name, int defaultValue) const {
    return optionalPropertyInteger(getProperties(), valuePath(name), defaultValue);
  }
  // The default when absent or empty; otherwise true exactly for "TRUE" or "MTRUE" in any case.
  virtual bool getOptionalBoolean(const char* name, unsigned char defaultValue) const {
    return optionalPropertyBoolean(getProperties(), valuePath(name), defaultValue != 0);
  }
  virtual int getPropertyCount(const char* name) const { return getProperties().getPropertyCount(valuePath(name)); }

  // Each context is made by pushContext and deleted by the matching popContext.
  virtual void pushContext(const MBasicString& path) {
    std::unique_ptr<Context> context(MHeapNew<Context>(path.c_str()));
    contextMgr().pushContext(*context);
    m_pLatestContext = context.release();
  }
  virtual void popContext() {
    Context* top = contextMgr().getContext();
    contextMgr().popContext();
    delete top;
    m_pLatestContext = nullptr;
  }
  // A manager of a request that an error ended is discarded, with the contexts it
  // still held, before the new one takes its place.
  virtual void createContextMgr(const MPropertySource& source) {
    discardContextMgr();
    m_pContextMgr = MHeapNew<ContextMgr>(source);
  }

  Context* getContext() const { return contextMgr().getContext(); }
  Context* getParentContext() const { return contextMgr().getParentContext(); }

 protected:
  // The manager of the request being read; null between requests.
  ContextMgr* getContextMgr() const { return m_pContextMgr; }
  // The supported-category map for the constructors of readers to fill.
  MMap<unsigned int, unsigned int>* supportedCategories() { return m_pSupportedCategories; }

  // Ends a request: pops and deletes every context still on the stack and deletes the
  // manager. Nothing when there is none.
  void discardContextMgr() {
    if (m_pContextMgr == nullptr) return;
    const MContextStack<Context*>* stack = m_pContextMgr->getContextStack();
    while (stack->size() > 0) {
      Context* top = stack->peek();
      m_pContextMgr->popContext();
      delete top;
    }
    delete m_pContextMgr;
    m_pContextMgr = nullptr;
    m_pLatestContext = nullptr;
  }

  // Raises "YXSDKC-0040" for the current element (the message names text, the element
  // and the tree); never returns.
  [[noreturn]] void raiseError(const MBasicString& text) const { contextMgr().raiseError(text); }

  // The request's tree; only while a request is read.
  const MProperties& getProperties() const { return contextMgr().getProperties(); }
  // The text at a full path, under the rules of getRequiredString.
  MBasicString requiredStringAt(const MBasicString& path) const {
    MBasicString value;
    if (!getProperties().getValue(path, value)) raiseError("Error retrieving value for " + path);
    if (value.empty()) raiseError("Required value is empty for " + path);
    return value;
  }
  // The current element's path joined with a relative name.
  MBasicString valuePath(const char* name) const { return getContext()->getPath() + "/" + name; }

 private:
  MPropertyBasedDeserializer(const MPropertyBasedDeserializer&) = delete;
  MPropertyBasedDeserializer& operator=(const MPropertyBasedDeserializer&) = delete;

  // Outside a request there are no contexts: the same range error as an empty stack.
  ContextMgr& contextMgr() const {
    if (m_pContextMgr == nullptr) M_THROW_FROM("MPropertyBasedDeserializer", M_ERR_VECTOR_RANGE, "");
    return *m_pContextMgr;
  }

  // The path of the elements of a kind below the current one. A kind the reader has not
  // named is a reader's own mistake, reported as a configuration error rather than read
  // at a path that names nothing.
  MBasicString elementPath(unsigned int category) const {
    const MBasicString* name = m_pCategoryNames->get(category);
    if (name == nullptr) {
      raiseError("No element name for category " + MStrUtil::int2string(static_cast<int>(category), 0));
    }
    return getContext()->getPath() + "/" + *name;
  }

  MObject* readAt(unsigned int category, const MBasicString& path) {
    pushContext(path);
    MObject* result = readAny(category);
    popContext();
    return result;
  }

  ContextMgr* m_pContextMgr;  // owned; present while a request is read
  Context* m_pLatestContext;  // made by the latest pushContext, deleted by its popContext
  MMap<unsigned int, unsigned int>* m_pSupportedCategories;  // owned; category to itself
  MMap<unsigned int, MBasicString>* m_pCategoryNames;        // owned; category to element name
};

#endif
