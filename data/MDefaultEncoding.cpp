/*
 * Reads the application's setting afresh on each call, handing out its pointer uncopied.
 */
#include "data/MDefaultEncoding.h"

#include "app/MApp.h"

const char* MDefaultEncodingOr(const char* fallback) {
  return MApp::s_szDefaultStringEncoding != nullptr ? MApp::s_szDefaultStringEncoding : fallback;
}
