/*
 * Defines the wrapper's version data; 5.4.0 stands in the banner, version text and three numbers,
 * which must change together.
 */
#include "WrapperVersionData.h"

const char* const wrapper_banner = "svcwrap process wrapper 5.4.0 (svchost)";
const char* const wrapper_description = "svcwrap process wrapper";
const char* const wrapper_version = "5.4.0";
const int wrapper_version_major = 5;
const int wrapper_version_minor = 4;
const int wrapper_version_update = 0;
const char* const wrapper_version_label = "svchost";
