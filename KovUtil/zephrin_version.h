/* The library's version data, exported as plain C symbols so that programs (and the
 * tools that print the version) can read them without the C++ interface. */
#ifndef KOVUTIL_ZEPHRIN_VERSION_H
#define KOVUTIL_ZEPHRIN_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

extern const int libzephrin_version_major;
extern const int libzephrin_version_minor;
extern const int libzephrin_version_update;
/* 0: the build number travels only in the texts and in libzephrin_version_label_str. */
extern const int libzephrin_version_label;
extern const char* const libzephrin_version_label_str;
extern const char* const libzephrin_version;
extern const char* const libzephrin_description;
/* A what-string: marker, library file, version, build date. */
extern const char* const libzephrin_ident;
extern const char* const libzephrin_banner;

#ifdef __cplusplus
}
#endif

#endif
