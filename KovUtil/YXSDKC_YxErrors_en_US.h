// The English rows of the error catalogue.
#ifndef KOVUTIL_YXSDKC_YXERRORS_EN_US_H
#define KOVUTIL_YXSDKC_YXERRORS_EN_US_H

class YXSDKC_YxErrors_en_US {
 public:
  // Adds the rows through MMessageBundle::addMessage, once per storage of the bundle;
  // called only by MLanguageAbstraction::initializeErrorMessages, under its lock.
  static void initializeMessages();

 private:
  friend class MLanguageAbstraction;
  static unsigned char s_IsInitialized;
};

#endif
