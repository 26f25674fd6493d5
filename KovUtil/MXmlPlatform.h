// The XML parser library (Xerces-C) as one process-wide service: set up once, before the
// first parser, handler or text conversion of the kit uses it, and never torn down while
// the process runs, since readers may live on any thread until exit. The XML data form,
// and the repository's XML loader and the application runtime once they exist, all go
// through this one set-up.
#ifndef KOVUTIL_MXMLPLATFORM_H
#define KOVUTIL_MXMLPLATFORM_H

class MXmlPlatform {
 public:
  // Safe from any thread; every call after the first successful one returns at once.
  // A library that cannot start raises "YXSDKC-0065" with its message, and the next
  // call tries again.
  static void initialize();

 private:
  MXmlPlatform() = delete;
};

#endif
