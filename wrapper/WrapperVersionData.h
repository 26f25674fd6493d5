// The version data of the wrapper program, defined by the program that links the
// wrapper objects.
#ifndef SVCHOST_WRAPPERVERSIONDATA_H
#define SVCHOST_WRAPPERVERSIONDATA_H

extern const char* const wrapper_banner;
extern const char* const wrapper_description;
extern const char* const wrapper_version;
extern const int wrapper_version_major;
extern const int wrapper_version_minor;
extern const int wrapper_version_update;
extern const char* const wrapper_version_label;

#endif
