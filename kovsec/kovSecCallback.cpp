/*
 * Resets and gives up a request's results; flags is set only on construction and survives every
 * clear.
 */
#include "kovsec/kovSecCallback.h"

#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecManagement.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecStatement.h"

kovSecCallback::kovSecCallback() : flags(0) { clear(); }

kovSecCallback::~kovSecCallback() { releaseHeld(); }

void kovSecCallback::clear() {
  status = 1;
  statement = nullptr;
  management = nullptr;
  acl = nullptr;
  sessionInfo = nullptr;
}

void kovSecCallback::releaseHeld() {
  // Copies the pointers before clear nulls them, so the fields no longer point at objects being
  // released.
  kovSecBaseObject* held[] = {statement, management, acl, sessionInfo};
  clear();
  for (kovSecBaseObject* object : held) kovSecBaseObject::release(object);
  for (MBasicString* name : names) delete name;
  names.clear();
  for (kovSecProperties* set : propertySets) kovSecBaseObject::release(set);
  propertySets.clear();
}
