/*
 * Defines the string constant that holds the class name of CommitListener.
 */
#include "repo/CommitListener.h"

const char* const CommitListener::s_pcClassName = "CommitListener";
