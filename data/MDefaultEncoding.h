// The process-wide default string encoding an application may set (MApp::
// s_szDefaultStringEncoding), as the text values read it. Library-internal: the one place
// of the data layer that reads the application's settings.
#ifndef DATA_MDEFAULTENCODING_H
#define DATA_MDEFAULTENCODING_H

// The application's default encoding; `fallback` while none is set.
const char* MDefaultEncodingOr(const char* fallback);

#endif
