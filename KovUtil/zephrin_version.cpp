/*
 * Defines the version data; the full version text comes from one macro, while the separate numbers
 * and the label string are literals to keep in step with it.
 */
#include "KovUtil/zephrin_version.h"

#define ZEPHRIN_VERSION_TEXT "5.4.1.18"

extern "C" {

// The header's extern declarations give these const objects external linkage, which C++ would
// otherwise make internal.
const int libzephrin_version_major = 5;
const int libzephrin_version_minor = 4;
const int libzephrin_version_update = 1;
const int libzephrin_version_label = 0;
const char* const libzephrin_version_label_str = "18";
const char* const libzephrin_version = ZEPHRIN_VERSION_TEXT;
const char* const libzephrin_description = "KOVRA Linkwright for C++, " ZEPHRIN_VERSION_TEXT;
const char* const libzephrin_ident = "@(#)zephrin54.lib " ZEPHRIN_VERSION_TEXT " 2009-04-29";
const char* const libzephrin_banner =
    "\n"
    "KOVRA Linkwright Library\n"
    "Copyright (c) KOVRA. All rights reserved.\n"
    "Use is subject to the terms of the KOVRA licence agreement.\n"
    "\n"
    "Version " ZEPHRIN_VERSION_TEXT "\n";
}
