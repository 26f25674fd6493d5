// The detail of a run-time loader's error: a lead (the library or function concerned and
// ", ") followed by the dynamic loader's own text of its last error, cut to textSize - 1
// characters. The loader keeps that text per thread, so this is called right after the
// call that failed.
#ifndef KOVUTIL_MLOADERTEXT_H
#define KOVUTIL_MLOADERTEXT_H

#include "KovUtil/MBasicString.h"

MBasicString MLoaderErrorDetail(const MBasicString& lead, int textSize);

#endif
