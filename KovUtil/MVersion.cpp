/*
 * Answers each version question from the libzephrin version data; the object's two text methods go
 * through the static ones, so both give the same text. The numbers are read separately, and
 * nothing here checks them against the texts.
 */
#include "KovUtil/MVersion.h"

#include "KovUtil/zephrin_version.h"

MVersion::~MVersion() {}

MBasicString MVersion::getDescription() const { return getSDK_Description(); }
MBasicString MVersion::getVersion() const { return getSDK_Version(); }
int MVersion::getMajorVersion() const { return libzephrin_version_major; }
int MVersion::getMinorVersion() const { return libzephrin_version_minor; }
int MVersion::getPatchVersion() const { return libzephrin_version_update; }
int MVersion::getLabel() const { return libzephrin_version_label; }

MBasicString MVersion::getBanner() { return libzephrin_banner; }
MBasicString MVersion::getID() { return libzephrin_ident; }
MBasicString MVersion::getSDK_Description() { return libzephrin_description; }
MBasicString MVersion::getSDK_Version() { return libzephrin_version; }
