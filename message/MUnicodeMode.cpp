/*
 * Passes the application's Unicode flag to the message layer.
 */
#include "message/MUnicodeMode.h"

#include "app/MApp.h"

// Not cached, so a changed setting shows at the next call.
unsigned char MUnicodeMode::flag() { return MApp::s_bIsUnicode; }
