/*
 * Hands out version constants that the linking program defines. The virtual methods serve callers
 * holding an object, the static ones need none, and description and version give the same text
 * either way. Returned pointers are the constants themselves, so callers must not free them.
 */
#include "WVersion.h"

#include "WrapperVersionData.h"

WVersion::~WVersion() = default;

const char* WVersion::getDescription() const { return getWrapper_Description(); }
const char* WVersion::getVersion() const { return getWrapper_Version(); }
int WVersion::getMajorVersion() const { return wrapper_version_major; }
int WVersion::getMinorVersion() const { return wrapper_version_minor; }
int WVersion::getPatchVersion() const { return wrapper_version_update; }
const char* WVersion::getLabel() const { return wrapper_version_label; }

const char* WVersion::getBanner() { return wrapper_banner; }
const char* WVersion::getWrapper_Description() { return wrapper_description; }
const char* WVersion::getWrapper_Version() { return wrapper_version; }
