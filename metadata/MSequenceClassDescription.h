// An ordered collection of values of one contained class, optionally bounded.
//
// Sequence classes are named by a grammar the class registry resolves on demand:
// short forms "sequence[E]" and "sequence[E,N]" (E an element short name or itself a
// short form) and the full form "/kovra/public/sequence/yx/" + R + "/" + short form,
// where "/kovra/public/" + R is the path of the innermost element class. A bound of 0
// or -1 means none and is dropped from the canonical name at every level. A name nests
// at most maxNesting levels; a deeper one denotes no class.
#ifndef METADATA_MSEQUENCECLASSDESCRIPTION_H
#define METADATA_MSEQUENCECLASSDESCRIPTION_H

#include "KovUtil/MList.h"
#include "metadata/MBaseClassDescription.h"

class MSequenceClassDescription : public MBaseClassDescription {
 public:
  static const char* const s_pcClassName;  // "MSequenceClassDescription"
  // A maximum length of 0 means unbounded.
  static const unsigned int unlimited = 0;
  static const unsigned int maxNesting = 64;

  // One level of a sequence name: its canonical full name, the full name of the class
  // it contains and its bound.
  struct Level {
    MBasicString fullName;
    MBasicString containedName;
    unsigned int maxLength = 0;
  };

  // Contained class and bound come from the full-form name; throws "YXSDKC-0062"
  // ending with the name when it is not a sequence name.
  MSequenceClassDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  // The name is not parsed; throws "YXSDKC-0013" when the contained name is not a
  // global name.
  MSequenceClassDescription(const MBasicString& name, const MBasicString& containedClassName, unsigned int maxLength,
                            MClassRegistry* registry, MMetaDescription* owner);
  ~MSequenceClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MBaseClassDescription::instanceOf(name);
  }
  // Resolves the contained class through the registry; an unknown class stays null and
  // is asked for again next time. Without a registry nothing can be resolved.
  void sync() override;
  bool isValidData(const MData* data) const override;

  virtual const MBasicString& getContainedClassName() const { return m_containedClassName; }
  // Resolves first when not yet resolved; may be null.
  virtual MBaseClassDescription* getContainedClassDescription() const;
  virtual unsigned int getMaxLength() const { return m_uiMaxLength; }

  // Whether a name of either form denotes a sequence class of this registry; gives the
  // name itself when the registry knows it, else the canonical full name.
  static bool isSequenceClass(MClassRegistry* registry, const MBasicString& name, MBasicString& fullName);
  // Whether a name of either form is well formed and its contained class known to the
  // registry (looking it up may make that class); gives the canonical full name.
  static bool checkBoundedSequence(MClassRegistry* registry, const MBasicString& name, MBasicString& fullName);
  // Parses a full-form name; the outputs are left alone when the answer is false.
  static bool isSequenceClass(const MBasicString& fullName, MBasicString& canonicalFullName,
                              MBasicString& containedFullName, unsigned int& maxLength);
  // Parses a full-form name once into its levels, the innermost first and the name's own
  // class last; false when it is not a sequence name.
  static bool parseLevels(const MBasicString& fullName, MList<Level>& levels);
  // The levels of a name of either form whose innermost element the registry knows
  // (looking it up may make it); makes no sequence class.
  static bool resolveLevels(MClassRegistry* registry, const MBasicString& name, MList<Level>& levels);

  static MSequenceClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MSequenceClassDescription*>(description)
               : nullptr;
  }
  static const MSequenceClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MSequenceClassDescription*>(description)
               : nullptr;
  }

 private:
  static bool resolveLevelsOf(MClassRegistry* registry, const MBasicString& name, MList<Level>& levels);

  MBasicString m_containedClassName;
  // Not owned: a class of the same registry. Resolved lazily, also from const readers.
  mutable MBaseClassDescription* m_pContainedClassDescription;
  unsigned int m_uiMaxLength;
};

#endif
