/*
 * Destroys the result holders: list members held by reference are released, while the session
 * texts are deleted outright.
 */
#include "kovsec/kovSecACL.h"

#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecPrincipal.h"

kovSecACL::~kovSecACL() {
  for (kovSecPrincipal* principal : principals) kovSecBaseObject::release(principal);
  for (kovSecGroup* group : groups) kovSecBaseObject::release(group);
}

kovSecSessionInfo::~kovSecSessionInfo() {
  for (MBasicString* text : sessionVariables) delete text;
}
