/*
 * Defines the class-name strings; instanceOf compares their addresses, not their text, so each
 * needs one definition.
 */
#include "app/MEvent.h"

const char* const MEvent::s_pcClassName = "MEvent";
const char* const MEventListener::s_pcClassName = "MEventListener";
const char* const MTimerEvent::s_pcClassName = "MTimerEvent";
const char* const MTimeoutEvent::s_pcClassName = "MTimeoutEvent";
const char* const MIOEvent::s_pcClassName = "MIOEvent";
