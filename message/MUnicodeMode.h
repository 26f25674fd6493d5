// Whether the application runs in Unicode mode (MApp::s_bIsUnicode): texts of trees and
// data forms are then UTF-8, otherwise Latin-1 or ASCII. Library-internal: the one place
// of the message layer that reads the application's settings; the properties above it
// read it here too.
#ifndef MESSAGE_MUNICODEMODE_H
#define MESSAGE_MUNICODEMODE_H

class MUnicodeMode {
 public:
  // The setting as the application holds it (0 off, 1 on).
  static unsigned char flag();
  static bool isOn() { return flag() == 1; }
};

#endif
