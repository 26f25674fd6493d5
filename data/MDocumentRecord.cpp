/*
 * Gives typed access to the attributes of a record it only refers to. The setters wrap a plain
 * value in a data object and pass it to the record, while the getters all go through lookup and
 * convert what it finds. The methods are const because the view itself does not change, yet the
 * setters do change the record behind it.
 */
#include "data/MDocumentRecord.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "data/MBool.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "metadata/MClassRegistry.h"

void MDocumentRecord::setText(const char* attribute, const MBasicString& text) const {
  m_record.set(attribute, MStringData(text));
}

void MDocumentRecord::setInt(const char* attribute, int value) const { m_record.set(attribute, MInteger(value)); }

void MDocumentRecord::setBool(const char* attribute, unsigned char value) const {
  m_record.set(attribute, MBool(value));
}

const MData* MDocumentRecord::lookup(const MBasicString& attribute) const { return m_record.get(attribute, 0); }

// The value found may be of another kind than text, since getAsString does the conversion; the
// caller receives its own string, not a pointer into the record.
bool MDocumentRecord::getText(const char* attribute, MBasicString& text) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  text = value->getAsString();
  return true;
}

bool MDocumentRecord::getInt(const char* attribute, int& number) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  number = value->getAsInt();
  return true;
}

bool MDocumentRecord::getBool(const char* attribute, unsigned char& flag) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  flag = value->getAsBoolean();
  return true;
}

// Unlike the typed getters, this one always assigns its output, which becomes null when there is
// no value. The pointer is borrowed from the record.
bool MDocumentRecord::get(const MBasicString& attribute, const MData*& value) const {
  value = lookup(attribute);
  return value != nullptr;
}

MMessageFormat MDocumentRecord::defaultFormat(const MClassRegistry* registry, const char* module) const {
  // A document made from a record has no registry of its own; the record's registry
  // is the one the record was made against, so its default format is the right one.
  if (registry == nullptr) registry = m_record.getInstanceImpl()->getClassRegistry();
  // Reached with null only when both the caller and the record lack a registry.
  if (registry == nullptr) M_THROW_FROM(module, M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  return registry->getDefaultMessageFormat();
}
